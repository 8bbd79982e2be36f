#include "notify/ClientNotification.h"

#include <string>

#include "crypto/ChecksumReceiver.h"
#include "http/client/AuthenticationHandler.h"
#include "notify/NotifyHooks.h"
#include "text/ExceptionPL.h"

uint32_t CRC32Of(ConstData bytes)
{
    ChecksumReceiver crc;
    crc.Start();
    crc.Receive(bytes);
    crc.ReceiveEnd();
    return crc.Checksum();
}

namespace {

uint32_t CRC32OfText(const UStringRef<UTF8>& text) { return CRC32Of(ConstData(text.begin(), text.end())); }

ClientNotification Make(uint32_t command, NullOr<uint32_t> arg1 = NullOr<uint32_t>(),
                        NullOr<uint32_t> arg2 = NullOr<uint32_t>())
{
    ClientNotification n;
    n.command = command;
    n.arg1 = std::move(arg1);
    n.arg2 = std::move(arg2);
    return n;
}

}  // namespace

ClientNotification ClientNotification::ActionSite(const ManyVersion& version)
{
    return Make(ClientCommandGatherActionMV, CRC(version));
}

ClientNotification ClientNotification::LocalSite(const URL& site, const ManyVersion& version)
{
    return Make(ClientCommandGatherHashMV, CRC(version), CRC32OfText(site.UTextWithFragment()));
}

ClientNotification ClientNotification::ExternalSite(const URL& site, uint32_t version)
{
    return Make(ClientCommandGatherHash, version, CRC32OfText(site.UTextWithFragment()));
}

ClientNotification ClientNotification::IndexedDownload(uint32_t actionID)
{
    return Make(ClientCommandDownloadAvailable, actionID);
}

ClientNotification ClientNotification::DynamicDownload(const OpenSSLHashValue& hash)
{
    return Make(ClientCommandDownloadCRC, CRC32Of(hash.Bytes()));
}

ClientNotification ClientNotification::Mailbox(const MailboxVersion& version, const URL& gatherURL)
{
    const URL site = HookedMailboxSiteGatherURL(gatherURL, version.m_ComputerID);
    return Make(ClientCommandGatherHashMV, CRC(version.m_Version), CRC32OfText(site.UTextWithFragment()));
}

ClientNotification ClientNotification::WakeOnLAN(const IPSubnetUnified& subnet, const std::vector<MACAddress>& addresses)
{
    if (addresses.size() > cMaxWakeOnLANAddresses)
        throw ExceptionPL(U8("WakeOnLAN payload contains too many MAC addresses"));
    std::string bytes;
    for (const MACAddress& address : addresses)
        for (int shift = 40; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((address.Value() >> shift) & 0xFF));
    ClientNotification n = Make(ClientCommandWakeOnLanForward);
    n.subnet = subnet;
    n.payload = CopiedUString<UTF8>(Base64EncodeU(ConstData(bytes.data(), bytes.data() + bytes.size())));
    return n;
}

ClientNotification ClientNotification::PushNotification(const UStringRef<UTF8>& type, const UStringRef<UTF8>& payload)
{
    if (type.SizeInBytes() > cMaxPushTypeLength)
        throw ExceptionPL(U8("Push Notification maximum type length exceeded"));
    if (payload.SizeInBytes() > cMaxPushPayloadLength)
        throw ExceptionPL(U8("Push Notification maximum payload length exceeded"));
    ClientNotification n = Make(ClientCommandPushNotification, type.SizeInBytes(), payload.SizeInBytes());
    n.pushNotifyType = CopiedUString<UTF8>(type);
    n.pushNotifyPayload = CopiedUString<UTF8>(payload);
    return n;
}

ClientNotification ClientNotification::ResendReport(uint32_t first, uint32_t second)
{
    return Make(ClientCommandResendReport, first, second);
}

ClientNotification ClientNotification::Register() { return Make(ClientCommandRegister); }

ClientNotification ClientNotification::FastQuestionRequest(uint32_t queryID, uint32_t operatorID)
{
    return Make(ClientCommandFastQuestion, queryID, operatorID);
}

ClientNotification ClientNotification::IsReachable() { return Make(ClientCommandIsReachable); }

ClientNotification ClientNotification::PersistentHeartbeat(uint32_t seconds)
{
    return Make(ClientCommandPersistentHeartbeat, seconds);
}

ClientNotification ClientNotification::ReopenPersistent() { return Make(ClientCommandReopenPersistent); }

namespace {

int Compare(const ClientNotification& a, const ClientNotification& b)
{
    if (a.command != b.command)
        return a.command < b.command ? -1 : 1;
    if (int c = CompareNullOr(a.arg1, b.arg1))
        return c;
    if (int c = CompareNullOr(a.arg2, b.arg2))
        return c;
    if (int c = CompareNullOr(a.subnet, b.subnet))
        return c;
    if (int c = CompareNullOr(a.payload, b.payload))
        return c;
    if (int c = CompareNullOr(a.pushNotifyType, b.pushNotifyType))
        return c;
    return CompareNullOr(a.pushNotifyPayload, b.pushNotifyPayload);
}

}  // namespace

bool operator==(const ClientNotification& a, const ClientNotification& b) { return Compare(a, b) == 0; }

bool operator<(const ClientNotification& a, const ClientNotification& b) { return Compare(a, b) < 0; }
