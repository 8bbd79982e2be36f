#pragma once
// The consumer of the notifications the parent posts: the event task "ProcessIncomingNotifications" takes the
// pending notification and hands each notice to the subsystem that acts on it (site versions to the gather
// state, download pings to the download code, mailbox versions to the mailbox state, fast questions to their
// collection and, when new, down to the children, and the client commands the children must hear to the
// outgoing queue).
//
// The notification and its receivers belong to subsystems built above this one; they reach this code through
// ParentNotification (the notices, read out of the queue's notification by the relay's adapter) and
// ParentNotificationReceivers. One failing notice is logged at "critical" and the others still go on.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "platform/Event.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRoute.h"

struct ParentNotification {
    struct Command {
        int32_t id = 0;
        NullOr<uint32_t> arg1;
        NullOr<uint32_t> arg2;
    };
    NullOr<ManyVersion> actionSite;
    std::map<std::string, ManyVersion> localSites;
    std::map<std::string, uint32_t> externalSites;
    std::set<uint32_t> indexedDownloads;
    std::vector<std::string> dynamicDownloads;  // digest bytes, in set order
    std::map<uint64_t, ManyVersion> mailboxes;
    std::size_t queryCount = 0;     // fast questions, named by their index in set order
    std::vector<Command> forwarded;  // in set order
};

class ParentNotificationReceivers {
public:
    virtual ~ParentNotificationReceivers() = default;
    virtual void NewActionSiteVersion(uint32_t version, bool manyVersion) = 0;
    virtual void NewSiteVersionByHash(uint32_t version, uint32_t siteURLHash, bool manyVersion) = 0;
    virtual void ProcessIndexedDownloadPing(uint32_t actionID) = 0;
    virtual void ProcessDynamicDownloadPing(uint32_t digestCRC) = 0;
    virtual void ProcessMailboxNotification(const std::vector<MailboxVersion>& versions) = 0;
    // A copy of fast question index to the collection; true when the collection stored it.
    virtual bool AddFastQuestion(std::size_t index) = 0;
    virtual void NewFastQuestion(std::size_t index) = 0;
    // A copy of the whole forwarded command index to the outgoing queue.
    virtual void ForwardCommand(std::size_t index) = 0;
};

class ParentNotificationSource {
public:
    virtual ~ParentNotificationSource() = default;
    virtual const UnixPlatform::Event& Pending() const = 0;
    // The pending notification (the pending event reset), or null when there is none.
    virtual std::unique_ptr<ParentNotification> ConsumeBatch() = 0;
};

// CRC-32/BZIP2 of the bytes: the hash of a site URL's text and of a download digest.
uint32_t NotificationHash(const std::string& bytes);

void ProcessIncomingNotification(const ParentNotification& notification, ParentNotificationReceivers& receivers);

// Registers the event task on the source's pending event; the objects must outlive the scheduler's threads.
void ScheduleNotificationTask(TaskScheduler& scheduler, ParentNotificationSource& source,
                              ParentNotificationReceivers& receivers);
// One run of the task: notifications are taken and processed until none is pending or the stop event is set.
void RunNotificationTask(ParentNotificationSource& source, ParentNotificationReceivers& receivers,
                         const UnixPlatform::Event& stop);
