// The server on a real loopback port beside a flood of connections from one address that reconnect as soon as they
// are closed, reset or refused: another address's kept-alive clients are each served in their turn. Counted, never
// timed: for each honest request, how many answers the other honest connections had while it waited, and on each
// honest socket, whether the kernel sent a segment again (TCP_INFO).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "../ServerFixture.h"
#include "support/LoopbackCrowds.h"
#include "support/LoopbackSockets.h"

namespace {

using Clock = std::chrono::steady_clock;

struct HonestRun {
    std::size_t connected = 0;
    std::size_t answered = 0;
    // Connections on which the kernel sent something again: a SYN, or a request.
    std::size_t retransmitting = 0;
    // The most answers the other connections had while one request of a connection waited (its first, which
    // waits for its accept too, left out).
    uint64_t mostPassedBy = 0;
};

// count kept-alive clients from 127.0.0.{host}, each asking for the 1 KiB file `requests` times in turn.
HonestRun Honest(uint16_t port, uint8_t host, std::size_t count, std::size_t requests)
{
    const std::string request = "GET /k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Connection {
        int fd = -1;
        bool connected = false;
        std::size_t done = 0;
        uint64_t answeredAtSend = 0;
        std::string received;
    };
    std::vector<Connection> connections(count);
    for (Connection& c : connections) c.fd = testpeer::ConnectFrom(testpeer::Loopback(host), port);
    HonestRun run;
    uint64_t answered = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(cPatienceMs);
    while (Clock::now() < end) {
        std::vector<pollfd> polls;
        std::vector<Connection*> owners;
        for (Connection& c : connections) {
            if (c.fd < 0 || c.done == requests) continue;
            polls.push_back(pollfd{c.fd, static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
            owners.push_back(&c);
        }
        if (polls.empty()) break;
        ::poll(polls.data(), polls.size(), 50);
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (polls[k].revents == 0) continue;
            Connection& c = *owners[k];
            if (!c.connected) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0 || !testpeer::SendAll(c.fd, request)) {
                    c.done = requests;
                    continue;
                }
                c.connected = true;
                c.answeredAtSend = answered;
                ++run.connected;
                continue;
            }
            char buffer[8192];
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) {
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                c.done = requests;
                continue;
            }
            c.received.append(buffer, static_cast<std::size_t>(got));
            const std::size_t head = c.received.find("\r\n\r\n");
            if (head == std::string::npos || c.received.size() < head + 4 + 1024) continue;
            const bool ok = c.received.compare(0, 12, "HTTP/1.1 200") == 0;
            c.received.erase(0, head + 4 + 1024);
            if (!ok) {
                c.done = requests;
                continue;
            }
            ++run.answered;
            if (c.done > 0) run.mostPassedBy = std::max(run.mostPassedBy, answered - c.answeredAtSend);
            ++answered;
            if (++c.done < requests) {
                (void)testpeer::SendAll(c.fd, request);
                c.answeredAtSend = answered;
            }
        }
    }
    for (Connection& c : connections) {
        if (c.fd < 0) continue;
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(c.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_total_retrans != 0)
            ++run.retransmitting;
        ::close(c.fd);
    }
    return run;
}

}  // namespace

// 1,000 connections from 127.0.0.2 asking again and again and reconnecting at once, 64 honest ones from 127.0.0.3
// opened in the middle of it. The loop reads at most a share of a pass's ready connections of each address; one
// left for a later pass once must not be left pass after pass (the others of its address, answered meanwhile, are
// ready again before it). Round the loop each honest connection has its turn: while one waits for an answer each
// other has a few at most, never hundreds.
TEST(HonestBesideAFlood, EveryHonestConnectionIsReadInItsTurnAndNoneWaitsForARetransmission)
{
    LoggerScope log;
    TempDir root;
    root.Write("k.bin", std::string(1024, 'k'));
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit raised = saved;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur < 4096) GTEST_SKIP() << "the descriptor limit cannot hold the flood";
    HonestRun run;
    uint64_t opened = 0;
    const std::size_t honest = 64, requests = 200;
    {
        RunningServer server(TestConfiguration(root.Path()));
        testpeer::RequesterOptions options;
        options.path = "/k.bin";
        options.reconnect = true;
        testpeer::Requesters flood(server.Port(), 2, 1000, options);
        ASSERT_TRUE(Eventually([&] { return flood.Answered() >= 2000 && flood.Opened() >= 1500; }));
        run = Honest(server.Port(), 3, honest, requests);
        opened = flood.Opened();
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    RecordProperty("most_passed_by", std::to_string(run.mostPassedBy));
    RecordProperty("flood_opened", std::to_string(opened));
    EXPECT_EQ(run.connected, honest);
    EXPECT_EQ(run.answered, honest * requests);
    EXPECT_EQ(run.retransmitting, 0u) << run.retransmitting << " of " << honest
                                      << " honest connections had a segment sent again; the flood opened " << opened;
    // Served in turn, the 63 others have one or two answers each while a request waits; passed over again and
    // again, thousands.
    EXPECT_LE(run.mostPassedBy, 16 * (honest - 1)) << "the flood opened " << opened;
}
