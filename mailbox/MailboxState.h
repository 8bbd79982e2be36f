#pragma once
// The relay's one mailbox object: what a child relay receives when it asks for mailboxes, and the queue of
// computers whose mailboxes must be gathered from the parent, shared with the gather task.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/DebuggableException.h"
#include "mailbox/MailboxDatabase.h"
#include "platform/Event.h"
#include "formats/URL.h"
#include "platform/FileLocation.h"
#include "text/time/TimeInterval.h"

class ClientRegistrationList;
class OutgoingNotificationQueue;
class TaskScheduler;
class DataReceiver;
class HTTPRequester;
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
    // Without a requester and an announcer the state answers requests but cannot gather (ProcessQueue throws).
    MailboxState(const FileLocation& baseDirectory, MailboxDatabase& database, ClientRegistrationList& registrations);
    // The relay's: gathered mailboxes are announced through the outgoing notification queue.
    MailboxState(const FileLocation& baseDirectory, MailboxDatabase& database, ClientRegistrationList& registrations,
                 OutgoingNotificationQueue& outgoing, const HTTPRequester& requester);
    MailboxState(const FileLocation& baseDirectory, MailboxDatabase& database, ClientRegistrationList& registrations,
                 NewMailboxListener& announcer, const HTTPRequester& requester);
    ~MailboxState();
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
    // The override when set, else the "ParentRelayURL" setting read afresh; ExceptionPL "parent relay URL is
    // not set" when it is empty.
    URL ParentURL() const;
    void SetParentURL(const URL& parent);

    // The event task "ProcessMailboxQueue", "PollAllMailboxes" and "GarbageCollectMailboxes".
    void ScheduleTasks(TaskScheduler& scheduler);
    // Gathers until the queue is found empty or the stop event is set. A failed run leaves; its work goes
    // back to the queue and the next run waits the retry delay first, so a failing parent is not hammered.
    void ProcessQueue(const UnixPlatform::Event& stop);
    void SetRetryDelay(TimeInterval delay) { m_retryDelay = delay; }
    // Deletes the mailboxes of computers no longer registered below the relay and sweeps the file directory.
    // Failures are logged, never thrown.
    void GarbageCollect(const UnixPlatform::Event& stop);
    // The referenced files kept below the directory; deletes unreferenced and misnamed files and the
    // subdirectories left without kept files. Links are never followed: only the link itself is deleted.
    static uint32_t GarbageCollectFiles(const UnixPlatform::Event& stop, const FileLocation& directory,
                                        MailboxDatabase& database);
    // The health check found these files or certificates damaged: unreferenced ones are deleted, the
    // mailboxes referencing the others are deleted and gathered again with verify-existing set.
    void PollCorruptedMailboxes(const std::vector<OpenSSLHashValue>& files, const std::vector<uint32_t>& certificates);
    // The parent announced these versions (ascending IDs): queues the descendants the relay holds older,
    // incomparable or not at all.
    void ProcessNotification(const std::vector<MailboxVersion>& announced);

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
    bool GatherQueued(const UnixPlatform::Event& stop, const HTTPRequester& requester,
                      const std::function<URL()>& parent, NewMailboxListener& listener);

    FileLocation m_baseDirectory;
    ClientRegistrationList& m_registrations;
    MailboxDatabase& m_database;
    mutable std::mutex m_mutex;
    std::set<uint64_t> m_gatherQueue;
    UnixPlatform::Event m_queueEvent;
    bool m_verifyExisting = false;
    std::vector<MailboxVersion> m_pendingClientVersions;

    std::unique_ptr<NewMailboxListener> m_ownAnnouncer;
    NewMailboxListener* m_announcer = nullptr;
    const HTTPRequester* m_requester = nullptr;
    std::optional<URL> m_parentOverride;  // guarded by the mutex
    TimeInterval m_retryDelay = TimeInterval(60 * TimeInterval::Second().Microseconds());
    // Only the gather task's one thread reads and writes it.
    bool m_lastRunFailed = false;
};

// The computers to gather for a notification: those whose local version (matched by ID, walking alongside)
// is missing or does not dominate the announced one, in the announced order.
std::vector<uint64_t> ProcessMailboxNotification(const std::vector<MailboxVersion>& announced,
                                                 const std::vector<MailboxVersion>& local);

// Whole seconds: the store keeps the epoch in seconds while the parent sends microseconds.
bool SameActionSiteEpoch(Instant a, Instant b);
