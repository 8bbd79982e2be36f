#pragma once
// The relay's one mailbox object: what a child relay receives when it asks for mailboxes, and the queue of
// computers whose mailboxes must be gathered from the parent, shared with the gather task.
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "core/DebuggableException.h"
#include "mailbox/MailboxDatabase.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"

class ClientRegistrationList;
class DataReceiver;
class HTTPRequester;
class URL;
class IANANamedTextEncoding;

class NoSuchMailbox : public DebuggableException {};

// Hears the (computer, version) of newly gathered mailboxes, in the parent's order.
class NewMailboxListener {
public:
    virtual ~NewMailboxListener() = default;
    virtual void NewMailboxes(const std::vector<MailboxVersion>& versions) = 0;
};

// What one gather run takes from the state, leaving it empty.
struct MailboxGatherWork {
    std::set<uint64_t> computers;
    std::vector<MailboxVersion> pendingClientVersions;
    bool verifyExisting = false;
};

class MailboxState {
public:
    // Queues every descendant, so the first gather run fetches them all.
    MailboxState(const FileLocation& baseDirectory, MailboxDatabase& database, ClientRegistrationList& registrations);
    MailboxState(const MailboxState&) = delete;
    MailboxState& operator=(const MailboxState&) = delete;

    // The answer to a child relay; queues what the relay lacks or holds older than the child or a client.
    MailboxResponse ProcessRequest(const MailboxRequest& request);
    // A client asks for its own mailbox site.
    void QueueGather(uint64_t computerID);
    // A client reported a version newer than the relay's.
    void SetClientVersion(const ManyVersion& clientVersion, uint64_t computerID);
    ManyVersion LocalVersion(uint64_t computerID);
    // The computer's mailbox as a signed directory list; NoSuchMailbox when it has none yet.
    void WriteSignedDirList(DataReceiver& out, uint64_t computerID, const IANANamedTextEncoding& encoding);
    // Queues every descendant.
    void PollMailboxes();
    FileLocation BaseDirectory() const { return m_baseDirectory; }
    // The action-site epoch changed: the store is emptied.
    void Reset();

    std::set<uint64_t> PeekAll();
    // Set whenever computers are queued; reset by TakeWork.
    const UnixPlatform::Event& QueueEvent() const { return m_queueEvent; }
    MailboxGatherWork TakeWork();
    // A failed run's work goes back, so that nothing it took is lost until the next poll.
    void PutBack(MailboxGatherWork work);
    void RequestVerifyExisting();
    // One gather run: takes the queue and gathers it from the parent in batches of 1000 ascending IDs,
    // storing and announcing what comes back. False when nothing was queued. A failure puts back what the
    // run had not stored yet (and its pending versions and verify flag) before it leaves.
    bool GatherQueued(const UnixPlatform::Event& stop, const HTTPRequester& requester, const URL& parent,
                      NewMailboxListener& listener);
    static constexpr size_t cGatherBatchSize = 1000;

private:
    void Queue(const std::vector<uint64_t>& computerIDs, std::vector<MailboxVersion> newer);

    FileLocation m_baseDirectory;
    ClientRegistrationList& m_registrations;
    MailboxDatabase& m_database;
    std::mutex m_mutex;
    std::set<uint64_t> m_gatherQueue;
    UnixPlatform::Event m_queueEvent;
    bool m_verifyExisting = false;
    std::vector<MailboxVersion> m_pendingClientVersions;
};

// Whole seconds: the store keeps the epoch in seconds while the parent sends microseconds.
bool SameActionSiteEpoch(Instant a, Instant b);
