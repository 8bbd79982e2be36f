#include "notify/OutgoingNotificationQueue.h"

#include <set>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/NotifyHooks.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"
#include "text/ExceptionPL.h"

OutgoingNotificationQueue::OutgoingNotificationQueue(ClientRegistrationList& registrations,
                                                     const ClientRegisterConfiguration& configuration,
                                                     const HTTPRequester& requester,
                                                     PersistentRelayConnections& connections)
    : m_registrations(registrations),
      m_configuration(configuration),
      m_clientQueue(registrations, configuration, connections),
      m_relayQueue(registrations, configuration, requester, connections)
{
}

OutgoingNotificationQueue::BroadcastPingStatus OutgoingNotificationQueue::EnableBroadcasts() const
{
    ReparseConfigFile();
    const ConfigurationNumber setting(cConfigurationClient, U8("KIVGather"), U8("Download"), U8("BroadcastPings"), 1);
    if (setting.value == BroadcastNone || setting.value == BroadcastExceptDownloads)
        return static_cast<BroadcastPingStatus>(setting.value);
    return BroadcastAll;
}

template <class RelayCall>
void OutgoingNotificationQueue::RouteToDirectChildren(const ClientNotification& notification, RelayCall relayCall)
{
    const ClientRoutes children = m_registrations.DirectChildren();
    if (!children.m_Routes.empty())
        relayCall(children.m_Routes);
    if (!children.m_DirectIDs.empty())
        m_clientQueue.QueueAll(children.m_DirectIDs, notification);
}

void OutgoingNotificationQueue::ToLocalClient(const ClientNotification& notification)
{
    m_clientQueue.Queue(m_registrations.LocalComputerID(), notification);
}

void OutgoingNotificationQueue::NewActionSite(const ManyVersion& version)
{
    const ClientNotification n = ClientNotification::ActionSite(version);
    if (EnableBroadcasts() == BroadcastNone)
        return ToLocalClient(n);
    RouteToDirectChildren(n, [&](const RelayNotificationQueue::Routes& r) { m_relayQueue.QueueActionSite(r, version); });
}

void OutgoingNotificationQueue::NewLocalSite(const URL& site, const ManyVersion& version)
{
    const ClientNotification n = ClientNotification::LocalSite(site, version);
    if (EnableBroadcasts() == BroadcastNone)
        return ToLocalClient(n);
    RouteToDirectChildren(n, [&](const RelayNotificationQueue::Routes& r) { m_relayQueue.QueueLocalSite(r, site, version); });
}

void OutgoingNotificationQueue::NewExternalSite(const URL& site, uint32_t version)
{
    const ClientNotification n = ClientNotification::ExternalSite(site, version);
    if (EnableBroadcasts() == BroadcastNone)
        return ToLocalClient(n);
    RouteToDirectChildren(n, [&](const RelayNotificationQueue::Routes& r) { m_relayQueue.QueueExternalSite(r, site, version); });
}

void OutgoingNotificationQueue::NewIndexedDownload(uint32_t actionID)
{
    const ClientNotification n = ClientNotification::IndexedDownload(actionID);
    if (EnableBroadcasts() != BroadcastAll)
        return ToLocalClient(n);
    RouteToDirectChildren(n, [&](const RelayNotificationQueue::Routes& r) { m_relayQueue.QueueIndexedDownload(r, actionID); });
}

void OutgoingNotificationQueue::NewDynamicDownload(const OpenSSLHashValue& hash)
{
    const ClientNotification n = ClientNotification::DynamicDownload(hash);
    if (EnableBroadcasts() != BroadcastAll)
        return ToLocalClient(n);
    RouteToDirectChildren(n, [&](const RelayNotificationQueue::Routes& r) { m_relayQueue.QueueDynamicDownload(r, hash); });
}

