// The load of the hostile-client benchmarks (bench/flood-reconnects.sh, bench/churn.sh), against any server on
// a loopback port; clients bind 127.0.0.2 and up.
//
//   kiv_hostile_clients flood PORT SECONDS
//     64 kept-alive connections from 127.0.0.3 asking for /1k.bin again and again, SECONDS alone, then SECONDS
//     beside 1,000 connections from 127.0.0.2 that do the same and reconnect at once when closed, reset or
//     refused; then one new client from 127.0.0.4. Prints "alone REQUESTS P999_US", "flooded REQUESTS P999_US",
//     "longest US" (the honest request that waited longest beside the flood), "flood REQUESTS CONNECTIONS" and
//     "newcomer STATUS MICROSECONDS".
//   kiv_hostile_clients churn PORT SECONDS [NEWCOMERS]
//     3,000 idle connections from 127.0.0.2-242, each opened again as soon as it is closed (no byte sent); after
//     a second, NEWCOMERS (default 100) plain clients from 127.0.0.250, one after another, each asking for /1k.bin
//     with "Connection: close". Prints "churn CONNECTIONS_PER_SECOND" and "newcomers ANSWERED OF".
//   kiv_hostile_clients unread PORT SECONDS ADDRESSES COUNT [PATH]
//     COUNT connections from ADDRESSES addresses (127.0.1.0 and up, at most 256, in turn), each with a 4 KiB
//     receive buffer, asking for PATH (default /10m.bin) and never reading; held SECONDS or until SIGUSR1 (the
//     caller meanwhile sends its own clients), then closed. Prints "unread CONNECTED ANSWERING CLOSED": connected,
//     those whose 200 answer had begun by the end, those the server had closed or reset by then.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackCrowds.h"
#include "support/LoopbackSockets.h"

namespace {

using Clock = std::chrono::steady_clock;

// The unread load ends early when told (SIGUSR1): the caller's clients are done.
volatile std::sig_atomic_t g_ended = 0;
using testpeer::Churn;
using testpeer::Requesters;

// Kept-alive clients asking for /1k.bin again as soon as the answer is whole, waiting at most 10 ms a pass;
// their latencies kept.
testpeer::RequesterOptions AskingFor1k(bool reconnect)
{
    testpeer::RequesterOptions options;
    options.path = "/1k.bin";
    options.reconnect = reconnect;
    options.keepLatencies = true;
    return options;
}

// One client from 127.0.0.{host}: the status of its answer (0: none) within 30 s, and the time it took.
int NewClient(uint8_t host, uint16_t port, uint64_t& microseconds)
{
    const auto start = Clock::now();
    const int s = testpeer::ConnectFrom(testpeer::Loopback(host), port);
    std::string received;
    bool sent = false;
    const std::string request = "GET /1k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    while (s >= 0 && Clock::now() - start < std::chrono::seconds(30)) {
        pollfd p{s, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (!sent) {
            sent = ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
            if (!sent) break;
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    if (s >= 0) ::close(s);
    microseconds =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    return received.size() >= 12 ? std::atoi(received.c_str() + 9) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s flood|churn PORT SECONDS [NEWCOMERS]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto seconds = std::chrono::milliseconds(static_cast<int64_t>(std::atof(argv[3]) * 1000));
    if (mode == "flood") {
        {
            Requesters honest(port, 3, 64, AskingFor1k(false));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const uint64_t before = honest.Answered();
            std::this_thread::sleep_for(seconds);
            const uint64_t n = honest.Answered() - before;
            honest.Stop();
            std::printf("alone %llu %llu\n", static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>(honest.P999()));
        }
        Requesters flood(port, 2, 1000, AskingFor1k(true));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        Requesters honest(port, 3, 64, AskingFor1k(false));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint64_t before = honest.Answered(), floodBefore = flood.Answered(), opened = flood.Opened();
        std::this_thread::sleep_for(seconds);
        const uint64_t n = honest.Answered() - before, f = flood.Answered() - floodBefore;
        const uint64_t o = flood.Opened() - opened;
        uint64_t us = 0;
        const int status = NewClient(4, port, us);
        honest.Stop();
        flood.Stop();
        std::printf("flooded %llu %llu\n", static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(honest.P999()));
        std::printf("longest %llu\n", static_cast<unsigned long long>(honest.Longest()));
        std::printf("flood %llu %llu\n", static_cast<unsigned long long>(f), static_cast<unsigned long long>(o));
        std::printf("newcomer %d %llu\n", status, static_cast<unsigned long long>(us));
        return 0;
    }
    if (mode == "churn") {
        const int newcomers = argc > 4 ? std::atoi(argv[4]) : 100;
        Churn churn(port, 2, 241, 3000, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const uint64_t before = churn.Opened();
        const auto start = Clock::now();
        int answered = 0;
        for (int i = 0; i < newcomers && Clock::now() - start < seconds; ++i) {
            uint64_t us = 0;
            answered += NewClient(250, port, us) == 200;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("churn %.0f\n", double(churn.Opened() - before) / elapsed);
        std::printf("newcomers %d %d\n", answered, newcomers);
        return 0;
    }
    if (mode == "unread" && argc > 5) {
        const int addresses = std::min(256, std::max(1, std::atoi(argv[4])));
        const int count = std::atoi(argv[5]);
        const std::string path = argc > 6 ? argv[6] : "/10m.bin";
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<int> sockets;
        for (int i = 0; i < count; ++i) {
            const int s = testpeer::ConnectFrom(testpeer::Loopback(256 + static_cast<uint32_t>(i % addresses)),
                                                port, testpeer::Handshake::Done, 4096);
            if (s < 0) continue;
            (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
            sockets.push_back(s);
        }
        std::printf("connected %zu\n", sockets.size());
        std::fflush(stdout);
        std::signal(SIGUSR1, [](int) { g_ended = 1; });
        const auto until = Clock::now() + seconds;
        while (!g_ended && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::size_t answering = 0, closed = 0;
        for (const int s : sockets) {
            char start[12];
            const ssize_t got = ::recv(s, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
            pollfd p{s, POLLRDHUP, 0};
            (void)::poll(&p, 1, 0);
            if (got == 12 && std::string(start, 12) == "HTTP/1.1 200") ++answering;
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                ++closed;
            ::close(s);
        }
        std::printf("unread %zu %zu %zu\n", sockets.size(), answering, closed);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
