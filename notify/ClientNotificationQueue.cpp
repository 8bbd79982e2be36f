#include "notify/ClientNotificationQueue.h"

#include <algorithm>

#include "core/IPAddressText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/NotifyHooks.h"
#include "notify/NotifyText.h"
#include "notify/UDPSender.h"

void ClientNotificationHistory::Add(const ClientNotification& n)
{
    switch (n.command) {
    case ClientCommandRegister:
        registerPending = true;
        break;
    case ClientCommandForceRefresh:
    case ClientCommandForceRefreshMV:
        refreshPending = true;
        break;
    case ClientCommandResendReport: {
        const uint32_t first = n.arg1.IsNull() ? 0 : n.arg1.Value();
        const uint32_t second = n.arg2.IsNull() ? 0 : n.arg2.Value();
        resendMin = resendPending ? std::min(resendMin, first) : first;
        resendMax = std::max(resendMax, second);
        resendPending = true;
        break;
    }
    default:
        break;
    }
}

void ClientNotificationBatch::Add(const ClientNotification& n)
{
    switch (n.command) {
    case ClientCommandGatherAction:
    case ClientCommandForceRefresh:
    case ClientCommandResendReport:
    case ClientCommandGatherActionMV:
    case ClientCommandForceRefreshMV:
    case ClientCommandWakeFromDeepSleep:
        singles[n.command] = n;
        break;
    case ClientCommandDownloadAvailable:
    case ClientCommandDownloadCRC:
        // A parent's command without its key is kept in arrival order rather than folded under 0.
        if (n.arg1.IsNull())
            others.push_back(n);
        else
            downloads[n.arg1.Value()] = n;
        break;
    case ClientCommandGatherHash:
    case ClientCommandGatherHashMV:
        if (n.arg2.IsNull())
            others.push_back(n);
        else
            sites[n.arg2.Value()] = n;
        break;
    default:
        others.push_back(n);
        break;
    }
}

std::vector<ClientNotification> ClientNotificationBatch::Notifications() const
{
    std::vector<ClientNotification> all;
    for (const auto& entry : singles)
        all.push_back(entry.second);
    for (const auto& entry : sites)
        all.push_back(entry.second);
    for (const auto& entry : downloads)
        all.push_back(entry.second);
    all.insert(all.end(), others.begin(), others.end());
    return all;
}

ClientNotificationQueue::ClientNotificationQueue(ClientRegistrationList& registrations,
                                                 const ClientRegisterConfiguration& configuration,
                                                 PersistentRelayConnections& connections)
    : m_registrations(registrations), m_configuration(configuration), m_connections(connections),
      m_cursor(m_batches.end())
{
}

ClientNotificationBatch& ClientNotificationQueue::BatchFor(uint64_t computerID)
{
    auto found = m_batches.find(computerID);
    if (found == m_batches.end())
        found = m_batches.emplace(computerID, std::make_shared<ClientNotificationBatch>(computerID)).first;
    return *found->second;
}

void ClientNotificationQueue::AddLocked(uint64_t computerID, const ClientNotification& notification)
{
    BatchFor(computerID).Add(notification);
    m_histories[computerID].Add(notification);
}

void ClientNotificationQueue::Queue(uint64_t computerID, const ClientNotification& notification)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AddLocked(computerID, notification);
    m_event.SetEvent();
}

void ClientNotificationQueue::QueueAll(const std::vector<uint64_t>& computerIDs, const ClientNotification& notification)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint64_t id : computerIDs)
        AddLocked(id, notification);
    m_event.SetEvent();
}

void ClientNotificationQueue::QueueAll(const std::vector<MailboxVersion>& versions)
{
    const URL gatherURL = DeploymentGatherURL();
    std::vector<std::pair<uint64_t, ClientNotification>> built;
    for (const MailboxVersion& version : versions)
        built.emplace_back(version.m_ComputerID, ClientNotification::Mailbox(version, gatherURL));
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : built)
        BatchFor(entry.first).Add(entry.second);
    m_event.SetEvent();
}

