#pragma once

// How the addresses of a resolved host are ordered. The socket layer (platform/SocketHelpers.h) reads it
// from its option text; it lives here because the loopback choice of IPAddressUnified depends on it.

#include <cstdint>

enum ResolveHostAddressesOrderingMode : uint32_t {
    ResolveHostAddressesDefault = 0,
    ResolveHostAddressesIpv6ThenIpv4 = 1,  // option text "Ipv6ThenIpv4"
    ResolveHostAddressesIpv6Mode2 = 2,     // no option text gives it; treated as an IPv6 mode
    ResolveHostAddressesOnlyIpv4 = 3,      // option text "OnlyIpv4"
};
