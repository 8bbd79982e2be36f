#pragma once

// The chief header of notify/. ClientNotification is one command the relay tells a client computer; the
// client receives it as a short datagram (ClientDatagram.h) by UDP or over its held connection.
//
// The rest of the directory:
//   NotifyHooks.h                   upward links: mailbox and deployment gather URLs
//   ClientDatagram.h                the four byte forms of a command's datagram
//   ForwardedClientNotification.h   a command travelling down the relay tree; its query and JSON forms
//   SerializedFastQuestion.h        a fast question as the notifications carry it
//   RelayNotification.h             the record of change notices for a child relay, its merge and JSON form
//   PersistentRelayConnections.h    the held-connection registry as the senders see it (off by default)
//   UDPSender.h                     one command to one client, repeated, by UDP
//   SendNotifications.h             the send functions of client commands and relay notifications
//   ClientNotificationQueue.h       per-client batches, histories and the "ClientNotifier" task
//   RelayNotificationQueue.h        per-route batches and the "RelayNotifier" threads
//   OutgoingNotificationQueue.h     change events become notifications for the computers below
//   IncomingNotificationQueue.h     what the parent sends, merged; the "notify" plug-in; TryParseJSONBody

#include <cstdint>
#include <vector>

#include "core/ClientCommand.h"
#include "core/IPAddressUnified.h"
#include "core/IPSubnetText.h"
#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "formats/URL.h"
#include "registration/ClientRoute.h"
#include "text/CopiedUString.h"

// Commands without a name in the command table.
constexpr uint32_t ClientCommandFastQuestion = 23;
constexpr uint32_t ClientCommandIsReachable = 25;
constexpr uint32_t ClientCommandForwardDatagram = 26;
constexpr uint32_t ClientCommandPersistentHeartbeat = 27;
constexpr uint32_t ClientCommandReopenPersistent = 28;

constexpr uint32_t cMaxWakeOnLANAddresses = 20;
constexpr uint32_t cMaxPushTypeLength = 64;
constexpr uint32_t cMaxPushPayloadLength = 255;

class ClientNotification {
public:
    ClientNotification() = default;

    static ClientNotification ActionSite(const ManyVersion& version);
    static ClientNotification LocalSite(const URL& site, const ManyVersion& version);
    static ClientNotification ExternalSite(const URL& site, uint32_t version);
    static ClientNotification IndexedDownload(uint32_t actionID);
    static ClientNotification DynamicDownload(const OpenSSLHashValue& hash);
    static ClientNotification Mailbox(const MailboxVersion& version, const URL& gatherURL);
    // ExceptionPL for more than 20 addresses.
    static ClientNotification WakeOnLAN(const IPSubnetUnified& subnet, const std::vector<MACAddress>& addresses);
    // ExceptionPL for a type above 64 bytes or a payload of 256 bytes or more.
    static ClientNotification PushNotification(const UStringRef<UTF8>& type, const UStringRef<UTF8>& payload);
    static ClientNotification ResendReport(uint32_t first, uint32_t second);
    static ClientNotification Register();
    static ClientNotification FastQuestionRequest(uint32_t queryID, uint32_t operatorID);
    static ClientNotification IsReachable();
    static ClientNotification PersistentHeartbeat(uint32_t seconds);
    static ClientNotification ReopenPersistent();

    uint32_t command = 0;
    NullOr<uint32_t> arg1;
    NullOr<uint32_t> arg2;
    NullOr<IPSubnetUnified> subnet;
    NullOr<CopiedUString<UTF8>> payload;
    NullOr<CopiedUString<UTF8>> pushNotifyType;
    NullOr<CopiedUString<UTF8>> pushNotifyPayload;
};

// CRC-32/BZIP2 of the bytes.
uint32_t CRC32Of(ConstData bytes);

// Command, arguments, subnet, payload and then the push texts: two push messages whose texts differ are
// two commands even when their lengths agree, so that a queue never folds one into the other.
bool operator==(const ClientNotification& a, const ClientNotification& b);
inline bool operator!=(const ClientNotification& a, const ClientNotification& b) { return !(a == b); }
bool operator<(const ClientNotification& a, const ClientNotification& b);

// The order of optional values: both present by value, present before absent, two absent equal.
template <class T>
int CompareNullOr(const NullOr<T>& a, const NullOr<T>& b)
{
    if (a.IsNull() || b.IsNull())
        return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? 1 : -1);
    if (a.Value() < b.Value())
        return -1;
    return b.Value() < a.Value() ? 1 : 0;
}
