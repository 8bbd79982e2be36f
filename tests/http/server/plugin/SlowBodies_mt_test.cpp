// Request bodies that come slowly, on a real server on loopback. A body still coming is read by the loop, not by a
// thread: it takes no thread and no share of one while it trickles in, its plug-in reads it whole through the
// channel (from memory, or from a spool file past the memory part, which goes with the request); one below the
// minimum rate in any window after the grace is cut however much it sent before, one moving at a sane rate is
// read whole however long it takes; the server's stop ends the bodies it holds. A body the spool has no room
// for is read by its thread as before: the thread sleeps until its socket, its deadline or the server's stop.
// One address's share of a plug-in's threads: ThreadShare_mt_test.cpp.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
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
#include "http/server/loop/CollectedBody.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"
#include "support/LoopbackSockets.h"
#include "platform/BuiltInLocation.h"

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
    const BodyCollector& Bodies() { return server->Server().Bodies(); }

    KivRootScope kivRoot;
    LoggingOn logging;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;  // outlives the server
    std::unique_ptr<RunningServer> server;
};

// Two bodies side by side: one a byte every 50 ms (20 bytes a second, a fiftieth of the minimum), one in bursts
// well above the minimum with pauses between them. The slow one is cut once its grace is over, without its
// plug-in ever running; the other is read whole though it takes most of that grace.
TEST_F(SlowBodiesTest, ABodyBelowTheMinimumRateIsCutWhileABodyAtASaneRateIsReadWhole)
{
    std::atomic<int> runs{0};
    Add("echo", [&](HTTPPlugInInterface& c) {
        ++runs;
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
    EXPECT_TRUE(slowClosed) << "a body of " << slowBytes << " bytes at 20 bytes a second is still held";
    EXPECT_LT(slowBytes, 100000u);
    EXPECT_EQ(Body(honest.ReadResponse()), "n=" + std::to_string(bursts * burst));
    EXPECT_TRUE(logs.logger.WaitFor("D: The request body from 127.0.0.1 came slower than the minimum rate of 1000 "
                                    "bytes a second: connection closed"));
    EXPECT_EQ(Bodies().CutCount(), 1u);
    EXPECT_EQ(runs.load(), 1);
}

// The rate is a rate, not a budget: a body that sends 200,000 bytes at once (at an average since its start it
// would have earned 200 s) and then a byte every 100 ms is cut within a few windows of its stall, whether the
// loop collects it or (longer than it collects) its thread reads it as it comes.
TEST_F(SlowBodiesTest, ABodyThatStallsBelowTheRateIsCutWhateverItSentBefore)
{
    Add("echo", [](HTTPPlugInInterface& c) { Answer(c, "n=" + std::to_string(ReadBody(c).size())); });
    HTTPServerConfiguration configuration = Configuration();
    configuration.ReadTimeOut = TimeInterval(1 * 1000000LL);
    configuration.MinBodyBytesPerSecond = 1000;
    Start(configuration);
    for (const uint64_t length : {CollectedBody::cMostCollected, 2 * CollectedBody::cMostCollected}) {
        const bool collected = length <= CollectedBody::cMostCollected;
        SCOPED_TRACE(collected ? "collected" : "read by its thread");
        Client client(server->Port());
        client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
                    std::string(200000, 'b'));
        std::size_t trickled = 0;
        bool closed = false;
        const auto end = Clock::now() + std::chrono::milliseconds(cPatienceMs);
        while (!closed && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            closed = PeerClosed(client.Descriptor());
            if (!closed) {
                client.Send("s");
                ++trickled;
            }
        }
        EXPECT_TRUE(closed);
        // A second's grace and windows of a second: cut in a few of them, far from the 200 s the bytes once earned.
        EXPECT_LT(trickled, 600u);
    }
    EXPECT_EQ(Bodies().CutCount(), 1u);
    EXPECT_TRUE(
        logs.logger.WaitFor("C: Uncaught exception in plugin echo with client 127.0.0.1: HTTPPlugInTimeoutException"));
    EXPECT_TRUE(Eventually([] { return CollectedBody::LiveCount() == 0 && CollectedBody::SpooledBytes() == 0; }));
}

// A budget set to zero while the object lives.
class NoRoomIn {
public:
    explicit NoRoomIn(SharedByteBudget& budget) : m_budget(budget), m_limit(budget.Limit()) { budget.SetLimit(0); }
    ~NoRoomIn() { m_budget.SetLimit(m_limit); }

private:
    SharedByteBudget& m_budget;
    uint64_t m_limit;
};

// Neither memory nor the spool has room for a body past the memory part: its thread reads it from the socket as
// before.
class NoSpoolRoom {
    NoRoomIn m_memory{CollectedBody::MemoryBudget()};
    NoRoomIn m_spool{CollectedBody::SpoolBudget()};
};

// A client that stops in the middle of its body for a second. A body the loop collects reaches its plug-in
// whole: the thread starts after the pause and never waits. One read by its thread (the spool full): the
// thread slept in a handful of waits, not in a hundred steps of 10 ms.
TEST_F(SlowBodiesTest, AThreadWaitingForItsBodySleepsUntilTheBytesCome)
{
    std::atomic<uint64_t> waits{~uint64_t(0)};
    std::atomic<int> runs{0};
    Add("echo", [&](HTTPPlugInInterface& c) {
        ++runs;
        const std::string body = ReadBody(c);
        waits = c.SocketWaitCount();
        Answer(c, "n=" + std::to_string(body.size()) + " " + body.substr(0, 5) + body.substr(body.size() - 5));
    });
    Start(Configuration());
    for (const bool spool : {true, false}) {
        SCOPED_TRACE(spool ? "collected" : "read by its thread");
        std::unique_ptr<NoSpoolRoom> full(spool ? nullptr : new NoSpoolRoom);
        const int runsBefore = runs;
        const std::size_t length = 3 * CollectedBody::cMemoryBytes;
        Client client(server->Port());
        client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\nfirst" +
                    std::string(length / 2, 'm'));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(runs.load(), runsBefore + (spool ? 0 : 1));
        client.Send(std::string(length - length / 2 - 10, 'm') + "-last");
        EXPECT_EQ(Body(client.ReadResponse()), "n=" + std::to_string(length) + " first-last");
        if (spool)
            EXPECT_EQ(waits.load(), 0u);
        else
            EXPECT_LE(waits.load(), 4u);
    }
}

