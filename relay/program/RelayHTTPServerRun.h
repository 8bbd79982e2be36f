#pragma once
// The part of the relay body that owns the HTTP server: authenticating mode, the plug-ins, the relay's HTTPS
// context, the listening sockets and the server loop on the calling thread until the stop event is set. Each
// subsystem's plug-ins join the registry, in their order, as the subsystem is built.

#include "gather/KIVGatherMirrorPlugIn.h"
#include "http/server/HTTPServerConfiguration.h"
#include "registration/ClientRegistrationList.h"

// Whether the server ran (it may not start: authenticating mode without usable client credentials, or a stop
// request while binding). Everything it built is destroyed before it returns.
// What the gather-mirror plug-in is built with; it starts the gather thread and stops it when it goes.
struct GatherPlugInParts {
    GatherOptionsManager& options;
    GatherLoopWork& work;
    const HTTPRequester& requester;
    GatherRequestHandler& handler;
};

bool RelayHTTPServerRun(HTTPServerConfiguration& configuration, ClientRegistrationList& registrations,
                        const GatherPlugInParts& gather);

// The setting "TrustedForwardingProxies" of component KIVRelay, section HTTPServer: the addresses, separated by
// ";" or ",", of the proxies whose "X-Forwarded-For" and "x-kiv-dmz-address" name the client. Empty by default;
// a piece that is not an address is logged and skipped.
void LoadTrustedForwardingProxies();
