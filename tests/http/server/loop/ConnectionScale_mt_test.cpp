// The server loop at many connections, on a real server on loopback: idle and slow connections cost nothing
// per pass and cannot shut a new client out; one address holds at most its cap.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../ServerFixture.h"
#include "http/server/loop/ConnectedSocket.h"
#include "http/server/HTTPText.h"
#include "support/LoopbackSockets.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Get(const std::string& path, const std::string& extra = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// The soft descriptor limit raised to the hard one for the test's life.
class AllDescriptors {
public:
    AllDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit l = m_saved;
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
    ~AllDescriptors() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    static uint64_t Soft()
    {
        rlimit l{};
        getrlimit(RLIMIT_NOFILE, &l);
        return l.rlim_cur == RLIM_INFINITY ? 1u << 20 : l.rlim_cur;
    }

private:
    rlimit m_saved{};
};

// Connections opened all at once without waiting for each; each may send the same first bytes.
class Crowd {
public:
    Crowd(uint16_t port, std::size_t count, const std::string& firstBytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (std::size_t i = 0; i < count; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (s < 0) break;
            m_sockets.push_back(s);
            ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        std::vector<pollfd> polls;
        for (int s : m_sockets) polls.push_back(pollfd{s, POLLOUT, 0});
        const auto start = Clock::now();
        std::vector<bool> sent(polls.size(), false);
        std::size_t done = 0;
        while (done < polls.size() && Clock::now() - start < std::chrono::milliseconds(cPatienceMs)) {
            ::poll(polls.data(), polls.size(), 20);
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if (sent[i] || !(polls[i].revents & POLLOUT)) continue;
                if (!firstBytes.empty())
                    (void)::send(polls[i].fd, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL);
                sent[i] = true;
                polls[i].events = 0;
                ++done;
            }
        }
        m_connected = done;
    }
    ~Crowd()
    {
        for (int s : m_sockets) ::close(s);
    }
    std::size_t Connected() const { return m_connected; }

private:
    std::vector<int> m_sockets;
    std::size_t m_connected = 0;
};

class ConnectionScaleTest : public ::testing::Test {
protected:
    HTTPServerConfiguration Configuration()
    {
        root.Write("a.txt", "A");
        return TestConfiguration(root.Path());
    }
    LoggerScope log;
    TempDir root;
};

TEST_F(ConnectionScaleTest, IdleAndSlowConnectionsFillingTheTableDoNotShutANewClientOut)
{
    AllDescriptors descriptors;
    // Both ends of every connection live in this process, and the server keeps a quarter of the limit free.
    const uint64_t usable = (AllDescriptors::Soft() * 3 / 4 - 256) / 2;
    const std::size_t idle = std::min<uint64_t>(2000, usable * 4 / 7);
    const std::size_t slow = std::min<uint64_t>(1500, usable * 3 / 7);
    ASSERT_GE(idle + slow, 64u);
    HTTPServerConfiguration c = Configuration();
    // The table fills from one address: the per-address cap, which would stop this first, is off.
    c.MaxConnections = static_cast<uint32_t>((idle + slow) * 3 / 4);
    c.MaxConnectionsPerAddress = 0;
    RunningServer server(c);
    Crowd idlers(server.Port(), idle, "");
    Crowd slowloris(server.Port(), slow, "GET /a.txt HTTP/1.1\r\nHost: t\r\nX-Slow: ");
    ASSERT_EQ(idlers.Connected(), idle);
    ASSERT_EQ(slowloris.Connected(), slow);
    // Every one was taken, the excess either by closing one that held its slot longest and had been read (a
    // slow head) or, when none had, refused: a connection is not closed before its first read had its chance.
    ASSERT_TRUE(Eventually([&] {
        return server.Server().AcceptedCount() >= idle + slow &&
               server.Server().EvictedCount() + server.Server().RefusedCount() >= idle + slow - c.MaxConnections;
    }));
    const uint64_t evicted = server.Server().EvictedCount();
    const uint64_t refused = server.Server().RefusedCount();
    EXPECT_EQ(evicted + refused, idle + slow - c.MaxConnections);
    for (uint8_t host = 2; host < 5; ++host) {
        Client newcomer(server.Port(), testpeer::SocketFrom(testpeer::Loopback(host)));
        newcomer.Send(Get("/a.txt"));
        EXPECT_EQ(Body(newcomer.ReadResponse()), "A") << "client from 127.0.0." << int(host);
    }
    // The first took a slot from the crowd; the others may find the slot of the one before, closed since.
    EXPECT_GE(server.Server().EvictedCount(), evicted + 1);
    EXPECT_LE(server.Server().EvictedCount(), evicted + 3);
    EXPECT_EQ(server.Server().RefusedCount(), refused) << "a new client from another address was refused";
    // With no kept-alive connection to close, each eviction took the front head: not a walk of the table. A
    // refusal looked at the lists' fronts (a few more steps each).
    EXPECT_LE(server.Server().RoomSearchStepCount(),
              2 * server.Server().EvictedCount() + 4 * server.Server().RefusedCount() + 64);
}

