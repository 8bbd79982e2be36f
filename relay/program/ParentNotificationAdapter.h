#pragma once
// The incoming notification queue as the source of the "ProcessIncomingNotifications" task, and the relay's
// subsystems as its receivers: fast questions go to their collection and, when new, down to the children;
// forwarded client commands go to the outgoing queue; mailbox versions go to the mailbox state once it is set.
// Download pings go to the download subsystem, site notices to the gather state, once each is set (the
// notice comes from the parent, so no requester address goes with it).
//
// The task runs on one thread; the notification being processed is held here between the take and the
// receivers' calls, which name its questions and commands by index.

#include <memory>
#include <vector>

#include "gather/GatherState.h"
#include "mailbox/MailboxState.h"
#include "notify/IncomingNotificationQueue.h"
#include "notify/OutgoingNotificationQueue.h"
#include "registration/IncomingNotificationProcessing.h"
#include "relay/program/IncomingDownloadPings.h"

class ParentNotificationAdapter : public ParentNotificationSource, public ParentNotificationReceivers {
public:
    ParentNotificationAdapter(IncomingNotificationQueue& incoming, OutgoingNotificationQueue& outgoing)
        : m_incoming(incoming), m_outgoing(outgoing)
    {
    }

    const UnixPlatform::Event& Pending() const override { return m_incoming.Pending(); }
    std::unique_ptr<ParentNotification> ConsumeBatch() override;

    void NewActionSiteVersion(uint32_t version, bool manyVersion) override
    {
        if (m_gatherState != nullptr) m_gatherState->NewActionSiteVersion(version, manyVersion, Requester());
    }
    void NewSiteVersionByHash(uint32_t version, uint32_t siteURLHash, bool manyVersion) override
    {
        if (m_gatherState != nullptr) m_gatherState->NewSiteVersionByHash(version, siteURLHash, manyVersion, Requester());
    }
    // Before the scheduler starts; the gather state outlives the task that calls it.
    void SetGatherState(GatherState* gatherState) { m_gatherState = gatherState; }
    void ProcessIndexedDownloadPing(uint32_t action) override
    {
        if (m_downloadPings != nullptr) m_downloadPings->ProcessIndexedDownloadPing(action);
    }
    void ProcessDynamicDownloadPing(uint32_t crc) override
    {
        if (m_downloadPings != nullptr) m_downloadPings->ProcessDynamicDownloadPing(crc);
    }
    // Before the scheduler starts; the receiver outlives the task that calls it.
    void SetDownloadPings(IncomingDownloadPings* pings) { m_downloadPings = pings; }
    void ProcessMailboxNotification(const std::vector<MailboxVersion>& versions) override
    {
        if (m_mailbox != nullptr) m_mailbox->ProcessNotification(versions);
    }
    // Before the scheduler starts; the mailbox state outlives the task that calls it.
    void SetMailbox(MailboxState* mailbox) { m_mailbox = mailbox; }
    bool AddFastQuestion(std::size_t index) override;
    void NewFastQuestion(std::size_t index) override;
    void ForwardCommand(std::size_t index) override;

private:
    IncomingNotificationQueue& m_incoming;
    OutgoingNotificationQueue& m_outgoing;
    MailboxState* m_mailbox = nullptr;
    GatherState* m_gatherState = nullptr;
    IncomingDownloadPings* m_downloadPings = nullptr;
    std::vector<SerializedFastQuestion> m_queries;
    std::vector<ForwardedClientNotification> m_forwarded;
};

// The notices of a relay notification in the form the processing reads.
ParentNotification ToParentNotification(const RelayNotification& notification);
