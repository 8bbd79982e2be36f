// The server on a real loopback port with its table full of request bodies the loop is collecting: a newcomer
// takes the place of a body of the address holding the most, the slowest of that address's, and the other
// address keeps all of its own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "support/LoopbackSockets.h"

using namespace plugintest;

using testpeer::Loopback;
using testpeer::SocketFrom;

namespace {

// Whether the server has closed or reset the connection.
bool ClosedByServer(const Client& c)
{
    pollfd p{c.Descriptor(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string Post(std::size_t length)
{
    return "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A server with an echo plug-in ("n=" and the body's length) and a table of the size, all of it open to one
// address; no body is cut for its rate while a test runs.
class BodiesOnAFullTable : public ::testing::Test {
protected:
    BodiesOnAFullTable()
    {
        registry.Register(new FunctionPlugIn("echo", [](HTTPPlugInInterface& c) {
            Answer(c, "n=" + std::to_string(ReadBody(c).size()));
        }));
    }
    RunningServer& Start(uint32_t table)
    {
        HTTPServerConfiguration c = TestConfiguration(root.Path());
        c.MaxConnections = table;
        c.MaxConnectionsPerAddress = table;
        c.ReadTimeOut = TimeInterval(600 * 1000000LL);
        running = std::make_unique<RunningServer>(c, registry);
        return *running;
    }

    KivRootScope kivRoot;
    LoggingOn logging;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;
    std::unique_ptr<RunningServer> running;
};

}  // namespace

// Sixteen bodies still coming fill a table of sixteen: twelve of 127.0.0.2 (two of them a byte in, the others
// a thousand), four of 127.0.0.3. Two newcomers are answered, each in place of one of 127.0.0.2's two slowest;
// 127.0.0.3 keeps all four, and the ten others of 127.0.0.2 are still being collected.
TEST_F(BodiesOnAFullTable, ANewcomerTakesThePlaceOfTheSlowestBodyOfTheAddressHoldingTheMost)
{
    RunningServer& server = Start(16);
    const uint16_t port = server.Port();

    std::vector<std::unique_ptr<Client>> slowest, many, few;
    for (int i = 0; i < 2; ++i) {
        slowest.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(2))));
        slowest.back()->Send(Post(100000) + "s");
    }
    for (int i = 0; i < 10; ++i) {
        many.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(2))));
        many.back()->Send(Post(100000) + std::string(1000, 'm'));
    }
    for (int i = 0; i < 4; ++i) {
        few.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(3))));
        few.back()->Send(Post(100000) + std::string(1000, 'f'));
    }
    ASSERT_TRUE(Eventually([&] { return server.Server().Bodies().CollectingCount() == 16; }));

    // Kept alive after their answers (a GET: an answer to a POST may close), each newcomer keeps its place: the
    // second takes another body's.
    std::vector<std::unique_ptr<Client>> newcomers;
    for (uint8_t host : {4, 5}) {
        newcomers.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(host))));
        newcomers.back()->Send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(Body(newcomers.back()->ReadResponse()), "n=0") << "newcomer from 127.0.0." << int(host);
    }
    EXPECT_EQ(server.Server().BodiesEndedForRoomCount(), 2u);
    EXPECT_EQ(server.Server().AnswersEndedForRoomCount(), 0u);
    EXPECT_EQ(server.Server().RefusedCount(), 0u);
    for (const auto& client : slowest) EXPECT_TRUE(Eventually([&] { return ClosedByServer(*client); }));
    std::size_t closed = 0;
    for (auto* group : {&many, &few})
        for (const auto& client : *group) closed += ClosedByServer(*client);
    EXPECT_EQ(closed, 0u);
    EXPECT_EQ(server.Server().Bodies().CollectingCount(), 14u);
    EXPECT_EQ(logs.logger.Count("D: Ending the request body from 127.0.0.2 after 1 of its 100000 bytes to make room "
                                "for a new client"),
              2u);
}

// A table of 32 full: eight addresses hold three bodies each (the largest, their bodies too young to give way,
// and together short of the share that makes them give way at any age), four hold two heads begun each. A
// newcomer of a fifth address takes the place of one of those heads, the reading connection of the address
// holding the most among those that have one, rather than being refused for the largest holding none; every
// body is still being collected.
TEST_F(BodiesOnAFullTable, WhenTheLargestHoldOnlyYoungBodiesANewcomerTakesTheHeadOfTheNextLargest)
{
    RunningServer& server = Start(32);
    const uint16_t port = server.Port();

    std::vector<std::unique_ptr<Client>> bodies, heads;
    for (uint8_t host = 2; host < 10; ++host)
        for (int i = 0; i < 3; ++i) {
            bodies.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(host))));
            bodies.back()->Send(Post(100000) + std::string(1000, 'b'));
        }
    for (uint8_t host = 10; host < 14; ++host)
        for (int i = 0; i < 2; ++i) {
            heads.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(host))));
            heads.back()->Send("POST /echo HTTP/1.1\r\nHo");
        }
    ASSERT_TRUE(Eventually([&] {
        return server.Server().Bodies().CollectingCount() == 24 && server.Server().ReadingConnectionCount() == 8;
    }));

    Client newcomer(port, SocketFrom(Loopback(20)));
    newcomer.Send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(newcomer.ReadResponse()), "n=0");
    EXPECT_EQ(server.Server().RefusedCount(), 0u);
    EXPECT_EQ(server.Server().BodiesEndedForRoomCount(), 0u);
    EXPECT_EQ(server.Server().AnswersEndedForRoomCount(), 0u);
    std::size_t headsClosed = 0, bodiesClosed = 0;
    ASSERT_TRUE(Eventually([&] {
        headsClosed = 0;
        for (const auto& client : heads) headsClosed += ClosedByServer(*client);
        return headsClosed != 0;
    }));
    for (const auto& client : bodies) bodiesClosed += ClosedByServer(*client);
    EXPECT_EQ(headsClosed, 1u);
    EXPECT_EQ(bodiesClosed, 0u);
    EXPECT_EQ(server.Server().Bodies().CollectingCount(), 24u);
}
