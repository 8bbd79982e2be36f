#pragma once

// OutgoingNotificationQueue: the one place where a change that the computers below must hear about becomes
// notifications. For each event it decides from "BroadcastPings" and the registration list who is told, and
// enqueues a client command for the direct clients and the event for every child relay route. It only
// decides and enqueues; the two queues batch and send on their own tasks.

#include <cstdint>
#include <vector>

#include "http/client/HTTPRequester.h"
#include "notify/ClientNotificationQueue.h"
#include "notify/RelayNotificationQueue.h"

class OutgoingNotificationQueue {
public:
    enum BroadcastPingStatus : uint32_t {
        BroadcastNone = 0,
        BroadcastAll = 1,
        BroadcastExceptDownloads = 2,
    };

    OutgoingNotificationQueue(ClientRegistrationList& registrations, const ClientRegisterConfiguration& configuration,
                              const HTTPRequester& requester, PersistentRelayConnections& connections);
    virtual ~OutgoingNotificationQueue() = default;
    OutgoingNotificationQueue(const OutgoingNotificationQueue&) = delete;
    OutgoingNotificationQueue& operator=(const OutgoingNotificationQueue&) = delete;

    BroadcastPingStatus EnableBroadcasts() const;

    virtual void NewActionSite(const ManyVersion& version);
    virtual void NewLocalSite(const URL& site, const ManyVersion& version);
    virtual void NewExternalSite(const URL& site, uint32_t version);
    virtual void NewMailboxes(const std::vector<MailboxVersion>& versions);
    virtual void NewIndexedDownload(uint32_t actionID);
    virtual void NewDynamicDownload(const OpenSSLHashValue& hash);
    virtual void Forward(ForwardedClientNotification notification);
    virtual void Send(const ClientNotification& notification);
    // ExceptionPL "Queries cannot be issued because Broadcast Pings are disabled" with broadcasts off.
    virtual void NewFastQuestion(const SerializedFastQuestion& question);

    void LocalClientRegister();
    void ScheduleTasks(TaskScheduler& scheduler);

    ClientNotificationQueue& ClientQueue() { return m_clientQueue; }
    RelayNotificationQueue& RelayQueue() { return m_relayQueue; }
    const ClientRegisterConfiguration& ClientConfig() const { return m_configuration; }

private:
    template <class RelayCall>
    void RouteToDirectChildren(const ClientNotification& notification, RelayCall relayCall);
    void ToLocalClient(const ClientNotification& notification);
    static bool IsBroadcastAllowed(uint32_t command);

    ClientRegistrationList& m_registrations;
    ClientRegisterConfiguration m_configuration;
    ClientNotificationQueue m_clientQueue;
    RelayNotificationQueue m_relayQueue;
};
