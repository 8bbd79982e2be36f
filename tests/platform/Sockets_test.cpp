/*
 * Checks the socket layer against the host's own network stack, using loopback addresses only. It
 * covers the capability and naming helpers, address nodes and their lists, and the socket object
 * through creation, connecting, sending and shutdown. The far end of each exchange is a plain
 * system socket on a port picked by the kernel, so it does not depend on the code being tested.
 * The capabilities record is shared by the whole process; tests that need another stack layout
 * swap it for a scope and restore it on exit. IPv6 cases are skipped or narrowed on hosts that
 * lack it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/IPAddressText.h"
#include "platform/SocketHelpers.h"
#include "platform/SocketIPAddressNode.h"
#include "platform/SocketUnified.h"

namespace {

// The result points into s and owns nothing. Passing a temporary works only inside one full
// expression, as in the calls below, because the string lives until that expression ends.
UStringRef<UTF8> View(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(p, p + s.size());
}

IPAddressUnified Address(const char* text) { return TextToIPAddress(ConstData(text, std::strlen(text))); }

// Counts the entries of /proc/self/fd, so it is specific to Linux. The descriptor that opendir
// uses is counted too; it adds the same to each call, so only the difference between two counts
// means anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// A listening or bound socket of the test itself, on an ephemeral loopback port. A stream socket that is bound
// without listening holds its port, so connects to it are refused and no other socket can take the port.
class LoopbackPeer {
public:
    // A failure at any step up to listen leaves the descriptor at -1 instead of throwing, so tests
    // have to check Ok() before they use the port.
    LoopbackPeer(int family, int type, bool listening = true) : m_family(family) {
        m_fd = socket(family, type | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        UnifiedSockAddr address;
        // The zeroed port asks the kernel for any free port, which getsockname reads back below.
        std::memset(&address, 0, sizeof address);
        socklen_t length;
        if (family == AF_INET) {
            address.ipv4.sin_family = AF_INET;
            address.ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof address.ipv4;
        } else {
            const int on = 1;
            // Without this the IPv6 socket could also take IPv4 traffic, depending on the system's
            // default, and a test could pass over the wrong family.
            setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            address.ipv6.sin6_family = AF_INET6;
            address.ipv6.sin6_addr = in6addr_loopback;
            length = sizeof address.ipv6;
        }
        // Datagram sockets cannot listen, so they stop at bind, and so does a stream peer that is
        // meant to refuse connections.
        if (bind(m_fd, &address.generic, length) != 0 || (type == SOCK_STREAM && listening && listen(m_fd, 4) != 0)) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        getsockname(m_fd, &address.generic, &length);
        m_port = ntohs(family == AF_INET ? address.ipv4.sin_port : address.ipv6.sin6_port);
    }
    ~LoopbackPeer() { Close(); }
    // Setting the descriptor to -1 makes a second call harmless, so the destructor may follow an
    // explicit Close.
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    unsigned short Port() const { return m_port; }

    // Waits up to ms milliseconds and returns early once something arrives. For a listening socket
    // that is a connection waiting to be accepted.
    bool Readable(int ms) const {
        pollfd entry{m_fd, POLLIN, 0};
        return poll(&entry, 1, ms) == 1;
    }

private:
    int m_family;
    int m_fd = -1;
    unsigned short m_port = 0;
};

// Swaps the process-wide capabilities for a test and puts them back.
class CapabilitiesOverride {
public:
    // Copies the whole record before changing it. The combined stack needs both families, so its
    // flag is worked out again instead of being left at the host's value.
    CapabilitiesOverride(bool ipv6) : m_saved(OSSocketCapabilities::The()) {
        OSSocketCapabilities& c = OSSocketCapabilities::The();
        c.ipv6Available = ipv6;
        c.combinedStack = c.ipv4Available && ipv6;
    }
    // Runs also when a failed ASSERT leaves the test early, so an override does not reach later
    // tests.
    ~CapabilitiesOverride() { OSSocketCapabilities::The() = m_saved; }

private:
    OSSocketCapabilities m_saved;
};

// Lets the tests skip or shorten their IPv6 parts.
bool HostHasIPv6() { return SocketHelpers::IsProtocolFamilyAvailable(AF_INET6, SOCK_STREAM, 0); }

}  // namespace

TEST(SocketHelpers, CapabilitiesAndOptionTexts) {
    EXPECT_TRUE(SocketHelpers::IsInitializedProperly());
    EXPECT_TRUE(SocketHelpers::GetStartupFailureMessage().Ref().IsEmpty());
    EXPECT_TRUE(SocketHelpers::IsProtocolFamilyAvailable(AF_INET, SOCK_STREAM, 0));
    // Linux does have AF_UNIX sockets, but the helper answers false for this family.
    EXPECT_FALSE(SocketHelpers::IsProtocolFamilyAvailable(AF_UNIX, SOCK_STREAM, 0));
    EXPECT_EQ(SocketHelpers::IsCombinedIPV6AndIPV4Stack(), HostHasIPv6());

    // Matching ignores case but not spaces: " OnlyIpv4" with its leading blank falls back to the
    // default, as does the empty string.
    const struct {
        const char* option;
        ResolveHostAddressesOrderingMode mode;
    } options[] = {
        {"IPV6THENIPV4", ResolveHostAddressesIpv6ThenIpv4}, {"Ipv6ThenIpv4", ResolveHostAddressesIpv6ThenIpv4},
        {"onlyipv4", ResolveHostAddressesOnlyIpv4},         {"Ipv4ThenIpv6", ResolveHostAddressesDefault},
        {"", ResolveHostAddressesDefault},                  {" OnlyIpv4", ResolveHostAddressesDefault},
    };
    for (const auto& o : options)
        EXPECT_EQ(SocketHelpers::GetEnumResolveHostAddressesOrderingModeFromOptionString(View(o.option)), o.mode)
            << o.option;
}

TEST(SocketHelpers, LocalNames) {
    for (const char* local : {"localhost", "LOCALHOST", "127.0.0.1", "::1"})
        EXPECT_TRUE(SocketHelpers::IsLocalAddress(View(local))) << local;
    for (const char* other : {"127.0.0.2", "::2", "", "localhost.", "0:0:0:0:0:0:0:1"})
        EXPECT_FALSE(SocketHelpers::IsLocalAddress(View(other))) << other;

    EXPECT_TRUE(SocketHelpers::isLocalHostName(U8("LocalHost"), false));
    // gethostname need not terminate a name that it cuts short. The buffer is zeroed and one byte
    // longer than the size passed, so name always ends in a zero.
    char name[513] = {};
    ASSERT_EQ(gethostname(name, 512), 0);
    std::string upper(name);
    // toupper is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // With true the host's own name counts as well, whatever its case; with false it does not.
    EXPECT_TRUE(SocketHelpers::isLocalHostName(View(upper), true));
    EXPECT_FALSE(SocketHelpers::isLocalHostName(View(upper), false));
    // One extra character is enough to fail, so the whole name has to match and not just its
    // start.
    EXPECT_FALSE(SocketHelpers::isLocalHostName(View(std::string(name) + "x"), true));
    EXPECT_FALSE(SocketHelpers::isLocalHostName(U8(""), true));
    EXPECT_EQ(std::string(SocketHelpers::LocalHostName().begin(), SocketHelpers::LocalHostName().end()), "localhost");
}

TEST(SocketHelpers, CreatesConfiguredSockets) {
    // The 2500000 microseconds must reach the kernel split into 2 seconds and 500000 microseconds,
    // as checked below.
    const int fd = SocketHelpers::createASocketForMe(AF_INET, TimeInterval(2500000), SOCK_STREAM, IPPROTO_TCP, false);
    ASSERT_GE(fd, 0);
    // Close-on-exec keeps the socket from leaking into programs started by this process.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    timeval tv{};
    socklen_t size = sizeof tv;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size), 0);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
    int domain = 0;
    size = sizeof domain;
    // Asks the kernel for the real family instead of trusting the argument that was passed.
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size);
    EXPECT_EQ(domain, AF_INET);
    EXPECT_EQ(SocketHelpers::CloseAnySocket(fd), 0);

    if (SocketHelpers::IsCombinedIPV6AndIPV4Stack()) {
        // Asking for IPv4 with the last argument true gives an IPv6 socket that serves both
        // families, so the domain is AF_INET6 and IPV6_V6ONLY is off.
        const int dual = SocketHelpers::createASocketForMe(AF_INET, TimeInterval(0), SOCK_DGRAM, 0, true);
        ASSERT_GE(dual, 0);
        // getsockopt writes the length back, so it is set again before each call.
        size = sizeof domain;
        getsockopt(dual, SOL_SOCKET, SO_DOMAIN, &domain, &size);
        EXPECT_EQ(domain, AF_INET6);
        // Starts at 1 so that a failed getsockopt cannot look like the expected 0.
        int v6only = 1;
        size = sizeof v6only;
        getsockopt(dual, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size);
        EXPECT_EQ(v6only, 0);
        close(dual);
    }
    // An unsupported family gives -1 and not an exception.
    EXPECT_EQ(SocketHelpers::createASocketForMe(AF_UNIX, TimeInterval(0), SOCK_STREAM, 0, false), -1);
}

TEST(SocketHelpers, DescriptorSetsAndTheOpenFileLimit) {
    fd_set set;
    FD_ZERO(&set);
    int count = 0;
    // count is kept at one past the highest descriptor, which is what select takes as its first
    // argument: adding 7 makes it 8.
    SocketHelpers::addToFDSet(7, &set, count);
    EXPECT_TRUE(FD_ISSET(7, &set));
    EXPECT_EQ(count, 8);
    // A lower descriptor must not bring the count down, or select would stop watching 7.
    SocketHelpers::addToFDSet(3, &set, count);
    EXPECT_EQ(count, 8);
    // FD_SET past FD_SETSIZE would write outside the fd_set, so the helper must leave both the set
    // and the count alone.
    SocketHelpers::addToFDSet(FD_SETSIZE + 5, &set, count);  // beyond the set: left out
    EXPECT_EQ(count, 8);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit high = saved;
    // Raises the soft limit first, so that there is something to lower. It is held to the hard
    // limit, the most an ordinary process may set, and to 65536 at most.
    high.rlim_cur = saved.rlim_max < 65536 ? saved.rlim_max : 65536;
    if (high.rlim_cur <= 1024) GTEST_SKIP() << "the hard open-file limit is too low to test lowering it";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &high), 0);
    // Brings the soft limit down to 1024, the size of an fd_set on Linux, so that new descriptors
    // still fit in one.
    SocketHelpers::CheckFDSetSize();
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 1024u);
    // A limit already below 1024 has to stay as it is: the helper lowers and does not raise.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    SocketHelpers::CheckFDSetSize();
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, 256u);
    // The test's own edits touch only the soft value, so the saved limits can be put back without
    // special rights.
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(SocketIPAddressNode, MappingForTheCombinedStack) {
    {
        CapabilitiesOverride combined(true);
        // The third argument asks for mapping into IPv6. It takes effect here because the combined
        // stack is on; the same call in the next block gives a plain IPv4 node.
        const SocketIPAddressNode node(IPAddressUnified(192, 0, 2, 1), 8080, true);
        EXPECT_EQ(node.Family(), AF_INET6);
        EXPECT_EQ(node.AddressLength(), sizeof(sockaddr_in6));
        EXPECT_TRUE(node.IsMapped());
        EXPECT_TRUE(node.IsNumeric());
        EXPECT_EQ(node.Port(), 8080);
        EXPECT_EQ(node.IPv4Shadow().sin_family, AF_INET);
        EXPECT_EQ(ntohs(node.IPv4Shadow().sin_port), 8080);
        EXPECT_EQ(ntohl(node.IPv4Shadow().sin_addr.s_addr), 0xC0000201u);
        // With true a mapped node comes back as the original IPv4 address; with false it stays in
        // its ::ffff: form.
        EXPECT_EQ(IPAddressUnified(node, true), IPAddressUnified(192, 0, 2, 1));
        EXPECT_EQ(IPAddressUnified(node, false), Address("::ffff:192.0.2.1"));
    }
    {
        CapabilitiesOverride ipv4Only(false);
        const SocketIPAddressNode node(IPAddressUnified(192, 0, 2, 1), 8080, true);
        EXPECT_EQ(node.Family(), AF_INET);
        EXPECT_EQ(node.AddressLength(), sizeof(sockaddr_in));
        EXPECT_FALSE(node.IsMapped());
    }
    // Mapping is asked for, but the address is IPv6 already, so only the zone number has to be
    // carried: %3 ends up in sin6_scope_id and survives the way back.
    const SocketIPAddressNode zoned(Address("fe80::1%3"), 53, true);
    EXPECT_EQ(zoned.Family(), AF_INET6);
    EXPECT_EQ(zoned.Address().ipv6.sin6_scope_id, 3u);
    EXPECT_EQ(IPAddressUnified(zoned, true), Address("fe80::1%3"));
    // An address written in mapped form counts as mapped even though the argument is false.
    const SocketIPAddressNode mappedValue(Address("::ffff:10.0.0.1"), 1, false);
    EXPECT_TRUE(mappedValue.IsMapped());
    EXPECT_EQ(IPAddressUnified(mappedValue, true), IPAddressUnified(10, 0, 0, 1));
    const SocketIPAddressNode copy(mappedValue);
    EXPECT_EQ(IPAddressUnified(copy, false), Address("::ffff:10.0.0.1"));
    // A copied node stands alone and belongs to no list.
    EXPECT_EQ(copy.InList(), nullptr);
}

TEST(SocketIPAddressNode, ListsAndFamilies) {
    CapabilitiesOverride combined(true);
    SocketIPAddressList list;
    // AddNew returns how many nodes it added, so the default-constructed address further down,
    // which is refused, gives 0.
    EXPECT_EQ(list.AddNew(IPAddressUnified(10, 0, 0, 1), 80, false), 1);
    EXPECT_EQ(list.AddNew(IPAddressUnified(10, 0, 0, 2), 80, true), 1);  // mapped
    EXPECT_EQ(list.AddNew(Address("2001:db8::1"), 80, false), 1);
    EXPECT_EQ(list.AddNew(IPAddressUnified(), 80, false), 0);
    EXPECT_EQ(list.Count(), 3u);
    const SocketIPAddressNode* first = list.FirstNode();
    // The list now holds IPv4, mapped IPv4 and real IPv6. With false the socket family decides, so
    // the second node already differs. With true a mapped node counts as IPv4, and the search goes
    // on to the third.
    EXPECT_EQ(first->NextOfDifferentFamily(false), first->Next());  // the mapped node is IPv6
    EXPECT_EQ(first->NextOfDifferentFamily(true), first->Next()->Next());
    EXPECT_EQ(static_cast<const SocketIPAddressNode*>(first->Next()->Next())->NextOfDifferentFamily(false), nullptr);

    addrinfo hints{};
    // A numeric host needs no name lookup, so the test does not depend on a resolver. The stream
    // type keeps getaddrinfo from returning one entry for each socket type.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, &hints, &results), 0);
    EXPECT_EQ(list.AddNew(results, 443, false), 1);
    // The results are freed before the new node is read, so the list must have copied the address.
    freeaddrinfo(results);
    const auto* resolved = static_cast<const SocketIPAddressNode*>(list.Last());
    EXPECT_EQ(resolved->Family(), AF_INET);
    // The port comes from the argument; getaddrinfo was given no service.
    EXPECT_EQ(resolved->Port(), 443);
    EXPECT_TRUE(resolved->IsNumeric());
    addrinfo unix{};
    unix.ai_family = AF_UNIX;
    // Entries of a family that is not IP are passed over without an error.
    EXPECT_EQ(list.AddNew(&unix, 1, false), 0);
}

TEST(SocketUnified, BuilderDefaults) {
    // Without Create() the object holds no descriptor and reports EBADF. It is still valid, and a
    // later ConnectSocket can open one.
    const auto socket = SocketBuilder().Finish();
    EXPECT_FALSE(socket->HasDescriptor());
    EXPECT_EQ(socket->LastError(), EBADF);
    EXPECT_EQ(socket->Timeout(), TimeInterval(30000000));
    EXPECT_EQ(socket->Type(), SOCK_STREAM);
    EXPECT_EQ(socket->Address().Family(), AF_INET);
    const char byte = 'x';
    // Sending does not open a descriptor by itself: it returns -1.
    EXPECT_EQ(socket->DoSendTo(&byte, 1, 0, socket->Address()), -1);
    EXPECT_EQ(socket->LastError(), EBADF);
    EXPECT_FALSE(socket->SetBroadcast(true));
}

TEST(SocketUnified, WithoutIPv6NoCombinedStackIsUsed) {
    // The override makes the builder treat the host as IPv4 only, even where the kernel supports
    // IPv6.
    CapabilitiesOverride ipv4Only(false);
    const auto v6 = SocketBuilder().IPv6().Create().Finish();
    EXPECT_FALSE(v6->HasDescriptor());
    EXPECT_NE(v6->LastError(), 0);
    const auto v4 = SocketBuilder().Datagram().Create().Finish();
    ASSERT_TRUE(v4->HasDescriptor());
    // By default the builder goes for the combined stack; with the capability off it has to fall
    // back to a plain AF_INET socket.
    EXPECT_FALSE(v4->UsingCombinedStack());
    EXPECT_EQ(v4->Family(), AF_INET);
}

TEST(SocketUnified, TCPConnectAndAcceptOnLoopback) {
    LoopbackPeer listener(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(listener.Ok());
    // Create() is left out on purpose of the scenario: ConnectSocket has to open the descriptor
    // itself.
    const auto socket = SocketBuilder().Stream().Timeout(TimeInterval(5000000)).Finish();
    ASSERT_TRUE(socket->ConnectSocket(SocketIPAddressNode(IPAddressUnified(127, 0, 0, 1), listener.Port(), false)));
    EXPECT_TRUE(socket->IsConnected());
    EXPECT_EQ(socket->LastError(), 0);
    // On a host with both families the IPv4 target is reached through an IPv6 socket, although the
    // node passed in was not mapped.
    EXPECT_EQ(socket->UsingCombinedStack(), SocketHelpers::IsCombinedIPV6AndIPV4Stack());
    // Does not block: the connect has returned, so the connection is already waiting in the
    // listener's queue.
    const int accepted = accept(listener.Fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(send(socket->Descriptor(), "ping", 4, 0), 4);
    char buffer[8] = {};
    EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    socket->ShutdownSocket(SocketUnified::CloseGracefully, false);
    EXPECT_FALSE(socket->HasDescriptor());
    EXPECT_FALSE(socket->IsConnected());
    // A result of 0 means an orderly end of stream; a reset connection would give -1 instead.
    EXPECT_EQ(recv(accepted, buffer, sizeof buffer, 0), 0);  // the peer sees the close
    close(accepted);
}

TEST(SocketUnified, ARefusedConnectLeavesNoDescriptorAndTheNextOneReopens) {
    LoopbackPeer refusing(AF_INET, SOCK_STREAM, false);  // bound, not listening: refused, and ours alone
    ASSERT_TRUE(refusing.Ok());
    const unsigned short refusedPort = refusing.Port();

    // Counted after the peer is open and before the socket is created, so an equal count later
    // proves that the failed connect closed its descriptor.
    const int before = OpenDescriptors();
    const auto socket = SocketBuilder().Stream().Timeout(TimeInterval(5000000)).Create().Finish();
    ASSERT_TRUE(socket->HasDescriptor());
    EXPECT_FALSE(socket->ConnectSocket(SocketIPAddressNode(IPAddressUnified(127, 0, 0, 1), refusedPort, false)));
    EXPECT_FALSE(socket->HasDescriptor());
    EXPECT_FALSE(socket->IsConnected());
    EXPECT_EQ(socket->LastError(), ECONNREFUSED);
    EXPECT_EQ(OpenDescriptors(), before);

    // Opened only after the comparison above, since it adds a descriptor of its own.
    LoopbackPeer listener(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(listener.Ok());
    // The same object is used again: a refused connect drops the descriptor but does not shut the
    // object down for good.
    EXPECT_TRUE(socket->ConnectSocket(SocketIPAddressNode(IPAddressUnified(127, 0, 0, 1), listener.Port(), false)));
    EXPECT_TRUE(socket->HasDescriptor());
    EXPECT_TRUE(listener.Readable(30000));
}

TEST(SocketUnified, UDPDatagramsAreDelivered) {
    LoopbackPeer receiver(AF_INET, SOCK_DGRAM);
    ASSERT_TRUE(receiver.Ok());
    const auto socket = SocketBuilder().Datagram().Create().Finish();
    ASSERT_TRUE(socket->HasDescriptor());
    EXPECT_TRUE(socket->SetBroadcast(true));
    EXPECT_TRUE(socket->IsBroadcast());
    // Mapping is requested so that the node fits a combined-stack socket; on an IPv4-only host it
    // stays plain.
    const SocketIPAddressNode target(IPAddressUnified(127, 0, 0, 1), receiver.Port(), true);
    // The explicit length of 9 keeps the zero bytes, where a plain C string would end at the
    // first. DONE is a separate literal because D is a hex digit and would otherwise join the \x07
    // escape.
    const std::string datagram = std::string("KIV13\0\0\0\x07", 9) + "DONE";
    EXPECT_EQ(socket->DoSendTo(datagram.data(), static_cast<int>(datagram.size()), 0, target),
              static_cast<int>(datagram.size()));
    EXPECT_EQ(socket->LastError(), 0);
    ASSERT_TRUE(receiver.Readable(30000));
    char buffer[64];
    const ssize_t got = recv(receiver.Fd(), buffer, sizeof buffer, 0);
    // A failed recv gives -1, which is turned into length 0 before it can become a huge unsigned
    // size.
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), datagram);
    // The same through a plain IPv4 node.
    EXPECT_EQ(socket->DoSendTo("x", 1, 0, SocketIPAddressNode(IPAddressUnified(127, 0, 0, 1), receiver.Port(), false)), 1);
    // On the combined stack the socket is IPv6, yet a datagram sent to an unmapped IPv4 node still
    // has to arrive.
    ASSERT_TRUE(receiver.Readable(30000));
    EXPECT_EQ(recv(receiver.Fd(), buffer, sizeof buffer, 0), 1);
}

TEST(SocketUnified, IPv6Loopback) {
    if (!HostHasIPv6()) GTEST_SKIP() << "no IPv6 on this host";
    LoopbackPeer listener(AF_INET6, SOCK_STREAM);
    // A kernel can support IPv6 without having ::1 configured, so a failed bind skips the test
    // instead of failing it.
    if (!listener.Ok()) GTEST_SKIP() << "cannot bind ::1";
    // With the combined stack off this is a purely IPv6 socket, which matches a listener that
    // takes only IPv6.
    const auto socket = SocketBuilder().IPv6().UseCombinedStack(false).Finish();
    ASSERT_TRUE(socket->ConnectSocket(SocketIPAddressNode(Address("::1"), listener.Port(), false)));
    EXPECT_EQ(socket->Family(), AF_INET6);
    const int accepted = accept(listener.Fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    close(accepted);

    LoopbackPeer receiver(AF_INET6, SOCK_DGRAM);
    ASSERT_TRUE(receiver.Ok());
    const auto udp = SocketBuilder().IPv6().Datagram().Create().Finish();
    ASSERT_TRUE(udp->HasDescriptor());
    // This socket keeps the default stack choice, so a real IPv6 target is tried without turning
    // the combined stack off.
    EXPECT_EQ(udp->DoSendTo("v6", 2, 0, SocketIPAddressNode(Address("::1"), receiver.Port(), false)), 2);
    ASSERT_TRUE(receiver.Readable(30000));
    char buffer[8];
    EXPECT_EQ(recv(receiver.Fd(), buffer, sizeof buffer, 0), 2);
}

TEST(SocketUnified, FamilyChangesAndShutdownForGood) {
    LoopbackPeer listener(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(listener.Ok());
    // The combined stack is turned off so that the socket starts as AF_INET and the first reopen
    // asks for the family it already has.
    const auto socket = SocketBuilder().UseCombinedStack(false).Create().Finish();
    ASSERT_TRUE(socket->HasDescriptor());
    const int first = socket->Descriptor();
    EXPECT_TRUE(socket->ReopenSocketWithNewFamily(AF_INET));
    EXPECT_EQ(socket->Descriptor(), first);  // same family: kept
    if (HostHasIPv6()) {
        EXPECT_TRUE(socket->ReopenSocketWithNewFamily(AF_INET6));
        EXPECT_EQ(socket->Family(), AF_INET6);
    }
    // The second argument makes the shutdown final. With false, as in the TCP test, only the
    // descriptor is closed.
    socket->ShutdownSocket(SocketUnified::CloseAtOnce, true);
    EXPECT_TRUE(socket->IsShutDownForGood());
    EXPECT_FALSE(socket->ReopenSocketWithNewFamily(AF_INET));
    // The listener is still accepting, so the failure comes from the object's own state and not
    // from the network.
    EXPECT_FALSE(socket->ConnectSocket(SocketIPAddressNode(IPAddressUnified(127, 0, 0, 1), listener.Port(), false)));
    EXPECT_FALSE(socket->HasDescriptor());
}
