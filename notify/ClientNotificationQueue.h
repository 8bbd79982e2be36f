#pragma once

// ClientNotificationQueue: the notifications for this relay's direct clients, held per computer while they
// wait (a newer notice about the same site, download or single command replaces the older one) and sent by
// the "ClientNotifier" event task, pausing after every batch-count datagrams. Beside the batches it keeps
// per computer whether a register, refresh or resend command was queued, for the client's command poll.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "notify/ClientNotification.h"
#include "notify/PersistentRelayConnections.h"
#include "platform/Event.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/ClientRegistrationList.h"

struct ClientNotificationHistory {
    void Add(const ClientNotification& notification);

    bool registerPending = false;
    bool refreshPending = false;
    bool resendPending = false;
    uint32_t resendMin = 0;
    uint32_t resendMax = 0;
};

class ClientNotificationBatch {
public:
    explicit ClientNotificationBatch(uint64_t computerID) : computerID(computerID) {}
    void Add(const ClientNotification& notification);
    // Singles by command, sites and downloads by key, then the others in arrival order.
    std::vector<ClientNotification> Notifications() const;

    uint64_t computerID;
    std::map<uint32_t, ClientNotification> downloads;
    std::map<uint32_t, ClientNotification> sites;
    std::map<uint32_t, ClientNotification> singles;
    std::list<ClientNotification> others;
};

class ClientNotificationQueue {
public:
    ClientNotificationQueue(ClientRegistrationList& registrations, const ClientRegisterConfiguration& configuration,
                            PersistentRelayConnections& connections);
    ClientNotificationQueue(const ClientNotificationQueue&) = delete;
    ClientNotificationQueue& operator=(const ClientNotificationQueue&) = delete;

    void Queue(uint64_t computerID, const ClientNotification& notification);
    void QueueAll(const std::vector<uint64_t>& computerIDs, const ClientNotification& notification);
    // One mailbox notification per version, under the deployment's gather URL; no history changes.
    void QueueAll(const std::vector<MailboxVersion>& versions);

    std::shared_ptr<ClientNotificationBatch> ConsumeBatch();
    ClientNotificationHistory ConsumeHistory(uint64_t computerID);
    void GarbageCollectHistory();
    // The body of "ClientNotifier". A send that fails is logged and the other notifications go on.
    void SendBatch(const UnixPlatform::Event& stop);
    void ScheduleTasks(TaskScheduler& scheduler);

    const UnixPlatform::Event& Pending() const { return m_event; }

private:
    using Batches = std::map<uint64_t, std::shared_ptr<ClientNotificationBatch>>;
    ClientNotificationBatch& BatchFor(uint64_t computerID);  // m_mutex held
    void AddLocked(uint64_t computerID, const ClientNotification& notification);

    ClientRegistrationList& m_registrations;
    const ClientRegisterConfiguration& m_configuration;
    PersistentRelayConnections& m_connections;
    std::mutex m_mutex;
    UnixPlatform::Event m_event;
    Batches m_batches;
    Batches::iterator m_cursor;
    std::map<uint64_t, ClientNotificationHistory> m_histories;
};