TEST_F(ConnectionScaleTest, AFullTableGivesUpItsIdleKeptAliveConnectionsFirstWithoutWalkingTheHeads)
{
    AllDescriptors descriptors;
    const uint64_t usable = (AllDescriptors::Soft() * 3 / 4 - 256) / 2;
    const std::size_t slow = std::min<uint64_t>(600, usable / 2), kept = 40, started = 5, newcomers = kept - started;
    ASSERT_GE(slow, 64u);
    HTTPServerConfiguration c = Configuration();
    c.MaxConnections = static_cast<uint32_t>(slow + kept);
    c.MaxConnectionsPerAddress = 0;
    RunningServer server(c);
    HTTPServer& s = server.Server();
    // The oldest connections are heads still coming; the kept-alive ones came after them.
    Crowd slowloris(server.Port(), slow, "GET /a.txt HTTP/1.1\r\nHost: t\r\nX-Slow: ");
    ASSERT_EQ(slowloris.Connected(), slow);
    ASSERT_TRUE(Eventually([&] { return s.ReadingConnectionCount() == slow; }));
    std::vector<std::unique_ptr<Client>> keptAlive;
    for (std::size_t i = 0; i < kept; ++i) {
        keptAlive.push_back(std::make_unique<Client>(server.Port()));
        keptAlive.back()->Send(Get("/a.txt"));
        ASSERT_EQ(Body(keptAlive.back()->ReadResponse()), "A");
    }
    ASSERT_TRUE(Eventually([&] { return s.ReadingConnectionCount() == slow + kept; }));
    ASSERT_EQ(s.EvictedCount(), 0u);
    // The first kept-alive ones have begun their next heads: idle no longer.
    const std::string next = Get("/a.txt");
    // Counted once read, so they are read before any newcomer comes.
    const uint64_t pumped0 = s.PumpedConnectionCount();
    for (std::size_t i = 0; i < started; ++i) keptAlive[i]->Send(next.substr(0, 10));
    ASSERT_TRUE(Eventually([&] { return s.PumpedConnectionCount() >= pumped0 + started; }));

    // Each newcomer closes the connection idle the longest: the kept-alive ones in the order they went idle
    // (a newcomer, answered and kept open, goes idle after them all), never a head.
    std::vector<std::unique_ptr<Client>> arrived;
    for (std::size_t i = 0; i < newcomers; ++i) {
        arrived.push_back(std::make_unique<Client>(server.Port()));
        arrived.back()->Send(Get("/a.txt"));
        ASSERT_EQ(Body(arrived.back()->ReadResponse()), "A") << "newcomer " << i;
        EXPECT_TRUE(keptAlive[started + i]->Closes()) << "kept-alive connection " << started + i;
        ASSERT_TRUE(Eventually([&] { return s.ReadingConnectionCount() == slow + kept; }));
    }
    EXPECT_EQ(s.EvictedCount(), newcomers);
    EXPECT_EQ(s.RefusedCount(), 0u);
    for (std::size_t i = 0; i < started; ++i) {
        keptAlive[i]->Send(next.substr(10));
        EXPECT_EQ(Body(keptAlive[i]->ReadResponse()), "A") << "kept-alive connection " << i;
    }
    // A search that walked the heads in front of the idle ones would have looked at slow of them each time.
    EXPECT_LE(s.RoomSearchStepCount(), 4 * newcomers);
}

