#include "notify/RelayNotificationQueue.h"

#include "core/IPAddressText.h"
#include "core/WinVersion.h"
#include "formats/URLBuilder.h"
#include "http/client/RelayUpstreamHooks.h"
#include "notify/NotifyText.h"
#include "notify/SendNotifications.h"

RelayNotificationQueue::RelayNotificationQueue(ClientRegistrationList& registrations,
                                               const ClientRegisterConfiguration& configuration,
                                               const HTTPRequester& requester, PersistentRelayConnections& connections)
    : m_registrations(registrations), m_configuration(configuration), m_next(m_batches.end()), m_requester(requester),
      m_connections(connections)
{
}

RelayNotification& RelayNotificationQueue::BatchFor(const ClientRoute& route)
{
    auto found = m_batches.find(route);
    if (found == m_batches.end())
        found = m_batches.emplace(route, std::make_shared<RelayNotificationBatch>(route)).first;
    return found->second->notification;
}

template <class Change>
void RelayNotificationQueue::ForEachRoute(const Routes& routes, Change change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const ClientRoute& route : routes)
        change(BatchFor(route));
    m_event.SetEvent();
}

void RelayNotificationQueue::QueueActionSite(const Routes& routes, const ManyVersion& version)
{
    ForEachRoute(routes, [&](RelayNotification& n) { n.actionSite = version; });
}

void RelayNotificationQueue::QueueLocalSite(const Routes& routes, const URL& site, const ManyVersion& version)
{
    ForEachRoute(routes, [&](RelayNotification& n) { n.localSites[site] = version; });
}

void RelayNotificationQueue::QueueExternalSite(const Routes& routes, const URL& site, uint32_t version)
{
    ForEachRoute(routes, [&](RelayNotification& n) { n.externalSites[site] = version; });
}

void RelayNotificationQueue::QueueIndexedDownload(const Routes& routes, uint32_t actionID)
{
    ForEachRoute(routes, [&](RelayNotification& n) { n.indexedDownloads.insert(actionID); });
}

void RelayNotificationQueue::QueueDynamicDownload(const Routes& routes, const OpenSSLHashValue& hash)
{
    ForEachRoute(routes, [&](RelayNotification& n) { n.dynamicDownloads.insert(hash); });
}

void RelayNotificationQueue::QueueFastQuestion(const Routes& routes, const SerializedFastQuestion& question)
{
    ForEachRoute(routes, [&](RelayNotification& n) { n.queries.insert(question); });
}

void RelayNotificationQueue::QueueMailboxes(const std::map<ClientRoute, std::vector<MailboxVersion>>& mailboxes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : mailboxes) {
        RelayNotification& n = BatchFor(entry.first);
        for (const MailboxVersion& version : entry.second)
            n.mailboxes[version.m_ComputerID] = version.m_Version;
    }
    m_event.SetEvent();
}

void RelayNotificationQueue::Queue(const ClientRoute& route, const ForwardedClientNotification& command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (BatchFor(route).forwarded.insert(command).second)
        m_event.SetEvent();
}

void RelayNotificationQueue::QueueAll(const Routes& routes, const ForwardedClientNotification& command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    bool added = false;
    for (const ClientRoute& route : routes)
        added = BatchFor(route).forwarded.insert(command).second || added;
    if (added)
        m_event.SetEvent();
}

std::shared_ptr<RelayNotificationBatch> RelayNotificationQueue::ConsumeBatch()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_next == m_batches.end())
        m_next = m_batches.begin();
    std::shared_ptr<RelayNotificationBatch> taken;
    if (m_next != m_batches.end()) {
        taken = m_next->second;
        m_next = m_batches.erase(m_next);
    }
    if (m_batches.empty())
        m_event.ResetEvent();
    return taken;
}

void RelayNotificationQueue::Send(const RelayNotificationBatch& batch, uint32_t notifyPort,
                                  const UnixPlatform::Event& stop)
{
    const ClientRoute& route = batch.route;
    const IPAddressUnified none;
    switch (static_cast<uint32_t>(route.m_Kind)) {
    case ThroughProxy: {
        const URL url = URLBuilder().Scheme("http").Host("127.0.0.1").Port(GetProxyPortNumber()).Path("/").Finish();
        SendBatchRelayNotification(batch.notification, url, m_requester, stop, 0, none, m_connections);
        return;
    }
    case ThroughRelay: {
        IPAddressUnified address;
        WinVersion version(0, 0, 0, 0, 4);
        if (!m_registrations.TryIPAddressAndRelayVersion(route.m_ID, address, version))
            return;
        if (version >= WinVersion(9, 0, 0, 0, 4)) {
            const std::string host = BytesText(IPAddressToText(address));
            const URL url = URLBuilder().Scheme("https").Host(TextRef(host)).Port(notifyPort).Path("/").Finish();
            SendBatchRelayNotification(batch.notification, url, m_requester, stop, route.m_ID, address, m_connections);
            return;
        }
        for (const ForwardedClientNotification& command : batch.notification.MakePreVarnelNotifications())
            SendPreVarnelRelayNotification(command, address, notifyPort, m_requester);
        return;
    }
    case cServerRouteKind: {
        URL url;
        if (!m_registrations.TryServerURL(static_cast<uint8_t>(route.m_ID & 0xFF), url))
            return;
        const URL target = URLBuilder(url).Scheme("https").Port(notifyPort).Finish();
        SendBatchRelayNotification(batch.notification, target, m_requester, stop, 0, none, m_connections);
        return;
    }
    default:
        return;
    }
}

void RelayNotificationQueue::SendBatch(const UnixPlatform::Event& stop)
{
    const uint32_t notifyPort = m_configuration.RelayNotifyPort();
    while (UnixPlatform::WaitForTwoEvents(stop, m_event, TimeInterval(0)) == &m_event) {
        const std::shared_ptr<RelayNotificationBatch> batch = ConsumeBatch();
        if (!batch)
            return;
        Send(*batch, notifyPort, stop);
    }
}

void RelayNotificationQueue::ScheduleTasks(TaskScheduler& scheduler)
{
    const uint32_t threads = ClientRegisterConfiguration::IntegerSetting(U8("RelayNotificationThreadCount"), 10,
                                                                         m_configuration.m_RelayNotificationThreadCount);
    scheduler.Whenever(m_event).Name("RelayNotifier").ThreadCount(threads).Run(
        [this](const UnixPlatform::Event& stop) { SendBatch(stop); });
}
