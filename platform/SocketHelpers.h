#pragma once

// The portable socket layer's helpers: what the host's socket system offers (IPv4, IPv6, one dual-stack
// IPv6 socket serving both), creating a configured socket, local-name tests and descriptor sets. Socket
// families, types and protocols are the system's own numbers.

#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>

#include "core/ResolveHostAddressesOrderingMode.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/time/TimeInterval.h"

// The process-wide record of the host's socket system, probed once on first use.
class OSSocketCapabilities {
public:
    OSSocketCapabilities() = default;
    // Probes the host: IPv4 always; IPv6 when a datagram socket of that family can be made and the host
    // has at least one IPv6 interface; the combined stack when both are there.
    void InitializeSocketSupport();

    bool ipv4Available = false;
    bool ipv6Available = false;
    bool combinedStack = false;
    bool initializedProperly = false;

    // The process-wide record (probed when first asked for). Tests may change it and put it back.
    static OSSocketCapabilities& The();
};

class SocketHelpers {
public:
    // Runs the probe of the process-wide capabilities again; the arguments are not used.
    static void InitializeSocketSupport(int, int, bool (*)(), bool);
    static bool IsInitializedProperly();
    static bool IsCombinedIPV6AndIPV4Stack();
    // AF_INET asks for IPv4, AF_INET6 for IPv6; any other family is not available.
    static bool IsProtocolFamilyAvailable(sa_family_t family, int type, int protocol);
    // "Failed to initialize socket system" until start-up has succeeded, else empty.
    static AutoUString<UTF8> GetStartupFailureMessage();
    // Empty or unknown text 0; "Ipv6ThenIpv4" 1; "OnlyIpv4" 3; compared ignoring ASCII case.
    static ResolveHostAddressesOrderingMode GetEnumResolveHostAddressesOrderingModeFromOptionString(
        const UStringRef<UTF8>& option);
    static int LastSocketError();
    static UStringRef<UTF8> LocalHostName();
    // "localhost", "127.0.0.1" or "::1", ignoring case. A text compare only: use it on the peer address a
    // socket reports for itself, never on a name or address a peer states.
    static bool IsLocalAddress(const UStringRef<UTF8>& text);
    // "localhost" ignoring case; otherwise, when askSystem is set, the machine's host name ignoring case.
    static bool isLocalHostName(const UStringRef<UTF8>& text, bool askSystem);
    // A socket of the family (AF_INET6 instead when the host has a combined stack and useCombined is set)
    // with the time-out on sends and receives, IPv6-only off for the combined stack, close-on-exec.
    // -1 when the family is not available or the socket cannot be made.
    static int createASocketForMe(sa_family_t family, TimeInterval timeout, int type, uint32_t protocol,
                                  bool useCombined);
    static int CloseAnySocket(int descriptor);
    // Lowers a soft open-file limit above 1,024 (a select set's capacity) to 1,024; errors are ignored.
    static void CheckFDSetSize();
    // Sets the descriptor's bit and raises count to descriptor + 1; a descriptor outside the set's capacity
    // is left out.
    static void addToFDSet(int descriptor, fd_set* set, int& count);

    // Where "Socket system was not initialized properly!" goes; shows nothing unless replaced.
    using MessageHook = void (*)(const char* message);
    static void SetMessageHook(MessageHook hook);
};
