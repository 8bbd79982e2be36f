// The server on a real loopback port against answers nobody reads: a table full of them gives way to a newcomer,
// the address holding the most first, and an answer whose peer takes nothing ends at the end of its rate window,
// counted apart from the write time-out.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../ServerFixture.h"
#include "support/LoopbackSockets.h"

using testpeer::Loopback;
using testpeer::SocketFrom;

namespace {

std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// Whether the server has closed or reset the connection (what it sent before is left unread).
bool ClosedByServer(const Client& c)
{
    pollfd p{c.Descriptor(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class UnreadAnswersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.Write("a.txt", "A");
        root.Write("big.bin", std::string(4 << 20, 'b'));
    }

    LoggerScope log;
    TempDir root;
};

}  // namespace

// Sixteen downloads nobody reads fill a table of sixteen: each newcomer takes the place of one answer of the address
// holding the most (twelve against four), and the other address keeps all of its own.
TEST_F(UnreadAnswersTest, AFullTableOfAnswersGivesWayToNewcomersFromTheAddressHoldingTheMost)
{
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.MaxConnections = 16;
    c.MaxConnectionsPerAddress = 16;
    RunningServer server(c);
    const uint16_t port = server.Port();
    std::vector<std::unique_ptr<Client>> many, few;
    for (int i = 0; i < 12; ++i) many.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(2), 4096)));
    for (int i = 0; i < 4; ++i) few.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(3), 4096)));
    for (auto* group : {&many, &few})
        for (auto& client : *group) client->Send(Get("/big.bin"));
    ASSERT_TRUE(Eventually([&] { return server.Server().AnswerSlotCount() == 16; }));
    EXPECT_EQ(server.Server().ReadingConnectionCount(), 0u);

    // Kept alive after their answers, each newcomer keeps its place: the second takes another answer's.
    std::vector<std::unique_ptr<Client>> newcomers;
    for (uint8_t host : {4, 5}) {
        newcomers.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(host))));
        newcomers.back()->Send(Get("/a.txt"));
        EXPECT_EQ(Body(newcomers.back()->ReadResponse()), "A") << "newcomer from 127.0.0." << int(host);
    }
    EXPECT_EQ(server.Server().AnswersEndedForRoomCount(), 2u);
    EXPECT_EQ(server.Server().RefusedCount(), 0u);
    std::size_t manyClosed = 0, fewClosed = 0;
    for (auto& client : many) manyClosed += ClosedByServer(*client);
    for (auto& client : few) fewClosed += ClosedByServer(*client);
    EXPECT_EQ(manyClosed, 2u);
    EXPECT_EQ(fewClosed, 0u);
    EXPECT_EQ(server.Server().SlowPeersEndedCount(), 0u);
}

// A peer that takes nothing of its answer is ended when its rate window closes (a tenth of the write time-out,
// here one second of ten), and counted so; a peer that reads gets its whole answer and is not.
TEST_F(UnreadAnswersTest, AnAnswerWhosePeerTakesNothingEndsAtTheEndOfItsRateWindow)
{
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.WriteTimeOut = TimeInterval(10000000);
    RunningServer server(c);
    Client reader(server.Port());
    reader.Send(Get("/big.bin", "Connection: close\r\n"));
    EXPECT_EQ(Body(reader.ReadResponse()).size(), std::size_t(4 << 20));
    Client stalled(server.Port(), SocketFrom(Loopback(2), 4096));
    stalled.Send(Get("/big.bin"));
    ASSERT_TRUE(Eventually([&] { return server.Server().SlowPeersEndedCount() == 1; }));
    EXPECT_TRUE(Eventually([&] { return ClosedByServer(stalled); }));
    EXPECT_EQ(server.Server().AnswersEndedForRoomCount(), 0u);
    EXPECT_TRUE(Eventually([&] { return server.Server().AnswerSlotCount() == 0; }));
}
