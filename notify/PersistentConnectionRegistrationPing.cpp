#include "notify/PersistentConnectionRegistrationPing.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/NotifyText.h"
#include "notify/PersistentConnectionRegistry.h"
#include "notify/SendNotifications.h"
#include "settings/RegistryImplementation.h"

namespace {

const IPAddressUnified& NoAddress()
{
    static const IPAddressUnified broadcast = IPAddressUnified(255, 255, 255, 255);
    return broadcast;
}

uint32_t ReadClientSetting(const char* component, const char* section, const char* name, uint32_t fallback)
{
    uint32_t value = fallback;
    RegistryImplementation::ReadInteger(cConfigurationClient, TextRef(component), TextRef(section), TextRef(name), value);
    return value;
}

void Debug(const std::string& line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << line;
}

}  // namespace

PersistentConnectionRegistrationPing::PersistentConnectionRegistrationPing()
    : m_port(ReadClientSetting("Trennavar Server", "ClientRegister", "UDPMessagePort", 52311)),
      m_batchCount(ReadClientSetting("Trennavar Server", "ClientRegister", "BatchCount", 100)),
      m_keepAliveSeconds(ReadClientSetting("KIVRelay", "PersistentConnection", "KeepAliveSeconds", 600)),
      m_batchDelay(ReadClientSetting("Trennavar Server", "ClientRegister", "BatchDelay", 1000) *
                   TimeInterval(1000))
{
}

void PersistentConnectionRegistrationPing::SendPersistentConnectionMessage(const IPAddressUnified& address,
                                                                           const ClientNotification& notification,
                                                                           uint8_t repeat)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_list.push_back({0, address, notification, repeat});
    m_pending.SetEvent();
}

void PersistentConnectionRegistrationPing::SendPersistentConnectionMessage(uint64_t computerID,
                                                                           const ClientNotification& notification,
                                                                           uint8_t repeat)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_list.push_back({computerID, NoAddress(), notification, repeat});
    m_pending.SetEvent();
}

void PersistentConnectionRegistrationPing::SendReopenPersistentConnection(const std::set<uint64_t>& ids)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const ClientNotification reopen = ClientNotification::ReopenPersistent();
    for (uint64_t id : ids) {
        m_list.push_back({id, NoAddress(), reopen, 1});
        Debug("Sending request to open a persistent connection to client " + std::to_string(id));
    }
    m_pending.SetEvent();
}

size_t PersistentConnectionRegistrationPing::QueuedCount() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_list.size();
}

void PersistentConnectionRegistrationPing::SendPing(PersistentConnectionRegistry& connections,
                                                    const UnixPlatform::Event& stop)
{
    uint32_t sent = 0;
    while (!stop.IsSet() && m_pending.IsSet()) {
        std::vector<AddressesToPing> list;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            list.swap(m_list);
            m_pending.ResetEvent();
        }
        for (const AddressesToPing& entry : list) {
            // One computer that cannot be reached must not cost the others their commands.
            try {
                SendClientNotification(entry.notification, entry.address, m_port, entry.repeatCount, entry.computerID,
                                       connections);
            } catch (const std::exception& e) {
                if (IsLogging(U8("critical")))
                    LogStreamHandler(U8("critical"), U8(""))
                        << "Persistent connection command " << entry.notification.command << " to computer "
                        << entry.computerID << " not sent: " << e.what();
            }
            sent += entry.repeatCount;
            if (sent > m_batchCount) {
                UnixPlatform::WaitForSingleEvent(stop, m_batchDelay);
                sent = 0;
            }
        }
    }
    if (sent > 0) UnixPlatform::WaitForSingleEvent(stop, m_batchDelay);
}

void PersistentConnectionRegistrationPing::SendHeartbeat(PersistentConnectionRegistry& connections,
                                                         const UnixPlatform::Event& stop)
{
    std::set<ConnectionKey> keys;
    connections.GetAllPersistentConnectedClients(keys);
    for (const ConnectionKey& key : keys) {
        if (stop.IsSet()) return;
        try {
            if (!key.childRelay)
                SendPersistentConnectionMessage(key.computerID,
                                                ClientNotification::PersistentHeartbeat(m_keepAliveSeconds), 1);
            else
                connections.SendRelayMessage(key, PersistentRelayMessage::Heartbeat());
        } catch (...) {
            Debug("Persistent connection keep alive ping failed for client " + std::to_string(key.computerID));
        }
    }
}

void PersistentConnectionRegistrationPing::ScheduleTasks(TaskScheduler& scheduler,
                                                         PersistentConnectionRegistry& connections)
{
    if (ReadClientSetting("KIVRelay", "PersistentConnection", "Enabled", 0) == 0) return;
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << "Persistent Connection Registration enabled.";
    scheduler.Whenever(m_pending).Name("PersistentConnectionPing").Run(
        [this, &connections](const UnixPlatform::Event& stop) { SendPing(connections, stop); });
    scheduler.Every("KIVRelay", "PersistentConnection", "KeepAliveSeconds")
        .Units(TimeInterval::Second())
        .Default(600 * TimeInterval::Second())
        .Name("PersistentConnectionHeartbeat")
        .Run([this, &connections](const UnixPlatform::Event& stop) { SendHeartbeat(connections, stop); });
}
