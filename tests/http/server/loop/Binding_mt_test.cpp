// Binding addresses and the listening sockets: the BindAddressList cases with their critical lines, a busy
// port retried, and the stop event ending the retry wait at once.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../ServerFixture.h"
#include "core/IPAddressText.h"
#include "http/server/HTTPText.h"
#include "platform/SocketHelpers.h"

namespace {

HTTPServerConfiguration WithList(const char* list)
{
    HTTPServerConfiguration c;
    c.SetDefaults();
    c.BindAddressList = CopiedUString<UTF8>(HTTPText::Ref(list));
    c.PortNumber = 0;
    return c;
}

TEST(BindAddresses, BadBlankLinkLocalAndDuplicatePiecesAreSkippedWithTheirLines)
{
    RecordingLogger log;
    const auto addresses = ParseBindAddresses(WithList("10.1.2.3; ;fe80::1;10.1.2.3;nonsense"), log);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(HTTPText::AddressText(addresses[0]), "10.1.2.3");
    const std::vector<std::string> expected = {
        "C: Illegal binding-address specification: ",
        "C: Illegal binding-address specification: fe80::1 is a link-local IPV6 address and thus requires a zone "
        "index.",
        "C: Ignoring duplicate address: 10.1.2.3",
        "C: Illegal binding-address specification: nonsense",
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(BindAddresses, EmptyListIsTheUnspecifiedAddress)
{
    RecordingLogger log;
    const auto addresses = ParseBindAddresses(WithList(""), log);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_TRUE(addresses[0].isAnyAddress());
    EXPECT_EQ(addresses[0].isIPV6(), SocketHelpers::IsCombinedIPV6AndIPV4Stack());
    EXPECT_TRUE(log.Lines().empty());
}

TEST(BindAddresses, UnspecifiedAddressServesIPv4Clients)
{
    LoggerScope scope;
    HTTPServerConfiguration c = WithList("");
    UnixPlatform::Event stop;
    ServerSocketVector sockets;
    ASSERT_TRUE(TryBindWithRetry(c, stop, &sockets));
    ASSERT_EQ(sockets.size(), 1u);
    const uint16_t port = LocalPort(sockets[0]->Descriptor());
    Client client(port);  // IPv4 loopback
    // The listener does not block: accept once the connection is in its queue.
    pollfd queued{sockets[0]->Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, cPatienceMs), 1);
    ConnectedSocket accepted = sockets[0]->Accept(nullptr);
    EXPECT_EQ(HTTPText::AddressText(accepted.GetClientIPAddress()), "127.0.0.1");  // unmapped to IPv4
    // Bound at the first attempt: nothing to say about retries.
    for (const auto& line : scope.logger.Lines()) EXPECT_EQ(line.find("attempts"), std::string::npos) << line;
}

TEST(BindAddresses, StopEventEndsTheRetryWaitAtOnce)
{
    LoggerScope scope;
    // Hold a port with a listener that does not share it.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    HTTPServerConfiguration c = WithList("127.0.0.1");
    c.PortNumber = LocalPort(holder);

    UnixPlatform::Event stop;
    ServerSocketVector sockets;
    const std::string retryLine = "C: Unable to start http server: socket may already be in use on port " +
                                  std::to_string(c.PortNumber) + ",  next retry in 30 seconds";
    std::thread stopper([&] {
        while (!scope.logger.Has(retryLine)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.SetEvent();
    });
    // The real 30-second wait: the stop event must end it at once. Had the wait run out, the bind would have
    // been tried again (a second "Opening" line); the bound on the time, far above the milliseconds it takes,
    // is there for a wait that ended late on its own.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TryBindWithRetry(c, stop, &sockets));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(sockets.empty());
    EXPECT_EQ(scope.logger.Count("D: Opening socket with IP address: 127.0.0.1"), 1u);
    const auto lines = scope.logger.Lines();
    std::size_t cannot = 0;
    for (const auto& l : lines) cannot += l.rfind("C: Can't listen on address [127.0.0.1]: ", 0) == 0;
    EXPECT_EQ(cannot, 1u);
    ::close(holder);
}

TEST(BindAddresses, BusyPortIsRetriedAndTakenOnceFree)
{
    LoggerScope scope;
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    HTTPServerConfiguration c = WithList("127.0.0.1");
    c.PortNumber = LocalPort(holder);
    UnixPlatform::Event stop;
    ServerSocketVector sockets;
    const TimeInterval saved = g_bindRetryInterval;
    g_bindRetryInterval = TimeInterval(20000);
    std::thread releaser([&] {
        while (!scope.logger.Has("C: Unable to start http server: socket may already be in use on port " +
                                 std::to_string(c.PortNumber) + ",  next retry in 30 seconds"))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(holder);
    });
    EXPECT_TRUE(TryBindWithRetry(c, stop, &sockets));
    releaser.join();
    g_bindRetryInterval = saved;
    EXPECT_EQ(sockets.size(), 1u);
    const std::size_t attempts = scope.logger.Count("D: Opening socket with IP address: 127.0.0.1");
    EXPECT_GE(attempts, 2u);
    // The last line is no longer the failure: the success is said, with the rounds it took.
    EXPECT_EQ(scope.logger.Count("C: HTTP server listening on port " + std::to_string(c.PortNumber) +
                                 " (127.0.0.1) after " + std::to_string(attempts) + " attempts"),
              1u);
}

// The accept wrapper: the peer's address and its length come back, the new descriptor is closed at exec (and
// blocking unless asked), nothing waiting throws SocketError EAGAIN in the stated form and is a plain false in
// the draining one; the listener's Accept and TryAccept give non-blocking, close-on-exec connections.
TEST(SocketAccept, AddressLengthCloseOnExecAndNothingWaiting)
{
    AutoSOCKET listener = Sockets::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Sockets::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound);
    Sockets::listen(listener.Get(), 8);
    Sockets::SetNonBlocking(listener.Get());
    const uint16_t port = LocalPort(listener.Get());

    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    try {
        Sockets::accept(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length);
        FAIL() << "accepted with nothing waiting";
    } catch (const SocketError& e) {
        EXPECT_TRUE(e.Error() == EAGAIN || e.Error() == EWOULDBLOCK) << e.Error();
    }
    AutoSOCKET none;
    EXPECT_FALSE(Sockets::accept(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length, 0, none));
    EXPECT_EQ(none.Get(), -1);

    Client first(port);
    pollfd queued{listener.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, cPatienceMs), 1);
    length = sizeof peer;
    AutoSOCKET accepted = Sockets::accept(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_NE(accepted.Get(), -1);
    ASSERT_EQ(length, sizeof(sockaddr_in));
    const auto& from = reinterpret_cast<const sockaddr_in&>(peer);
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(from.sin_port), LocalPort(first.Descriptor()));
    EXPECT_NE(::fcntl(accepted.Get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(accepted.Get(), F_GETFL) & O_NONBLOCK, 0);

    Client second(port);
    ASSERT_EQ(::poll(&queued, 1, cPatienceMs), 1);
    length = sizeof peer;
    AutoSOCKET drained;
    ASSERT_TRUE(Sockets::accept(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK, drained));
    EXPECT_NE(::fcntl(drained.Get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(drained.Get(), F_GETFL) & O_NONBLOCK, 0);

    // The listener's two roads.
    LoggerScope scope;
    HTTPServerConfiguration c = WithList("127.0.0.1");
    UnixPlatform::Event stop;
    ServerSocketVector sockets;
    ASSERT_TRUE(TryBindWithRetry(c, stop, &sockets));
    const uint16_t serverPort = LocalPort(sockets[0]->Descriptor());
    ConnectedSocket nothing;
    EXPECT_FALSE(sockets[0]->TryAccept(nullptr, nothing));
    Client third(serverPort), fourth(serverPort);
    pollfd waiting{sockets[0]->Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, cPatienceMs), 1);
    ConnectedSocket viaAccept = sockets[0]->Accept(nullptr);
    ConnectedSocket viaTry;
    ASSERT_TRUE(Eventually([&] { return sockets[0]->TryAccept(nullptr, viaTry); }));
    for (const ConnectedSocket* s : {&viaAccept, &viaTry}) {
        EXPECT_NE(::fcntl(s->Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(::fcntl(s->Descriptor(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_EQ(HTTPText::AddressText(s->GetClientIPAddress()), "127.0.0.1");
    }
}

TEST(SocketSetTest, OneEntryPerDescriptorAndEmptySetSleeps)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SocketSet set;
    set.AddReadSocket(pair[0]);
    set.AddWriteSocket(pair[0]);
    set.AddReadSocket(-1);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    set.Select(TimeInterval(10000));
    EXPECT_TRUE(set.ReadyForRead(pair[0]));
    EXPECT_TRUE(set.ReadyForWrite(pair[0]));
    EXPECT_FALSE(set.ReadyForRead(pair[1]));
    EXPECT_FALSE(set.ReadyForRead(-1));

    // Below a millisecond an empty set does not sleep; taken as milliseconds the 999 would be a second. The
    // quickest of a few tries counts, so that a thread put aside for a while on a busy machine does not.
    SocketSet empty;
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        empty.Select(TimeInterval(999));
        quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(quickest, std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    empty.Select(TimeInterval(10000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(SocketErrors, ErrorNumbersMapToTheirClasses)
{
    EXPECT_THROW(Sockets::ThrowSocketError(EINTR), SocketBusyError);
    EXPECT_THROW(Sockets::ThrowSocketError(EINPROGRESS), SocketBusyError);
    EXPECT_THROW(Sockets::ThrowSocketError(EADDRINUSE), SocketAddrInUse);
    EXPECT_THROW(Sockets::ThrowSocketError(EMFILE), SocketFileLimit);
    try {
        Sockets::ThrowSocketError(EAGAIN);
        FAIL();
    } catch (const SocketError& e) {
        EXPECT_EQ(e.Error(), EAGAIN);
        EXPECT_EQ(std::string(e.what()).rfind("Socket Error: ", 0), 0u);
    }
}

}  // namespace
