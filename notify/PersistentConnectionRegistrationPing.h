#pragma once

// PersistentConnectionRegistrationPing: the sending side of the persistent-connection registry. Single client
// commands (reachability pings, reopen requests, client heartbeats) are queued here and sent in paced
// batches by the "PersistentConnectionPing" task; "PersistentConnectionHeartbeat" sends a heartbeat over
// every held connection each KeepAliveSeconds.

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "core/IPAddressUnified.h"
#include "notify/ClientNotification.h"
#include "platform/Event.h"
#include "platform/TaskScheduler.h"
#include "text/time/TimeInterval.h"

class PersistentConnectionRegistry;

struct AddressesToPing {
    uint64_t computerID = 0;
    IPAddressUnified address;
    ClientNotification notification;
    uint8_t repeatCount = 1;
};

class PersistentConnectionRegistrationPing {
public:
    PersistentConnectionRegistrationPing();

    void SendPersistentConnectionMessage(const IPAddressUnified& address, const ClientNotification& notification,
                                         uint8_t repeat);
    void SendPersistentConnectionMessage(uint64_t computerID, const ClientNotification& notification, uint8_t repeat);
    void SendReopenPersistentConnection(const std::set<uint64_t>& ids);

    void SendPing(PersistentConnectionRegistry& connections, const UnixPlatform::Event& stop);
    void SendHeartbeat(PersistentConnectionRegistry& connections, const UnixPlatform::Event& stop);
    void ScheduleTasks(TaskScheduler& scheduler, PersistentConnectionRegistry& connections);

    uint32_t KeepAliveSeconds() const { return m_keepAliveSeconds; }
    const UnixPlatform::Event& PendingEvent() const { return m_pending; }
    size_t QueuedCount() const;

private:
    uint32_t m_port = 52311;
    uint32_t m_batchCount = 100;
    uint32_t m_keepAliveSeconds = 600;
    TimeInterval m_batchDelay;
    mutable std::mutex m_lock;
    UnixPlatform::Event m_pending;
    std::vector<AddressesToPing> m_list;
};
