// Request bodies that come slowly, on a real server on loopback: a body slower than the minimum rate loses its
// thread while its bytes keep coming, one moving at a sane rate is read whole however long it takes; a
// waiting thread sleeps until its socket, its deadline or the server's stop (its waits are counted); one client
// address holds no more than its share of a plug-in's threads, and past it that address alone is refused.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"

using namespace plugintest;

namespace {

using Clock = std::chrono::steady_clock;

// A socket bound to 127.0.0.{host}, for Client to connect.
int SocketFrom(uint8_t host)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | host);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
    return s;
}

IPAddressUnified Loopback(uint8_t host) { return IPAddressUnified(127, 0, 0, host); }

// Whether the peer has closed the connection (an end or an error to read, now); what it sent is dropped.
bool PeerClosed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class SlowBodiesTest : public ::testing::Test {
protected:
    FunctionPlugIn* Add(const char* name, FunctionPlugIn::Body body, uint32_t limit = 250)
    {
        auto* plugIn = new FunctionPlugIn(name, std::move(body), limit);
        registry.Register(plugIn);
        return plugIn;
    }
    void Start(HTTPServerConfiguration configuration)
    {
        server = std::make_unique<RunningServer>(configuration, registry);
    }
    HTTPServerConfiguration Configuration() const { return TestConfiguration(root.Path()); }

    KivRootScope kivRoot;
    LoggingOn logging;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;  // outlives the server
    std::unique_ptr<RunningServer> server;
};

