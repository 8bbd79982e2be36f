#pragma once
// The part of the relay body that owns the HTTP server: authenticating mode, the plug-ins, the relay's HTTPS
// context, the listening sockets and the server loop on the calling thread until the stop event is set. Each
// subsystem's plug-ins join the registry, in their order, as the subsystem is built.

#include <memory>
#include <vector>

#include "http/server/HTTPPlugIn.h"
#include "http/server/HTTPServerConfiguration.h"
#include "registration/ClientRegistrationList.h"

// Whether the server ran (it may not start: authenticating mode without usable client credentials, or a stop
// request while binding). Everything it built is destroyed before it returns.
class OutgoingNotificationQueue;
class PersistentConnectionRegistry;

// The plug-ins built by the body join the registry first, in the order given. Every response the server writes
// is paced by the dynamic transfer throttle.
bool RelayHTTPServerRun(HTTPServerConfiguration& configuration, ClientRegistrationList& registrations,
                        PersistentConnectionRegistry& persistentConnections,
                        OutgoingNotificationQueue& outgoingNotifications,
                        std::vector<std::unique_ptr<HTTPPlugIn>> plugIns = {});

// The setting "TrustedForwardingProxies" of component KIVRelay, section HTTPServer: the addresses, separated by
// ";" or ",", of the proxies whose "X-Forwarded-For" and "x-kiv-dmz-address" name the client. Empty by default;
// a piece that is not an address is logged and skipped.
void LoadTrustedForwardingProxies();
