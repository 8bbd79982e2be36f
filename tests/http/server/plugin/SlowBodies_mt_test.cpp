// Request bodies that come slowly, on a real server on loopback: a body slower than the minimum rate loses its
// thread while its bytes keep coming, one moving at a sane rate is read whole however long it takes; a
// waiting thread sleeps until its socket, its deadline or the server's stop (its waits are counted). One address's
// share of a plug-in's threads: ThreadShare_mt_test.cpp.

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

}  // namespace