void OutgoingNotificationQueue::NewMailboxes(const std::vector<MailboxVersion>& versions)
{
    if (EnableBroadcasts() != BroadcastNone) {
        const MailboxRoutes routes = m_registrations.RouteMailboxes(versions);
        if (!routes.m_Routes.empty())
            m_relayQueue.QueueMailboxes(routes.m_Routes);
        if (!routes.m_Direct.empty())
            m_clientQueue.QueueAll(routes.m_Direct);
        return;
    }
    const uint64_t local = m_registrations.LocalComputerID();
    bool any = false;
    for (const MailboxVersion& version : versions)
        any = any || version.m_ComputerID == local;
    if (!any)
        return;
    const URL gatherURL = DeploymentGatherURL();
    for (const MailboxVersion& version : versions)
        if (version.m_ComputerID == local)
            m_clientQueue.Queue(local, ClientNotification::Mailbox(version, gatherURL));
}

void OutgoingNotificationQueue::NewFastQuestion(const SerializedFastQuestion& question)
{
    if (EnableBroadcasts() == BroadcastNone)
        throw ExceptionPL(U8("Queries cannot be issued because Broadcast Pings are disabled"));
    const ClientNotification n = ClientNotification::FastQuestionRequest(question.queryId, question.operatorId);
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "Dispatching New Query. ID = " << question.queryId;
    ClientRoutes routes;
    if (!question.targetIds.IsNull() && !question.targetIds->empty()) {
        std::set<ComputerID> ids;
        for (uint32_t id : question.targetIds.Value())
            ids.insert(ComputerID(id));
        routes = m_registrations.RouteFastQuestion(ids);
    } else {
        routes = m_registrations.DirectChildren();
    }
    if (!routes.m_Routes.empty())
        m_relayQueue.QueueFastQuestion(routes.m_Routes, question);
    if (!routes.m_DirectIDs.empty())
        m_clientQueue.QueueAll(routes.m_DirectIDs, n);
}

bool OutgoingNotificationQueue::IsBroadcastAllowed(uint32_t command)
{
    if (!IsSendRefreshCommand(static_cast<ClientCommandID>(command)))
        return true;
    const ConfigurationNumber allow(cConfigurationClient, U8("KIVRelay"), U8("Notify"), U8("AllowExpensiveBroadcast"), 0);
    return allow.value == 1;
}

void OutgoingNotificationQueue::Forward(ForwardedClientNotification notification)
{
    const uint64_t local = m_registrations.LocalComputerID();
    if (notification.PathContains(local))
        return;
    const uint32_t maxPath = ClientRegisterConfiguration::IntegerSetting(U8("MaxRelayPathLength"), 32,
                                                                         m_configuration.m_MaxRelayPathLength);
    if (notification.path.size() > maxPath)
        return;
    notification.path.push_back(local);

    const ClientNotification& n = notification.notification;
    if (!notification.destination.IsNull()) {
        const ClientRoute route = m_registrations.FirstHopTo(notification.destination.Value());
        if (route.m_Kind == Direct)
            m_clientQueue.Queue(route.m_ID, n);
        else if (route.m_Kind != NoRoute)
            m_relayQueue.Queue(route, notification);
        return;
    }
    ClientRoutes routes;
    if (n.command == ClientCommandWakeOnLanForward) {
        if (n.subnet.IsNull() || n.payload.IsNull())
            return;
        routes = m_registrations.RouteWakeOnLAN(n.subnet.Value());
    } else {
        if (!IsBroadcastAllowed(n.command))
            return;
        routes = m_registrations.DirectChildren();
    }
    if (!routes.m_Routes.empty())
        m_relayQueue.QueueAll(routes.m_Routes, notification);
    if (!routes.m_DirectIDs.empty())
        m_clientQueue.QueueAll(routes.m_DirectIDs, n);
}

void OutgoingNotificationQueue::Send(const ClientNotification& notification)
{
    Forward(ForwardedClientNotification(notification));
}

void OutgoingNotificationQueue::LocalClientRegister()
{
    m_clientQueue.Queue(m_registrations.LocalComputerID(), ClientNotification::Register());
}

void OutgoingNotificationQueue::ScheduleTasks(TaskScheduler& scheduler)
{
    m_clientQueue.ScheduleTasks(scheduler);
    m_relayQueue.ScheduleTasks(scheduler);
}
