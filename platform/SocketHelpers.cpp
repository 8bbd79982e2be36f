#include "platform/SocketHelpers.h"

#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "text/Local8Bit.h"
#include "text/MakeUString.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

void ShowNothing(const char*) {}

std::atomic<SocketHelpers::MessageHook> g_messageHook{&ShowNothing};

bool HostHasIPv6Interface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    unsigned count = 0;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6) ++count;
    freeifaddrs(list);
    return count != 0;
}

bool ReportIfNotInitialized() {
    if (OSSocketCapabilities::The().initializedProperly) return true;
    g_messageHook.load()("Socket system was not initialized properly!");
    return false;
}

}  // namespace

void OSSocketCapabilities::InitializeSocketSupport() {
    ipv4Available = true;
    ipv6Available = false;
    const int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        ipv6Available = HostHasIPv6Interface();
        close(probe);
    }
    combinedStack = ipv4Available && ipv6Available;
    initializedProperly = true;
}

OSSocketCapabilities& OSSocketCapabilities::The() {
    static OSSocketCapabilities capabilities = [] {
        OSSocketCapabilities c;
        c.InitializeSocketSupport();
        return c;
    }();
    return capabilities;
}

void SocketHelpers::InitializeSocketSupport(int, int, bool (*)(), bool) {
    OSSocketCapabilities::The().InitializeSocketSupport();
}

bool SocketHelpers::IsInitializedProperly() { return OSSocketCapabilities::The().initializedProperly; }

bool SocketHelpers::IsCombinedIPV6AndIPV4Stack() {
    if (!ReportIfNotInitialized()) return false;
    return OSSocketCapabilities::The().combinedStack;
}

bool SocketHelpers::IsProtocolFamilyAvailable(sa_family_t family, int, int) {
    if (!ReportIfNotInitialized()) return false;
    if (family == AF_INET) return OSSocketCapabilities::The().ipv4Available;
    if (family == AF_INET6) return OSSocketCapabilities::The().ipv6Available;
    return false;
}

AutoUString<UTF8> SocketHelpers::GetStartupFailureMessage() {
    if (IsInitializedProperly()) return AutoUString<UTF8>();
    return MakeUString(U8("Failed to initialize socket system"));
}

ResolveHostAddressesOrderingMode SocketHelpers::GetEnumResolveHostAddressesOrderingModeFromOptionString(
    const UStringRef<UTF8>& option) {
    if (option.IsEmpty()) return ResolveHostAddressesDefault;
    if (EqualIgnoringCase(option, U8("Ipv6ThenIpv4"))) return ResolveHostAddressesIpv6ThenIpv4;
    if (EqualIgnoringCase(option, U8("OnlyIpv4"))) return ResolveHostAddressesOnlyIpv4;
    return ResolveHostAddressesDefault;
}

int SocketHelpers::LastSocketError() { return errno; }

UStringRef<UTF8> SocketHelpers::LocalHostName() { return U8("localhost"); }

bool SocketHelpers::IsLocalAddress(const UStringRef<UTF8>& text) {
    return EqualIgnoringCase(text, U8("localhost")) || EqualIgnoringCase(text, U8("127.0.0.1")) ||
           EqualIgnoringCase(text, U8("::1"));
}

bool SocketHelpers::isLocalHostName(const UStringRef<UTF8>& text, bool askSystem) {
    if (EqualIgnoringCase(text, U8("localhost"))) return true;
    if (!askSystem) return false;
    char name[513];
    if (gethostname(name, 512) != 0) return false;
    name[512] = '\0';
    try {
        const AutoUString<UTF8> host = UnixPlatform::ToUTF8(
            UStringRef<Local8Bit>(name, name + std::strlen(name)));
        return !host.Ref().IsEmpty() && EqualIgnoringCase(text, host.Ref());
    } catch (const std::exception&) {
        return false;
    }
}

int SocketHelpers::createASocketForMe(sa_family_t family, TimeInterval timeout, int type, uint32_t protocol,
                                      bool useCombined) {
    if (!IsProtocolFamilyAvailable(family, type, static_cast<int>(protocol))) return -1;
    const bool combined = IsCombinedIPV6AndIPV4Stack() && useCombined;
    const int descriptor = socket(combined ? AF_INET6 : family, type | SOCK_CLOEXEC, static_cast<int>(protocol));
    if (descriptor < 0) return -1;
    if (timeout > TimeInterval(0)) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.Microseconds() / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(timeout.Microseconds() % 1000000);
        setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (combined) {
        const int off = 0;
        setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    return descriptor;
}

int SocketHelpers::CloseAnySocket(int descriptor) { return close(descriptor); }

void SocketHelpers::CheckFDSetSize() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur > FD_SETSIZE) {
        limit.rlim_cur = FD_SETSIZE;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void SocketHelpers::addToFDSet(int descriptor, fd_set* set, int& count) {
    if (descriptor < 0 || descriptor >= FD_SETSIZE) return;  // beyond the set: never written past its end
    FD_SET(descriptor, set);
    if (count < descriptor + 1) count = descriptor + 1;
}

void SocketHelpers::SetMessageHook(MessageHook hook) { g_messageHook.store(hook ? hook : &ShowNothing); }