TEST(ThreadsPerAddress, AShareOfTheLimitRoundedUpNeverBelowTheFloorAndOffAtZeroOrAHundred)
{
    const struct {
        uint32_t limit, percent, expected;
    } cases[] = {
        {250, 25, 63}, {250, 10, 25}, {40, 25, 10}, {20, 25, 8}, {3, 25, 8},
        {250, 0, 250}, {250, 100, 250}, {250, 150, 250}, {1, 50, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTTPPlugIn::ThreadsPerAddress(c.limit, c.percent), c.expected)
            << c.limit << " at " << c.percent << "%";
}

// Two bodies side by side: one a byte every 50 ms (20 bytes a second, a fiftieth of the minimum), one in bursts
// well above the minimum with pauses between them. The slow one is cut once it has used the allowance its
// bytes did not earn back; the other is read whole though it takes most of that allowance's time.
TEST_F(SlowBodiesTest, ABodyBelowTheMinimumRateIsCutWhileABodyAtASaneRateIsReadWhole)
{
    Add("echo", [](HTTPPlugInInterface& c) {
        const std::string body = ReadBody(c);
        Answer(c, "n=" + std::to_string(body.size()));
    });
    HTTPServerConfiguration configuration = Configuration();
    configuration.ReadTimeOut = TimeInterval(5 * 1000000LL);
    configuration.MinBodyBytesPerSecond = 1000;
    Start(configuration);

    // Each burst earns two seconds; it comes every 200 ms.
    const std::size_t bursts = 20, burst = 2000;
    Client honest(server->Port());
    honest.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(bursts * burst) + "\r\n\r\n");
    Client slow(server->Port());
    slow.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n");

    const auto end = Clock::now() + std::chrono::milliseconds(cPatienceMs);
    std::size_t sentBursts = 0, slowBytes = 0;
    bool slowClosed = false;
    auto nextBurst = Clock::now();
    while ((sentBursts < bursts || !slowClosed) && Clock::now() < end) {
        if (sentBursts < bursts && Clock::now() >= nextBurst) {
            honest.Send(std::string(burst, 'h'));
            ++sentBursts;
            nextBurst = Clock::now() + std::chrono::milliseconds(200);
        }
        if (!slowClosed) {
            slowClosed = PeerClosed(slow.Descriptor());
            if (!slowClosed && slowBytes < 100000) {
                slow.Send("s");
                ++slowBytes;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(slowClosed) << "a body of " << slowBytes << " bytes at 20 bytes a second still holds its thread";
    EXPECT_LT(slowBytes, 100000u);
    EXPECT_EQ(Body(honest.ReadResponse()), "n=" + std::to_string(bursts * burst));
    EXPECT_TRUE(
        logs.logger.WaitFor("C: Uncaught exception in plugin echo with client 127.0.0.1: HTTPPlugInTimeoutException"));
}

// A client that stops in the middle of its body for a second: the thread slept in a handful of waits, not in
// a hundred steps of 10 ms.
TEST_F(SlowBodiesTest, AThreadWaitingForItsBodySleepsUntilTheBytesCome)
{
    std::atomic<uint64_t> waits{~uint64_t(0)};
    Add("echo", [&](HTTPPlugInInterface& c) {
        const std::string body = ReadBody(c);
        waits = c.SocketWaitCount();
        Answer(c, body);
    });
    Start(Configuration());
    Client client(server->Port());
    client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nfirst");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    client.Send("-last");
    EXPECT_EQ(Body(client.ReadResponse()), "first-last");
    EXPECT_LE(waits.load(), 4u);
}

// No time-out and no minimum rate: a silent body would hold its thread for ever. The server's stop ends the
// wait at once, from the one wait the thread was in.
TEST_F(SlowBodiesTest, TheServersStopEndsAWaitThatHasNoDeadline)
{
    std::atomic<bool> reading{false};
    std::atomic<uint64_t> waits{~uint64_t(0)};
    Add("silent", [&](HTTPPlugInInterface& c) {
        c.SetPluginTimeout(TimeInterval(0));
        reading = true;
        try {
            ReadBody(c);
        } catch (const HTTPPlugInAbortException&) {
            waits = c.SocketWaitCount();
            throw;
        }
    });
    HTTPServerConfiguration configuration = Configuration();
    configuration.MinBodyBytesPerSecond = 0;
    Start(configuration);
    Client client(server->Port());
    client.Send("POST /silent HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nonly ten b");
    ASSERT_TRUE(Eventually([&] { return reading.load(); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server->Stop();
    EXPECT_TRUE(logs.logger.WaitFor("D: HTTPPlugInAbortException in plugin silent with client 127.0.0.1"));
    EXPECT_LE(waits.load(), 2u);
    EXPECT_TRUE(client.Closes());
}

// A plug-in of 40 threads, a share of 25%: 127.0.0.2 holds 10 waiting bodies, its 11th and 12th requests are
// refused, while 127.0.0.3 is served as if .2 were not there; once .2's bodies come, .2 is served again.
TEST_F(SlowBodiesTest, OneAddressHoldsItsShareOfAPlugInsThreadsAndOnlyItIsRefusedPastIt)
{
    FunctionPlugIn* plugIn = Add("hold", [](HTTPPlugInInterface& c) { Answer(c, "got " + ReadBody(c)); }, 40);
    HTTPServerConfiguration configuration = Configuration();
    configuration.MaxThreadSharePerAddress = 25;
    Start(configuration);
    const std::string head = "POST /hold HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";

    std::vector<std::unique_ptr<Client>> held;
    for (uint32_t i = 0; i < 10; ++i) {
        held.push_back(std::make_unique<Client>(server->Port(), SocketFrom(2)));
        held.back()->Send(head);
        ASSERT_TRUE(Eventually([&] { return plugIn->RunningThreadCount(Loopback(2)) == i + 1; })) << i;
    }
    for (int i = 0; i < 2; ++i) {
        Client refused(server->Port(), SocketFrom(2));
        refused.Send(head);
        const std::string answer = refused.ReadResponse();
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable") << answer;
        EXPECT_EQ(Body(answer), "Server too busy");
        // Its body was never read: what follows on the connection is no request of its own.
        refused.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(refused.ReadResponse(), "");
        EXPECT_TRUE(refused.Closes());
    }
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The client 127.0.0.2 holds 10 of the 40 HTTP threads of "
                                "the internal 'hold' service, its share. "),
              1u);

    // Another address is not refused: its own share is free whatever .2 holds.
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 10; ++i) {
        others.push_back(std::make_unique<Client>(server->Port(), SocketFrom(3)));
        others.back()->Send(head + "other");
    }
    std::size_t othersAnswered = 0;
    for (auto& other : others) othersAnswered += Body(other->ReadResponse()) == "got other";
    EXPECT_EQ(othersAnswered, others.size());
    EXPECT_EQ(plugIn->RunningThreadCount(Loopback(2)), 10u);

    std::size_t heldAnswered = 0;
    for (auto& client : held) client->Send("bytes");
    for (auto& client : held) heldAnswered += Body(client->ReadResponse()) == "got bytes";
    EXPECT_EQ(heldAnswered, held.size());
    ASSERT_TRUE(Eventually([&] { return plugIn->RunningThreadCount(Loopback(2)) == 0; }));
    Client again(server->Port(), SocketFrom(2));
    again.Send(head + "again");
    EXPECT_EQ(Body(again.ReadResponse()), "got again");
}

}  // namespace
