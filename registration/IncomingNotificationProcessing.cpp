#include "registration/IncomingNotificationProcessing.h"

#include <exception>

#include "core/ClientCommand.h"
#include "crypto/ChecksumReceiver.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"

namespace {

// Runs one notice; a failure is logged and the notification's other notices still go on.
template <class Notice>
void Deliver(const char* what, Notice notice)
{
    try {
        notice();
    } catch (const std::exception&) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "ProcessIncomingNotifications: " << what
                                                    << " failed: " << MakeDiagnosticMessage();
    }
}

bool ActedOn(int32_t id)
{
    return id == ClientCommandGatherAction || id == ClientCommandDownloadAvailable || id == ClientCommandGatherHash ||
           id == ClientCommandGatherActionMV || id == ClientCommandGatherHashMV || id == ClientCommandDownloadCRC;
}

bool PassedDown(int32_t id)
{
    return id == ClientCommandForceRefresh || id == ClientCommandRegister || id == ClientCommandResendReport ||
           id == ClientCommandForceRefreshMV || id == ClientCommandWakeOnLanForward ||
           id == ClientCommandWakeFromDeepSleep || id == ClientCommandPushNotification || id >= 30;
}

void ActOn(const ParentNotification::Command& command, ParentNotificationReceivers& receivers)
{
    const bool one = !command.arg1.IsNull();
    const bool both = one && !command.arg2.IsNull();
    switch (command.id) {
    case ClientCommandGatherAction:
        if (one) receivers.NewActionSiteVersion(command.arg1.Value(), false);
        break;
    case ClientCommandGatherActionMV:
        if (one) receivers.NewActionSiteVersion(command.arg1.Value(), true);
        break;
    case ClientCommandDownloadAvailable:
        if (one) receivers.ProcessIndexedDownloadPing(command.arg1.Value());
        break;
    case ClientCommandGatherHash:
        if (both) receivers.NewSiteVersionByHash(command.arg1.Value(), command.arg2.Value(), false);
        break;
    case ClientCommandGatherHashMV:
        if (both) receivers.NewSiteVersionByHash(command.arg1.Value(), command.arg2.Value(), true);
        break;
    case ClientCommandDownloadCRC:
        if (one) receivers.ProcessDynamicDownloadPing(command.arg1.Value());
        break;
    default:
        break;
    }
}

}  // namespace

uint32_t NotificationHash(const std::string& bytes)
{
    ChecksumReceiver checksum;
    checksum.Start();
    checksum.Receive(ConstData(bytes.data(), bytes.size()));
    checksum.ReceiveEnd();
    return checksum.Checksum();
}

void ProcessIncomingNotification(const ParentNotification& notification, ParentNotificationReceivers& receivers)
{
    if (!notification.actionSite.IsNull())
        Deliver("action site version",
                [&] { receivers.NewActionSiteVersion(CRC(notification.actionSite.Value()), true); });
    for (const auto& site : notification.localSites)
        Deliver("site version", [&] {
            receivers.NewSiteVersionByHash(CRC(site.second), NotificationHash(site.first), true);
        });
    for (const auto& site : notification.externalSites)
        Deliver("site version",
                [&] { receivers.NewSiteVersionByHash(site.second, NotificationHash(site.first), false); });
    for (const uint32_t id : notification.indexedDownloads)
        Deliver("download ping", [&] { receivers.ProcessIndexedDownloadPing(id); });
    for (const std::string& digest : notification.dynamicDownloads)
        Deliver("download ping", [&] { receivers.ProcessDynamicDownloadPing(NotificationHash(digest)); });
    if (!notification.mailboxes.empty())
        Deliver("mailbox versions", [&] {
            std::vector<MailboxVersion> versions;
            for (const auto& mailbox : notification.mailboxes) versions.emplace_back(mailbox.first, mailbox.second);
            receivers.ProcessMailboxNotification(versions);
        });
    for (const ParentNotification::Command& command : notification.forwarded)
        if (ActedOn(command.id)) Deliver("client command", [&] { ActOn(command, receivers); });
    for (std::size_t i = 0; i < notification.queryCount; ++i)
        Deliver("fast question", [&] {
            if (receivers.AddFastQuestion(i)) receivers.NewFastQuestion(i);
        });
    for (std::size_t i = 0; i < notification.forwarded.size(); ++i)
        if (PassedDown(notification.forwarded[i].id))
            Deliver("forwarded client command", [&] { receivers.ForwardCommand(i); });
}

void RunNotificationTask(ParentNotificationSource& source, ParentNotificationReceivers& receivers,
                         const UnixPlatform::Event& stop)
{
    for (;;) {
        if (UnixPlatform::WaitForSingleEvent(stop, TimeInterval(0))) return;
        if (!UnixPlatform::WaitForSingleEvent(source.Pending(), TimeInterval(0))) return;
        std::unique_ptr<ParentNotification> notification = source.ConsumeBatch();
        if (!notification) return;
        ProcessIncomingNotification(*notification, receivers);
    }
}

void ScheduleNotificationTask(TaskScheduler& scheduler, ParentNotificationSource& source,
                              ParentNotificationReceivers& receivers)
{
    scheduler.Whenever(source.Pending())
        .Name("ProcessIncomingNotifications")
        .Run([&source, &receivers](const UnixPlatform::Event& stop) { RunNotificationTask(source, receivers, stop); });
}