TEST_F(ConnectionScaleTest, IdleConnectionsCostNoPassesAndNoWork)
{
    AllDescriptors descriptors;
    HTTPServerConfiguration c = Configuration();
    c.MaxConnectionsPerAddress = 0;
    RunningServer server(c);
    HTTPServer& s = server.Server();
    // Sequential kept-alive requests on one connection: each is read, answered and taken back in one pass.
    const int requests = 200;
    const auto run = [&] {
        Client client(server.Port());
        for (int i = 0; i < requests; ++i) {
            client.Send(Get("/a.txt"));
            if (Body(client.ReadResponse()) != "A") return false;
        }
        return true;
    };
    const uint64_t passes0 = s.PassCount(), pumped0 = s.PumpedConnectionCount();
    ASSERT_TRUE(run());
    const uint64_t passesAlone = s.PassCount() - passes0, pumpedAlone = s.PumpedConnectionCount() - pumped0;

    const std::size_t idle = std::min<uint64_t>(1000, (AllDescriptors::Soft() * 3 / 4 - 256) / 2);
    Crowd idlers(server.Port(), idle, "");
    ASSERT_EQ(idlers.Connected(), idle);
    ASSERT_TRUE(Eventually([&] { return s.AcceptedCount() >= idle + 1; }));
    // Quiet: with every connection idle the loop sleeps (a pass now and then at most, however many idle).
    const uint64_t quiet0 = s.PassCount(), quietPumped0 = s.PumpedConnectionCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(s.PassCount() - quiet0, 2u);
    EXPECT_EQ(s.PumpedConnectionCount() - quietPumped0, 0u);

    const uint64_t passes1 = s.PassCount(), pumped1 = s.PumpedConnectionCount();
    ASSERT_TRUE(run());
    const uint64_t passesCrowd = s.PassCount() - passes1, pumpedCrowd = s.PumpedConnectionCount() - pumped1;
    // One pass and one connection worked on per request, give or take a few, with or without the idle ones;
    // a loop that wrote answers a pass later would need two passes a request, one that looked at every
    // connection a thousand connections a pass.
    for (const uint64_t n : {passesAlone, pumpedAlone, passesCrowd, pumpedCrowd}) {
        EXPECT_GE(n, uint64_t(requests));
        EXPECT_LE(n, uint64_t(requests) * 3 / 2);
    }
}

// Can hold the loop at the start of a pass, and keeps the most connections one pass worked on (found at the
// start of the next).
class HeldServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    void Hold()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    void Release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = false;
        }
        m_changed.notify_all();
    }
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(cPatienceMs), [&] { return m_held; });
    }
    uint64_t LargestPass() const { return m_largest.load(); }

protected:
    void OnPumpingSockets() override
    {
        const uint64_t pumped = PumpedConnectionCount();
        m_largest = std::max<uint64_t>(m_largest, pumped - m_pumpedBefore);
        m_pumpedBefore = pumped;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_hold) return;
        m_held = true;
        m_changed.notify_all();
        // Bounded, so that a failed test cannot leave the loop held for ever.
        m_changed.wait_for(lock, std::chrono::milliseconds(cPatienceMs), [&] { return !m_hold; });
        m_held = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_held = false;
    uint64_t m_pumpedBefore = 0;
    std::atomic<uint64_t> m_largest{0};
};

TEST_F(ConnectionScaleTest, ManyConnectionsReadyAtOnceAreTakenAFewPassesAtATimeAndAllAnswered)
{
    AllDescriptors descriptors;
    HTTPServerConfiguration c = Configuration();
    c.MaxConnectionsPerAddress = 0;
    const std::unique_ptr<RunningServer> server = RunningServer::With<HeldServer>(c);
    auto& s = static_cast<HeldServer&>(server->Server());
    const std::size_t count = 5 * HTTPServer::cReadyPerPass;
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < count; ++i) clients.push_back(std::make_unique<Client>(server->Port()));
    ASSERT_TRUE(Eventually([&] { return s.AcceptedCount() >= count; }));

    // Every request is in its socket before the loop reads any of them.
    const struct Released {
        HeldServer& s;
        ~Released() { s.Release(); }
    } released{s};
    s.Hold();
    clients[0]->Send(Get("/a.txt"));
    ASSERT_TRUE(s.WaitUntilHeld());
    for (std::size_t i = 1; i < count; ++i) clients[i]->Send(Get("/a.txt"));
    const uint64_t passes0 = s.PassCount();
    s.Release();
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(Body(clients[i]->ReadResponse()), "A") << "client " << i;
    const uint64_t passes = s.PassCount() - passes0;
    // One request more starts a pass, which accounts for the one before.
    clients[0]->Send(Get("/a.txt"));
    EXPECT_EQ(Body(clients[0]->ReadResponse()), "A");
    EXPECT_LE(s.LargestPass(), HTTPServer::cReadyPerPass);
    EXPECT_GE(passes, count / HTTPServer::cReadyPerPass);
}

