#include "notify/IncomingNotificationQueue.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/TryParseJSONBody.h"

void IncomingNotificationQueue::Queue(const RelayNotification& notification)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_notification)
        m_notification = std::make_unique<RelayNotification>();
    m_notification->CombineWith(notification);
    m_pending.SetEvent();
}

void IncomingNotificationQueue::Queue(const ForwardedClientNotification& notification)
{
    if (IsSendRefreshCommand(static_cast<ClientCommandID>(notification.notification.command)) &&
        IsLogging(U8("audit"))) {
        LogStreamHandler(U8("audit"), AuditMessageVersion1, AuditPriorityInfo, U8(""), static_cast<AuditEventSource>(6),
                         static_cast<AuditEventLabel>(8), static_cast<AuditEventType>(6), NullOr<IPAddressUnified>(),
                         U8(""))
            << (notification.destination.IsNull() ? "Unknown user sent a refresh to all computers"
                                                  : "Unknown user sent a refresh to 1 computer");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_notification)
        m_notification = std::make_unique<RelayNotification>();
    if (m_notification->forwarded.insert(notification).second)
        m_pending.SetEvent();
}

RelayNotification IncomingNotificationQueue::Peek() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notification ? *m_notification : RelayNotification();
}

std::unique_ptr<RelayNotification> IncomingNotificationQueue::ConsumeBatch()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.ResetEvent();
    return std::move(m_notification);
}

void IncomingNotificationSinkAdapter::QueueNotification(const UStringRef<UTF8>& json)
{
    RelayNotification notification;
    JSONSerialize(ParseBoundedJSON(ConstData(json.begin(), json.end()), false), notification);
    m_queue.Queue(notification);
}
