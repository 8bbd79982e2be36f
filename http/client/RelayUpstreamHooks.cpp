#include "http/client/RelayUpstreamHooks.h"

#include <atomic>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "settings/ConfigurationNumber.h"

namespace {

bool NoRequirement() { return false; }

std::atomic<DeploymentRequiresTLS12Hook> g_requiresTLS12{&NoRequirement};

}  // namespace

DeploymentRequiresTLS12Hook SetDeploymentRequiresTLS12Hook(DeploymentRequiresTLS12Hook hook)
{
    return g_requiresTLS12.exchange(hook != nullptr ? hook : &NoRequirement);
}

bool DeploymentRequiresTLS12() { return g_requiresTLS12.load()(); }

uint32_t GetProxyPortNumber()
{
    const ConfigurationNumber override(cConfigurationClient, U8("ProxyAgent"), U8("Notifications"), U8("PortOverride"), 0);
    uint32_t port = override.value;
    if (port == 0) {
        const ConfigurationNumber server(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 52311);
        port = server.value + 3;
    }
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "Proxy Notification thread will listen on port " << port;
    return port;
}

CopiedUString<UTF8> ReadLocalClientParentURLText()
{
    const ConfigurationString parent(cConfigurationClientPrivate, U8("Relay"), U8("Control"), U8("Server1"), U8(""));
    return parent.value;
}