std::shared_ptr<ClientNotificationBatch> ClientNotificationQueue::ConsumeBatch()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cursor == m_batches.end())
        m_cursor = m_batches.begin();
    std::shared_ptr<ClientNotificationBatch> taken;
    if (m_cursor != m_batches.end()) {
        taken = m_cursor->second;
        m_cursor = m_batches.erase(m_cursor);
    }
    if (m_batches.empty())
        m_event.ResetEvent();
    return taken;
}

ClientNotificationHistory ClientNotificationQueue::ConsumeHistory(uint64_t computerID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_histories.find(computerID);
    if (found == m_histories.end())
        return ClientNotificationHistory();
    const ClientNotificationHistory history = found->second;
    m_histories.erase(found);
    return history;
}

void ClientNotificationQueue::GarbageCollectHistory()
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_histories)
            ids.push_back(entry.first);
    }
    const std::vector<uint64_t> gone = m_registrations.SelectNonDescendants(ids);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint64_t id : gone)
        m_histories.erase(id);
}

void ClientNotificationQueue::SendBatch(const UnixPlatform::Event& stop)
{
    const uint32_t batchCount = ClientRegisterConfiguration::IntegerSetting(U8("BatchCount"), 100, m_configuration.m_BatchCount);
    const uint32_t port =
        ClientRegisterConfiguration::IntegerSetting(U8("UDPMessagePort"), 52311, m_configuration.m_UDPMessagePort);
    const uint32_t repetitions =
        ClientRegisterConfiguration::IntegerSetting(U8("PingRepetitionCount"), 1, m_configuration.m_PingRepetitionCount) &
        0xFF;
    const TimeInterval delay = m_configuration.UDPBatchDelay();
    const bool udpDisabled = m_configuration.UDPDisabled();

    // One datagram socket for the whole run: a socket per command costs the kernel a socket, a port and a
    // close each time, which held a burst to a third of what the machine sends.
    UDPSender sender(port, static_cast<uint8_t>(repetitions));
    uint32_t sent = 0;
    while (UnixPlatform::WaitForTwoEvents(stop, m_event, TimeInterval(0)) == &m_event) {
        const std::shared_ptr<ClientNotificationBatch> batch = ConsumeBatch();
        if (!batch)
            break;
        IPAddressUnified address;
        if (!m_registrations.TryIPAddress(batch->computerID, address))
            continue;
        if (udpDisabled && !address.isLoopbackAddress())
            continue;
        for (const ClientNotification& notification : batch->Notifications()) {
            try {
                sender.SendMessage(notification, address, batch->computerID, m_connections);
            } catch (const std::exception& e) {
                if (IsLogging(U8("critical")))
                    LogStreamHandler(U8("critical"), U8(""))
                        << "Client notification " << notification.command << " to computer " << batch->computerID
                        << " at " << BytesText(IPAddressToText(address)) << " not sent: " << e.what();
            }
            sent += repetitions;
            if (sent > batchCount) {
                UnixPlatform::WaitForSingleEvent(stop, delay);
                sent = 0;
            }
        }
    }
    if (sent != 0)
        UnixPlatform::WaitForSingleEvent(stop, delay);
}

void ClientNotificationQueue::ScheduleTasks(TaskScheduler& scheduler)
{
    scheduler.Whenever(m_event).Name("ClientNotifier").Run([this](const UnixPlatform::Event& stop) { SendBatch(stop); });
    scheduler.Every("KIVRelay", "ClientNotifier", "HistoryCleanupIntervalMinutes")
        .Units((60 * TimeInterval::Second()))
        .Default(15 * (60 * TimeInterval::Second()))
        .Name("ClientNotificationHistoryCleaner")
        .Run([this](const UnixPlatform::Event&) { GarbageCollectHistory(); });
}
