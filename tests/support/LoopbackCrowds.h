#pragma once
// Crowds of loopback clients driven by one thread and epoll, for the hostile-client tests and benches: kept-alive
// requesters asking for a path again and again (a flood when they reconnect at once), and a churn of idle
// connections opened again as soon as they are closed. Each runs from its constructor until it is stopped or
// destroyed, and is bounded by the connections it may open.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace testpeer {

struct RequesterOptions {
    std::string path = "/";
    // A connection the server closes, resets or refuses is opened again at once.
    bool reconnect = false;
    // Connections opened at the most, reopened ones counted.
    uint64_t maxOpens = std::numeric_limits<uint64_t>::max();
    // How long a pass waits for events; 0 polls without sleeping (yielding when nothing came), so that how fast
    // the server answers decides, not how soon a busy machine wakes the thread.
    int waitMilliseconds = 10;
    // Keep the time from each request to its whole 200 answer (P999).
    bool keepLatencies = false;
};

// Clients from 127.0.0.{host} on connections of their own, each asking for the path again ("Host: 127.0.0.1:port",
// kept alive) as soon as its answer is whole.
class Requesters {
public:
    Requesters(uint16_t port, uint8_t host, std::size_t count, RequesterOptions options);
    ~Requesters();
    Requesters(const Requesters&) = delete;
    Requesters& operator=(const Requesters&) = delete;

    // Whole answers 200, and the connections opened so far.
    uint64_t Answered() const { return m_answered.load(); }
    uint64_t Opened() const { return m_opened.load(); }
    void Stop();
    // The 99.9th percentile of the latencies kept, in microseconds (once stopped: the thread writes them).
    uint64_t P999() const;
    // The longest of them, in microseconds (once stopped).
    uint64_t Longest() const;

private:
    struct Connection {
        int fd = -1;
        bool sent = false;
        std::chrono::steady_clock::time_point at;
        std::string received;
    };
    void Open(std::size_t i);
    void Lost(std::size_t i);
    bool Send(std::size_t i);
    // The whole answers at the front of what was received, each taken off it.
    void TakeAnswers(Connection& c);
    void Run();

    const uint16_t m_port;
    const uint8_t m_host;
    const RequesterOptions m_options;
    const std::string m_request;
    std::vector<Connection> m_connections;
    std::vector<uint64_t> m_latencies;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_answered{0};
    std::atomic<uint64_t> m_opened{0};
    std::thread m_thread;
};

// Idle connections, connection i from 127.0.0.{firstHost + i % addresses}, each opened again as soon as the
// server closes it; none sends a byte.
class Churn {
public:
    Churn(uint16_t port, uint8_t firstHost, std::size_t addresses, std::size_t count, int waitMilliseconds,
          uint64_t maxOpens = std::numeric_limits<uint64_t>::max());
    ~Churn();
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;

    uint64_t Opened() const { return m_opened.load(); }

private:
    void Open(std::size_t i);
    void Run();

    const uint16_t m_port;
    const uint8_t m_firstHost;
    const std::size_t m_addresses;
    const int m_waitMilliseconds;
    const uint64_t m_maxOpens;
    std::vector<int> m_fds;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_opened{0};
    std::thread m_thread;
};

// Honest kept-alive clients from 127.0.0.{host}, connected all at once, each asking for the path `requests` times
// in turn on its own connection and reading each 200 answer of a body of bodyBytes; a connection whose answer is
// not 200, or which fails, stops. Counted on the clients' own sockets, never timed.
struct HonestRun {
    std::size_t connected = 0;
    std::size_t answered = 0;
    // Connections on which the kernel sent something again (TCP_INFO): a SYN, or a request.
    std::size_t retransmitting = 0;
    // The most answers the other connections had while one request of a connection waited (its first, which
    // waits for its accept too, left out).
    uint64_t mostPassedBy = 0;
};
HonestRun HonestTurns(uint16_t port, uint8_t host, std::size_t count, std::size_t requests, const std::string& path,
                      std::size_t bodyBytes, std::chrono::milliseconds patience);

}  // namespace testpeer
