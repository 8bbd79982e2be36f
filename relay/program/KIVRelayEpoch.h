#pragma once
// The action-site epoch: the relay's own client keeps the deployment's current epoch in its settings
// (TrennavarClient / GlobalOptions / ActionSiteEpoch); the relay keeps the last one it has seen
// (KIVRelay / GlobalOptions / ActionSiteEpoch, registry-style keys). When they differ, every action and mailbox the
// relay holds belongs to the old epoch: they are deleted, then the copy is brought in step. Epochs are opaque
// text, compared byte for byte; an empty copy counts as none. All three run on the server's main thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Event.h"
#include "text/UStringRef.h"
#include "text/time/TimeMark.h"

class MailboxState;
class ServiceDownloadManager;

inline const UStringRef<UTF8> cRelayComponentName = U8("KIVRelay");

class KIVRelayEpoch {
public:
    // Refreshes the deployment masthead, then: true when a copy is stored and differs from the client's epoch.
    // With no copy stored, a non-empty client epoch becomes the copy (an empty one is not written, so a client
    // without an epoch costs no settings write per request) and the answer is false.
    static bool IsChanged();
    // The client's epoch as it stands now becomes the copy.
    static void Update();
    // Deletes every action (the download manager's next work pass does it) and every mailbox, then stores the
    // client's epoch. Waits for the download manager or the stop event; when the stop event ended the wait, the
    // actions are still there and the epoch is not stored, so the next start deletes them.
    static void DeleteAllActionsAndMailboxes(ServiceDownloadManager& downloads, const UnixPlatform::Event& stopEvent,
                                             MailboxState& mailbox);

    // The same over its two steps: the first queues the deletion of the actions and sets the event it is given
    // when done (it may keep the event after this returns); the second empties the mailboxes.
    using QueueActionDeletion = std::function<void(std::shared_ptr<UnixPlatform::Event> done)>;
    static void DeleteAll(const QueueActionDeletion& deleteActions, const UnixPlatform::Event& stopEvent,
                          const std::function<void()>& resetMailboxes);
};

// How long the server trusts its last look at the epoch: the masthead's stat and the two settings reads cost more
// than a small static answer, so a burst of requests shares one look. A change written on disk is seen by the
// first request after this.
inline constexpr TimeInterval cEpochCheckInterval = TimeInterval::Second();

// The server's epoch question, asked at most once per interval: the first request asks, those within the interval
// after it take "no change" without looking at a file, the first one after it asks again. A check that throws
// counts as asked, so a missing masthead costs one failed check (and its log line) per interval, not per request.
// One thread's.
class KIVRelayEpochCheck {
public:
    using Check = std::function<bool()>;
    explicit KIVRelayEpochCheck(TimeInterval interval = cEpochCheckInterval, Check check = &KIVRelayEpoch::IsChanged);

    // The check's answer when it is due at now, false when the last one is more recent than the interval.
    // The check's exception propagates.
    bool IsChanged(TimeMark now);
    // How many times the check ran.
    uint64_t Checks() const { return m_checks; }

private:
    const TimeInterval m_interval;
    const Check m_check;
    bool m_asked = false;
    TimeMark m_askedAt;
    uint64_t m_checks = 0;
};
