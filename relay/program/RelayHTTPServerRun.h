#pragma once
// The part of the relay body that owns the HTTP server: authenticating mode, the plug-ins, the relay's HTTPS
// context, the listening sockets and the server loop on the calling thread until the stop event is set.

#include "relay/program/RelayServerPlugins.h"

// Whether the server ran (it may not start: authenticating mode without usable client credentials, or a stop
// request while binding). Everything it built (the server, the sockets, the registry with its twenty plug-ins)
// is destroyed before it returns. Every response the server writes is paced by the dynamic transfer throttle.
bool RelayHTTPServerRun(const RelayServerObjects& objects);

// The setting "TrustedForwardingProxies" of component KIVRelay, section HTTPServer: the addresses, separated by
// ";" or ",", of the proxies whose "X-Forwarded-For" and "x-kiv-dmz-address" name the client. Empty by default;
// a piece that is not an address is logged and skipped.
void LoadTrustedForwardingProxies();
