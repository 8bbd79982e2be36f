#include "http/client/RelayUpstreamHooks.h"

#include <atomic>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "settings/ConfigurationNumber.h"
#include "settings/KeptAtGeneration.h"

namespace {

bool NoRequirement() { return false; }

std::atomic<DeploymentRequiresTLS12Hook> g_requiresTLS12{&NoRequirement};

}  // namespace

DeploymentRequiresTLS12Hook SetDeploymentRequiresTLS12Hook(DeploymentRequiresTLS12Hook hook)
{
    return g_requiresTLS12.exchange(hook != nullptr ? hook : &NoRequirement);
}

bool DeploymentRequiresTLS12() { return g_requiresTLS12.load()(); }

namespace {

// The parent test reads both at every request (the port for a parent on 127.0.0.1): kept while the settings
// store's generation stands.
std::atomic<uint64_t> g_upstreamSettingsReads{0};

}  // namespace

uint32_t GetProxyPortNumber()
{
    static const KeptAtGeneration<uint32_t> kept;
    const uint32_t port = kept.Get([] {
        g_upstreamSettingsReads.fetch_add(1, std::memory_order_relaxed);
        const ConfigurationNumber override(cConfigurationClient, U8("ProxyAgent"), U8("Notifications"),
                                           U8("PortOverride"), 0);
        if (override.value != 0) return override.value;
        const ConfigurationNumber server(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 52311);
        return server.value + 3;
    });
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "Proxy Notification thread will listen on port " << port;
    return port;
}

CopiedUString<UTF8> ReadLocalClientParentURLText()
{
    static const KeptAtGeneration<CopiedUString<UTF8>> kept;
    return kept.Get([] {
        g_upstreamSettingsReads.fetch_add(1, std::memory_order_relaxed);
        const ConfigurationString parent(cConfigurationClientPrivate, U8("Relay"), U8("Control"), U8("Server1"),
                                         U8(""));
        return CopiedUString<UTF8>(parent.value);
    });
}

uint64_t UpstreamSettingsReads() { return g_upstreamSettingsReads.load(std::memory_order_relaxed); }