// No time-out and no minimum rate: a silent body would be held for ever. The server's stop closes the body the
// loop holds; on a thread (the spool full), it ends the wait at once, from the one wait the thread was in.
TEST_F(SlowBodiesTest, TheServersStopEndsAWaitThatHasNoDeadline)
{
    NoSpoolRoom full;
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
    Client collected(server->Port());
    collected.Send("POST /silent HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nonly ten b");
    ASSERT_TRUE(Eventually([&] { return Bodies().CollectingCount() == 1; }));
    Client client(server->Port());
    client.Send("POST /silent HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nonly ten b");
    ASSERT_TRUE(Eventually([&] { return reading.load(); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server->Stop();
    EXPECT_TRUE(logs.logger.WaitFor("D: HTTPPlugInAbortException in plugin silent with client 127.0.0.1"));
    EXPECT_LE(waits.load(), 2u);
    EXPECT_TRUE(client.Closes());
    EXPECT_TRUE(collected.Closes());
    EXPECT_EQ(CollectedBody::LiveCount(), 0u);
}

// Bodies still coming take no thread and no share of one: 30 from 127.0.0.2, three times its share of a plug-in
// of 40 threads, are all held by the loop, none refused and none on a thread, while 127.0.0.3 is served; each is
// answered once its bytes come. What they held in memory goes with them.
TEST_F(SlowBodiesTest, BodiesStillComingTakeNoThreadAndNoShare)
{
    FunctionPlugIn* plugIn = Add("hold", [](HTTPPlugInInterface& c) { Answer(c, "got " + ReadBody(c)); }, 40);
    HTTPServerConfiguration configuration = Configuration();
    configuration.MaxThreadSharePerAddress = 25;
    Start(configuration);
    const std::string head = "POST /hold HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
    std::vector<std::unique_ptr<Client>> coming;
    for (int i = 0; i < 30; ++i) {
        coming.push_back(std::make_unique<Client>(server->Port(), testpeer::SocketFrom(testpeer::Loopback(2))));
        coming.back()->Send(head + "b");
    }
    ASSERT_TRUE(Eventually([&] { return Bodies().CollectingCount() == 30; })) << Bodies().CollectingCount();
    EXPECT_EQ(plugIn->RunningThreadCount(), 0u);
    EXPECT_EQ(CollectedBody::LiveCount(), 30u);
    EXPECT_EQ(CollectedBody::MemoryBytes(), 30u);
    EXPECT_EQ(CollectedBody::SpooledBytes(), 0u);

    Client other(server->Port(), testpeer::SocketFrom(testpeer::Loopback(3)));
    other.Send(head + "other");
    EXPECT_EQ(Body(other.ReadResponse()), "got other");

    std::size_t answered = 0;
    for (auto& client : coming) {
        client->Send("ytes");
        answered += Body(client->ReadResponse()) == "got bytes";
    }
    EXPECT_EQ(answered, coming.size());
    EXPECT_EQ(Bodies().CollectedCount(), 30u);
    EXPECT_TRUE(Eventually([] { return CollectedBody::LiveCount() == 0 && CollectedBody::MemoryBytes() == 0; }));
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The client 127.0.0.2 holds 10 of the 40 HTTP threads of "
                                "the internal 'hold' service, its share. "),
              0u);
}

// A body past the memory part goes to a spool file below the temporary directory while it comes; the plug-in
// reads every byte in order, and the file goes once the request is done. What follows the body on the
// connection is the next request.
TEST_F(SlowBodiesTest, ALongBodyIsHeldWholeOrSpooledReadInOrderAndItsFileRemoved)
{
    Add("sum", [](HTTPPlugInInterface& c) {
        const std::string body = ReadBody(c);
        uint64_t sum = 0;
        for (std::size_t i = 0; i < body.size(); ++i) sum += static_cast<unsigned char>(body[i]) * (i % 7 + 1);
        Answer(c, std::to_string(body.size()) + ":" + std::to_string(sum));
    });
    Start(Configuration());
    std::string body;
    for (std::size_t i = 0; i < 5 * CollectedBody::cMemoryBytes + 123; ++i) body += static_cast<char>('a' + i % 26);
    uint64_t sum = 0;
    for (std::size_t i = 0; i < body.size(); ++i) sum += static_cast<unsigned char>(body[i]) * (i % 7 + 1);

    // While the memory budget holds the body it stays whole in memory; past it, the memory part and a spool file.
    for (const bool memoryFull : {false, true}) {
        SCOPED_TRACE(memoryFull ? "memory budget full: spooled" : "whole in memory");
        std::unique_ptr<NoRoomIn> full(memoryFull ? new NoRoomIn(CollectedBody::MemoryBudget()) : nullptr);
        Client client(server->Port());
        const std::size_t first = 3 * CollectedBody::cMemoryBytes;
        const uint64_t spooled = memoryFull ? 2 * CollectedBody::cMemoryBytes : 0;
        const uint64_t inMemory = memoryFull ? CollectedBody::cMemoryBytes : first;
        client.Send("POST /sum HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body.substr(0, first));
        ASSERT_TRUE(Eventually([&] {
            return CollectedBody::SpooledBytes() == spooled && CollectedBody::MemoryBytes() == inMemory;
        })) << CollectedBody::SpooledBytes() << " spooled, " << CollectedBody::MemoryBytes() << " in memory";
        EXPECT_EQ(CollectedBody::MemoryBudget().Reserved(), memoryFull ? 0 : body.size());
        client.Send(body.substr(first) + "POST /sum HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
        EXPECT_EQ(Body(client.ReadResponse()), std::to_string(body.size()) + ":" + std::to_string(sum));
        EXPECT_EQ(Body(client.ReadResponse()), "3:" + std::to_string(97 * 1 + 98 * 2 + 99 * 3));
        EXPECT_TRUE(Eventually([] { return CollectedBody::LiveCount() == 0 && CollectedBody::SpooledBytes() == 0; }));
        EXPECT_EQ(CollectedBody::MemoryBudget().Reserved(), 0u);
        EXPECT_EQ(CollectedBody::SpoolBudget().Reserved(), 0u);
        std::size_t spoolFiles = 0;
        const std::string directory = BuiltInPath("/var/tmp");
        if (DIR* d = ::opendir(directory.c_str())) {
            while (const dirent* entry = ::readdir(d))
                spoolFiles += std::string(entry->d_name).rfind("KIVRelay-body-", 0) == 0;
            ::closedir(d);
        }
        EXPECT_EQ(spoolFiles, 0u);
    }
}

// Bodies longer than the loop collects come as their threads read them: they may hold the thread limit less a
// quarter, never the rest. A plug-in of 40 threads takes 30 such bodies, the 31st is answered 503 (one critical
// line), and requests whose bodies are whole still find threads; the count goes with the threads.
TEST_F(SlowBodiesTest, BodiesReadAsTheyComeLeaveAReserveOfThreads)
{
    FunctionPlugIn* plugIn =
        Add("stream", [](HTTPPlugInInterface& c) { Answer(c, "n=" + std::to_string(ReadBody(c).size())); }, 40);
    HTTPServerConfiguration configuration = Configuration();
    configuration.MaxThreadSharePerAddress = 0;
    Start(configuration);
    ASSERT_EQ(HTTPPlugIn::StreamingBodyLimit(40), 30u);
    const std::string longHead = "POST /stream HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                 std::to_string(CollectedBody::cMostCollected + 1) + "\r\n\r\n";
    std::vector<std::unique_ptr<Client>> streaming;
    for (int i = 0; i < 30; ++i) {
        streaming.push_back(std::make_unique<Client>(server->Port()));
        streaming.back()->Send(longHead + "x");
    }
    ASSERT_TRUE(Eventually([&] { return plugIn->StreamingBodyCount() == 30 && plugIn->RunningThreadCount() == 30; }))
        << plugIn->StreamingBodyCount() << " streaming, " << plugIn->RunningThreadCount() << " threads";
    EXPECT_EQ(Bodies().CollectingCount(), 0u);
    for (int i = 0; i < 2; ++i) {
        Client refused(server->Port());
        refused.Send(longHead + "x");
        const std::string answer = refused.ReadResponse();
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable") << answer;
    }
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. Requests whose bodies are still coming hold 30 of the 40 "
                                "HTTP threads of the internal 'stream' service, all but those kept for whole "
                                "requests. "),
              1u);
    std::vector<std::unique_ptr<Client>> whole;
    for (int i = 0; i < 10; ++i) {
        whole.push_back(std::make_unique<Client>(server->Port()));
        whole.back()->Send("POST /stream HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nwhole");
    }
    std::size_t answered = 0;
    for (auto& client : whole) answered += Body(client->ReadResponse()) == "n=5";
    EXPECT_EQ(answered, whole.size());
    streaming.clear();
    EXPECT_TRUE(Eventually([&] { return plugIn->StreamingBodyCount() == 0 && plugIn->RunningThreadCount() == 0; }));
}

}  // namespace
