#include "relay/program/RelayHTTPServerRun.h"

#include <memory>
#include <string>
#include <vector>

#include "core/IPAddressText.h"
#include "downloadplugins/DynamicTransferThrottle.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/ServerSocket.h"
#include "notify/OutgoingNotificationQueue.h"
#include "registration/RelayRegistrationList.h"
#include "relay/program/RelayHTTPServer.h"
#include "relay/program/RelayStartupLog.h"
#include "settings/ConfigurationNumber.h"

void LoadTrustedForwardingProxies()
{
    const ConfigurationString setting(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"),
                                      U8("TrustedForwardingProxies"), U8(""));
    const std::string text = HTTPText::Std(setting.value.Ref());
    std::vector<IPAddressUnified> proxies;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find_first_of(";,", start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        const auto first = piece.find_first_not_of(" \t");
        const auto last = piece.find_last_not_of(" \t");
        piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
        if (!piece.empty()) {
            const IPAddressUnified address = TryTextToIPAddress(ConstData(piece.data(), piece.size()));
            if (address.isSet())
                proxies.push_back(address);
            else
                LogCriticalLine("TrustedForwardingProxies: not an address, skipped: " + piece);
        }
        start = end + 1;
    }
    SetTrustedForwardingProxies(proxies);
}

bool RelayHTTPServerRun(const RelayServerObjects& objects)
{
    const bool authenticating =
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Comm"), U8("Authenticating"), 0).value != 0;
    HTTPServerConfiguration& configuration = objects.configuration;
    // Plain HTTP and TLS always share the port, whatever "AllowSSLMixedMode" says.
    configuration.AllowSSLMixedMode = true;
    // Only a relay that holds persistent connections moves their sessions out of libssl: the others skip
    // the key logging that needs in every handshake.
    configuration.CaptureTLSTrafficSecrets = objects.persistentConnections.IsEnabled();
    // A child relay forwards for the computers under it: no one client's share of a plug-in's threads binds it.
    configuration.ChildRelays = &objects.registrations;

    // Destroyed after the server and the sockets: the server only holds references to the plug-ins.
    HTTPPlugInRegistry registry;
    RegisterRelayRunPlugins(registry, objects, authenticating);

    std::shared_ptr<SSL_CTX> context = RelayHTTPServer::HttpServerSslContext(configuration);
    if (!context && authenticating) {
        LogCriticalLine(
            "Cannot start in authenticating mode: the client certificates either do not exist or are not valid. "
            "The client must perform a successful key exchange before authenticating mode can be used.");
        return false;
    }
    RegisterRelayServerPlugins(registry, objects, authenticating);

    ServerSocketVector sockets;
    if (!TryBindWithRetry(configuration, objects.stopEvent, &sockets)) return false;

    // In place of the static throttle, before the server makes its first writing connection.
    InstallDynamicTransferThrottle();
    RelayHTTPServer server(configuration, registry, objects.stopEvent, sockets, objects.registrations, objects.mailbox,
                           objects.downloadManager, objects.persistentConnections, authenticating);
    if (context) server.SetSSLContext(context);
    objects.outgoingNotifications.LocalClientRegister();
    server.Run();
    return true;
}