TEST_F(ConnectionScaleTest, AnswersStuckOnFullSocketsCostTheOtherRequestsNothing)
{
    AllDescriptors descriptors;
    root.Write("big.bin", std::string(std::size_t(2) << 20, 'x'));
    HTTPServerConfiguration c = Configuration();
    c.MaxConnectionsPerAddress = 0;
    RunningServer server(c);
    // Clients that ask for a large file and read nothing, with small receive windows: their answers stop at
    // full sockets and wait there for room.
    const std::size_t stuckCount = 64;
    std::vector<std::unique_ptr<Client>> stuck;
    for (std::size_t i = 0; i < stuckCount; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        const int window = 4096;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        stuck.push_back(std::make_unique<Client>(server.Port(), s));
        stuck.back()->Send(Get("/big.bin"));
    }
    // Each has bytes of its answer waiting unread.
    ASSERT_TRUE(Eventually([&] {
        for (const auto& client : stuck) {
            int waiting = 0;
            if (::ioctl(client->Descriptor(), FIONREAD, &waiting) != 0 || waiting == 0) return false;
        }
        return true;
    }));
    const int requests = 100;
    Client client(server.Port());
    const uint64_t pumped0 = server.Server().Pool().PumpedCount();
    for (int i = 0; i < requests; ++i) {
        client.Send(Get("/a.txt"));
        ASSERT_EQ(Body(client.ReadResponse()), "A") << "request " << i;
    }
    // About one connection worked on per answer, and a few pumps of each stuck one (the last bytes before
    // its socket was full); a pool that went through all of its connections every pass: 64 a pass.
    EXPECT_LE(server.Server().Pool().PumpedCount() - pumped0, uint64_t(3 * requests + 2 * stuckCount));
}

TEST_F(ConnectionScaleTest, OneAddressHoldsAtMostItsCapAndIsAnswered503Beyond)
{
    HTTPServerConfiguration c = Configuration();
    c.MaxConnectionsPerAddress = 3;
    RunningServer server(c);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Client>(server.Port()));
        held.back()->Send(Get("/a.txt"));
        EXPECT_EQ(Body(held.back()->ReadResponse()), "A");
    }
    // A fourth from the same address is told the server is busy, and closed; the three are not disturbed.
    Client fourth(server.Port());
    fourth.Send(Get("/a.txt"));
    const std::string refused = fourth.ReadResponse();
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(HeaderValue(refused, "Connection"), "close");
    EXPECT_TRUE(fourth.Closes());
    for (auto& h : held) {
        h->Send(Get("/a.txt"));
        EXPECT_EQ(Body(h->ReadResponse()), "A");
    }
    // Another address has slots of its own.
    Client other(server.Port(), testpeer::SocketFrom(testpeer::Loopback(3)));
    other.Send(Get("/a.txt"));
    EXPECT_EQ(Body(other.ReadResponse()), "A");
    // A slot comes back when its connection closes.
    held.pop_back();
    ASSERT_TRUE(Eventually([&] {
        Client again(server.Port());
        again.Send(Get("/a.txt", "Connection: close\r\n"));
        return Body(again.ReadResponse()) == "A";
    }));
    EXPECT_GE(server.Server().RefusedCount(), 1u);
}

// Keeps every connection that asks for /hold, as the relay keeps a held connection: out of the table.
class HoldingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    std::size_t Held() const { return m_count.load(); }

protected:
    bool ProcessExternalRequest(const HTTPRequestPtr& request, const std::atomic<bool>&,
                                const HTTPServerConfiguration&) override
    {
        if (HTTPText::Std(request->url.UTextWithFragment()) != "/hold") return false;
        m_held.push_back(std::move(request->connection));
        ++m_count;
        return true;
    }

private:
    std::vector<ConnectedSocket> m_held;
    std::atomic<std::size_t> m_count{0};
};

TEST_F(ConnectionScaleTest, AConnectionAHookKeepsLeavesItsAddressCount)
{
    HTTPServerConfiguration c = Configuration();
    c.MaxConnectionsPerAddress = 2;
    auto server = RunningServer::With<HoldingServer>(c);
    auto& holding = static_cast<HoldingServer&>(server->Server());
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(server->Port()));
        held.back()->Send(Get("/hold"));
        ASSERT_TRUE(Eventually([&] { return holding.Held() == held.size(); }));
    }
    Client other(server->Port());
    other.Send(Get("/a.txt"));
    EXPECT_EQ(Body(other.ReadResponse()), "A");
    EXPECT_EQ(holding.RefusedCount(), 0u);
}

}  // namespace
