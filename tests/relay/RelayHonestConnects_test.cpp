// The real relay program beside a flood of connections that reconnect as soon as they are closed, reset or
// refused: an honest address's connects and requests never wait for the kernel to send a segment again (a SYN
// or a request the listener had no room for: a second and more), and every one of its requests is answered.
// Counted on the honest sockets themselves (TCP_INFO), never timed.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "RelayProcess.h"
#include "support/LoopbackCrowds.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

// Honest kept-alive clients from one address, each asking for the file `requests` times in turn on its own
// connection, opened all at once.
struct HonestRun {
    std::size_t connected = 0;
    std::size_t answered = 0;
    // Connections on which the kernel sent something again: a SYN, or a request.
    std::size_t retransmitting = 0;
};

HonestRun Honest(uint16_t port, uint8_t host, std::size_t count, std::size_t requests, const std::string& file)
{
    const std::string request = "GET /" + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Connection {
        int fd = -1;
        bool connected = false;
        std::size_t done = 0;
        std::string received;
    };
    std::vector<Connection> connections(count);
    for (Connection& c : connections) c.fd = ConnectFrom(Loopback(host), port);
    HonestRun run;
    const auto end = Clock::now() + cPatience;
    std::size_t open = count;
    while (open > 0 && Clock::now() < end) {
        std::vector<pollfd> polls;
        std::vector<Connection*> owners;
        for (Connection& c : connections) {
            if (c.fd < 0 || c.done == requests) continue;
            polls.push_back(pollfd{c.fd, static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
            owners.push_back(&c);
        }
        open = polls.size();
        if (open == 0) break;
        ::poll(polls.data(), polls.size(), 50);
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (polls[k].revents == 0) continue;
            Connection& c = *owners[k];
            if (!c.connected) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0 || !SendAll(c.fd, request.data(), request.size())) {
                    c.done = requests;
                    continue;
                }
                c.connected = true;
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
            // The file is 1 KiB: a whole answer is its head and those bytes.
            const std::size_t head = c.received.find("\r\n\r\n");
            if (head == std::string::npos || c.received.size() < head + 4 + 1024) continue;
            run.answered += c.received.compare(0, 12, "HTTP/1.1 200") == 0;
            c.received.erase(0, head + 4 + 1024);
            if (++c.done < requests) (void)SendAll(c.fd, request.data(), request.size());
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

// 1,000 connections from one address reconnecting at once, 64 honest ones from another opened in the middle of it:
// each honest connect and request is taken at the first try and every request answered.
TEST(RelayHonestConnects, BesideAReconnectingFloodNeverWaitForARetransmission)
{
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit raised = saved;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur < 4096) GTEST_SKIP() << "the descriptor limit cannot hold the flood";
    ServingRelay relay;
    relay.root.Unset("KIVRelay_HTTPServer_ReadTimeOut");
    relay.root.WriteWebFile("k.bin", std::string(1024, 'k'));
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const uint16_t port = relay.Port();
    const std::size_t honest = 64, requests = 20;
    HonestRun run;
    uint64_t opened = 0;
    {
        testpeer::RequesterOptions options;
        options.path = "/k.bin";
        options.reconnect = true;
        options.maxOpens = 20000000;
        testpeer::Requesters flood(port, 2, 1000, options);
        ASSERT_TRUE(stub::WaitUntil([&] { return flood.Opened() >= 5000; }, cPatienceSeconds));
        run = Honest(port, 3, honest, requests, "k.bin");
        opened = flood.Opened();
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    RecordProperty("flood_opened", std::to_string(opened));
    EXPECT_EQ(run.connected, honest);
    EXPECT_EQ(run.answered, honest * requests);
    EXPECT_EQ(run.retransmitting, 0u) << run.retransmitting << " of " << honest
                                      << " honest connections had a segment sent again; the flood opened " << opened;
}
