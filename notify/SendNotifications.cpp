#include "notify/SendNotifications.h"

#include <sys/stat.h>

#include <string>

#include "core/IPAddressText.h"
#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "formats/URLResolution.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "notify/NotifyText.h"
#include "notify/UDPSender.h"
#include "platform/Interruptor.h"
#include "platform/ZlibFilter.h"
#include "settings/InstallDirectories.h"
#include "text/UStringRefIgnoringCase.h"

void SendClientNotification(const ClientNotification& notification, const IPAddressUnified& address, uint32_t port,
                            uint32_t repeatCount, uint64_t computerID, PersistentRelayConnections& connections)
{
    UDPSender sender(port, static_cast<uint8_t>(repeatCount & 0xFF));
    sender.SendMessage(notification, address, computerID, connections);
}

std::string DeflatedRelayNotification(const RelayNotification& notification)
{
    const AutoUString<UTF8> json = JSONSerialize(notification);
    return Compress(ConstData(json.Ref().begin(), json.Ref().end()));
}

namespace {

// Whether at least one held connection took the message.
bool SendOverHeldConnections(const std::set<ConnectionKey>& keys, const std::string& body, uint64_t computerID,
                             const IPAddressUnified& address, PersistentRelayConnections& connections)
{
    const bool debug = IsLogging(U8("debug"));
    if (debug)
        LogStreamHandler(U8("debug"), U8("")) << "Send relay notification for client Id " << computerID << " - address "
                                              << BytesText(IPAddressToText(address));
    bool delivered = false;
    for (const ConnectionKey& key : keys) {
        if (debug)
            LogStreamHandler(U8("debug"), U8("")) << "Persistent connection found with client Id " << key.computerID;
        try {
            delivered = connections.SendRelayNotification(key, body) || delivered;
        } catch (const std::exception& e) {
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8("")) << "Relay notification for client Id " << key.computerID
                                                         << " not written to its persistent connection: " << e.what();
        }
    }
    return delivered;
}

bool Exists(const FileLocation& location)
{
    struct stat info;
    return ::stat(MakeString(location.Bytes()).c_str(), &info) == 0;
}

bool IsHttps(const URL& url)
{
    const URLInfo info(url.UTextWithFragment());
    return info.HasScheme() && EqualIgnoringCase(info.Scheme(), U8("https"));
}

}  // namespace

FileLocation ChildRelayTrustFile()
{
    // The CA certificate of the credentials the relay's requester presents: the current set when it is whole,
    // else the legacy pair when both files are there.
    const FileLocation current = ClientCACertificateLocation();
    if (Exists(ClientCertificateLocation()) && Exists(current) && Exists(ClientKeyLocation()))
        return current;
    const FileLocation legacy = ClientCACertificateLegacyLocation();
    if (Exists(ClientCertificateLegacyLocation()) && Exists(legacy))
        return legacy;
    return current;
}

HTTPRequestOptions RelayNotificationPostOptions(const URL& url, uint64_t computerID)
{
    HTTPRequestOptions options;
    if (computerID == 0 || !IsHttps(url))
        return options;
    NullOr<FileLocation> trust;
    try {
        trust = ChildRelayTrustFile();
    } catch (const std::exception&) {
        return options;  // no client storage configured, so no credentials: nothing is trusted beyond the defaults
    }
    // No trust file of its own: the defaults, as for any https server (a missing file would fail the post
    // before it connects).
    if (!Exists(trust.Value()))
        return options;
    // A child relay is addressed by IP and its certificate names its computer ID, not that address: its chain is
    // checked against the deployment's CA, as the parent's is, and the host name is not.
    options.SetTrustedCertificate(trust);
    options.verifyPeer = true;
    options.verifyHost = false;
    options.verifyCallback = nullptr;
    return options;
}

void SendBatchRelayNotification(const RelayNotification& notification, const URL& url, const HTTPRequester& requester,
                                const UnixPlatform::Event& stop, uint64_t computerID, const IPAddressUnified& address,
                                PersistentRelayConnections& connections)
{
    const std::string body = DeflatedRelayNotification(notification);

    std::set<ConnectionKey> keys;
    if (connections.IsEnabled() && computerID != 0) {
        const ConnectionKey key{computerID, true};
        if (connections.HasConnectedSocket(key))
            keys.insert(key);
        else
            keys = connections.FindConnectionKeysByIpAddress(address, true);
    }
    if (!keys.empty() && SendOverHeldConnections(keys, body, computerID, address, connections))
        return;

    const URL target = URL(U8("/notify")) + url;
    HTTPHeaders headers;
    headers.Add(U8("Content-Encoding"), U8("deflate"));
    headers.Add(U8("Content-Type"), U8("application/json"));
    const EventInterruptor interruptor(stop);
    requester.Post(target, ConstData(body.data(), body.data() + body.size()), headers,
                   NullOrConstRef<Interruptor>(interruptor), true, RelayNotificationPostOptions(url, computerID));
}

void SendPreVarnelRelayNotification(const ForwardedClientNotification& command, const IPAddressUnified& address,
                                    uint32_t port, const HTTPRequester& requester)
{
    const URLEncodedString query = command.MakeQuery();
    const std::string host = BytesText(IPAddressToText(address));
    const URL url = URLBuilder()
                        .Scheme("http")
                        .Host(TextRef(host))
                        .Port(port)
                        .Path("/cgi-bin/qvtrennavar/ClientRegister.exe")
                        .Query(query.Data())
                        .Finish();
    requester.Get(url, true, HTTPHeaders(), HTTPRequestOptions());
}
