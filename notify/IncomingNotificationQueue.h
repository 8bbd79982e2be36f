#pragma once

// IncomingNotificationQueue: at most one pending RelayNotification, the merge of everything the parent sent
// since the "ProcessIncomingNotifications" task last took it (posts to "notify", records on the persistent
// connection to the parent, legacy single commands). The pending event is set and reset under the mutex,
// so no arrival is lost between a take and the next arrival.
//
// IncomingNotificationSinkAdapter lets the persistent connection to the parent (http/client) feed it.

#include <memory>
#include <mutex>

#include "http/client/RelayUpstreamHooks.h"
#include "notify/RelayNotification.h"
#include "platform/Event.h"

class IncomingNotificationQueue {
public:
    IncomingNotificationQueue() = default;
    IncomingNotificationQueue(const IncomingNotificationQueue&) = delete;
    IncomingNotificationQueue& operator=(const IncomingNotificationQueue&) = delete;

    const UnixPlatform::Event& Pending() const { return m_pending; }
    void Queue(const RelayNotification& notification);
    // A refresh command writes an audit line first. Setting the event only when the command is new.
    void Queue(const ForwardedClientNotification& notification);
    RelayNotification Peek() const;
    // Empty when nothing is pending.
    std::unique_ptr<RelayNotification> ConsumeBatch();

private:
    mutable std::mutex m_mutex;
    UnixPlatform::Event m_pending;
    std::unique_ptr<RelayNotification> m_notification;
};

// The JSON text of a relay notification, parsed with the bounds of TryParseJSONBody and queued.
class IncomingNotificationSinkAdapter : public IncomingNotificationSink {
public:
    explicit IncomingNotificationSinkAdapter(IncomingNotificationQueue& queue) : m_queue(queue) {}
    void QueueNotification(const UStringRef<UTF8>& json) override;

private:
    IncomingNotificationQueue& m_queue;
};
