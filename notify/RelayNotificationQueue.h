#pragma once

// RelayNotificationQueue: the change notices for this relay's child relays and the proxy agent, one pending
// RelayNotification per route (later notices merge into it), taken round-robin by the "RelayNotifier"
// threads and sent as a post, over a held connection, or as legacy requests to a child before 9.0.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/OpenSSLHashValue.h"
#include "http/client/HTTPRequester.h"
#include "notify/PersistentRelayConnections.h"
#include "notify/RelayNotification.h"
#include "platform/Event.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/ClientRegistrationList.h"

// A server named by a one-byte index in the route's ID.
constexpr uint32_t cServerRouteKind = 4;

struct RelayNotificationBatch {
    explicit RelayNotificationBatch(const ClientRoute& route) : route(route) {}
    ClientRoute route;
    RelayNotification notification;
};

class RelayNotificationQueue {
public:
    using Routes = std::vector<ClientRoute>;

    RelayNotificationQueue(ClientRegistrationList& registrations, const ClientRegisterConfiguration& configuration,
                           const HTTPRequester& requester, PersistentRelayConnections& connections);
    RelayNotificationQueue(const RelayNotificationQueue&) = delete;
    RelayNotificationQueue& operator=(const RelayNotificationQueue&) = delete;

    void QueueActionSite(const Routes& routes, const ManyVersion& version);
    void QueueLocalSite(const Routes& routes, const URL& site, const ManyVersion& version);
    void QueueExternalSite(const Routes& routes, const URL& site, uint32_t version);
    void QueueIndexedDownload(const Routes& routes, uint32_t actionID);
    void QueueDynamicDownload(const Routes& routes, const OpenSSLHashValue& hash);
    void QueueFastQuestion(const Routes& routes, const SerializedFastQuestion& question);
    void QueueMailboxes(const std::map<ClientRoute, std::vector<MailboxVersion>>& mailboxes);
    void Queue(const ClientRoute& route, const ForwardedClientNotification& command);
    void QueueAll(const Routes& routes, const ForwardedClientNotification& command);

    std::shared_ptr<RelayNotificationBatch> ConsumeBatch();
    // The body of "RelayNotifier". A failed send ends this run (the task runner logs it); the batch is lost.
    void SendBatch(const UnixPlatform::Event& stop);
    void ScheduleTasks(TaskScheduler& scheduler);

    const UnixPlatform::Event& Pending() const { return m_event; }

private:
    using Batches = std::map<ClientRoute, std::shared_ptr<RelayNotificationBatch>>;
    RelayNotification& BatchFor(const ClientRoute& route);  // m_mutex held
    template <class Change>
    void ForEachRoute(const Routes& routes, Change change);
    void Send(const RelayNotificationBatch& batch, uint32_t notifyPort, const UnixPlatform::Event& stop);

    ClientRegistrationList& m_registrations;
    const ClientRegisterConfiguration& m_configuration;
    std::mutex m_mutex;
    UnixPlatform::Event m_event;
    Batches m_batches;
    Batches::iterator m_next;
    const HTTPRequester& m_requester;
    PersistentRelayConnections& m_connections;
};
