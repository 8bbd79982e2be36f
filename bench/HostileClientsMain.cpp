// The load of the hostile-client benchmarks (bench/flood-reconnects.sh, bench/churn.sh), against any server on
// a loopback port; clients bind 127.0.0.2 and up.
//
//   kiv_hostile_clients flood PORT SECONDS
//     64 kept-alive connections from 127.0.0.3 asking for /1k.bin again and again, SECONDS alone, then SECONDS
//     beside 1,000 connections from 127.0.0.2 that do the same and reconnect at once when closed, reset or
//     refused; then one new client from 127.0.0.4. Prints "alone REQUESTS P999_US", "flooded REQUESTS P999_US",
//     "flood REQUESTS CONNECTIONS" and "newcomer STATUS MICROSECONDS".
//   kiv_hostile_clients churn PORT SECONDS [NEWCOMERS]
//     3,000 idle connections from 127.0.0.2-242, each opened again as soon as it is closed (no byte sent); after
//     a second, NEWCOMERS (default 100) plain clients from 127.0.0.250, one after another, each asking for /1k.bin
//     with "Connection: close". Prints "churn CONNECTIONS_PER_SECOND" and "newcomers ANSWERED OF".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int ConnectFrom(uint8_t host, uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    const int on = 1;
    setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | host);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(s);
        return -1;
    }
    return s;
}

// Kept-alive clients of one address asking for a path again as soon as the answer is whole; with reconnect a
// lost connection is opened again at once. Latencies of whole 200 answers are kept (microseconds).
class Requesters {
public:
    Requesters(uint16_t port, uint8_t host, std::size_t count, bool reconnect)
        : m_port(port), m_host(host), m_reconnect(reconnect), m_connections(count)
    {
        m_request = "GET /1k.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < count; ++i) Open(i);
        m_thread = std::thread([this] { Run(); });
    }
    ~Requesters()
    {
        Stop();
        for (Connection& c : m_connections)
            if (c.fd >= 0) ::close(c.fd);
        ::close(m_epoll);
    }
    uint64_t Answered() const { return m_answered.load(); }
    uint64_t Opened() const { return m_opened.load(); }
    // Latencies from `from` on (call after the thread is stopped, or it races): the 99.9th percentile.
    uint64_t P999() const
    {
        std::vector<uint64_t> l = m_latencies;
        if (l.empty()) return 0;
        std::sort(l.begin(), l.end());
        return l[std::min(l.size() - 1, l.size() * 999 / 1000)];
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    struct Connection {
        int fd = -1;
        bool sent = false;
        Clock::time_point at;
        std::string received;
    };
    void Open(std::size_t i)
    {
        Connection& c = m_connections[i];
        if (c.fd >= 0) ::close(c.fd);
        c = Connection();
        c.fd = ConnectFrom(m_host, m_port);
        if (c.fd < 0) return;
        ++m_opened;
        epoll_event e{};
        e.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        e.data.u64 = i;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &e);
    }
    void Lost(std::size_t i)
    {
        if (m_reconnect) return Open(i);
        ::close(m_connections[i].fd);
        m_connections[i].fd = -1;
    }
    bool Send(std::size_t i)
    {
        Connection& c = m_connections[i];
        if (::send(c.fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m_request.size()))
            return false;
        c.sent = true;
        c.at = Clock::now();
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.u64 = i;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &e);
        return true;
    }
    void TakeAnswers(Connection& c)
    {
        for (;;) {
            const std::size_t end = c.received.find("\r\n\r\n");
            if (end == std::string::npos) return;
            std::size_t at = c.received.find("Content-Length: ");
            if (at == std::string::npos || at > end) at = c.received.find("content-length: ");
            const std::size_t length = at != std::string::npos && at < end ? std::stoul(c.received.substr(at + 16)) : 0;
            if (c.received.size() < end + 4 + length) return;
            if (c.received.compare(0, 13, "HTTP/1.1 200 ") == 0) {
                ++m_answered;
                m_latencies.push_back(static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.at).count()));
            }
            c.received.erase(0, end + 4 + length);
            c.sent = false;
        }
    }
    void Run()
    {
        std::vector<epoll_event> events(256);
        while (!m_stop) {
            const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 10);
            for (int k = 0; k < n; ++k) {
                const std::size_t i = events[k].data.u64;
                Connection& c = m_connections[i];
                if (c.fd < 0) continue;
                if (!c.sent && c.received.empty() && (events[k].events & EPOLLOUT)) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                    if (error != 0 || !Send(i)) Lost(i);
                    continue;
                }
                char buffer[16384];
                ssize_t got;
                while ((got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                    c.received.append(buffer, static_cast<std::size_t>(got));
                TakeAnswers(c);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    Lost(i);
                    continue;
                }
                if (!c.sent && !Send(i)) Lost(i);
            }
        }
    }

    const uint16_t m_port;
    const uint8_t m_host;
    const bool m_reconnect;
    std::string m_request;
    std::vector<Connection> m_connections;
    std::vector<uint64_t> m_latencies;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_answered{0};
    std::atomic<uint64_t> m_opened{0};
    std::thread m_thread;
};

class Churn {
public:
    Churn(uint16_t port, std::size_t count) : m_port(port), m_fds(count, -1)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < count; ++i) Open(i);
        m_thread = std::thread([this] {
            std::vector<epoll_event> events(256);
            while (!m_stop) {
                const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 10);
                for (int k = 0; k < n; ++k) Open(events[k].data.u64);
            }
        });
    }
    ~Churn()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0) ::close(fd);
        ::close(m_epoll);
    }
    uint64_t Opened() const { return m_opened.load(); }

private:
    void Open(std::size_t i)
    {
        if (m_fds[i] >= 0) ::close(m_fds[i]);
        m_fds[i] = ConnectFrom(static_cast<uint8_t>(2 + i % 241), m_port);
        if (m_fds[i] < 0) return;
        ++m_opened;
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP;
        e.data.u64 = i;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_fds[i], &e);
    }
    const uint16_t m_port;
    std::vector<int> m_fds;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_opened{0};
    std::thread m_thread;
};

// One client from 127.0.0.{host}: the status of its answer (0: none) within 30 s, and the time it took.
int NewClient(uint8_t host, uint16_t port, uint64_t& microseconds)
{
    const auto start = Clock::now();
    const int s = ConnectFrom(host, port);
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
            Requesters honest(port, 3, 64, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const uint64_t before = honest.Answered();
            std::this_thread::sleep_for(seconds);
            const uint64_t n = honest.Answered() - before;
            honest.Stop();
            std::printf("alone %llu %llu\n", static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>(honest.P999()));
        }
        Requesters flood(port, 2, 1000, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        Requesters honest(port, 3, 64, false);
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
        std::printf("flood %llu %llu\n", static_cast<unsigned long long>(f), static_cast<unsigned long long>(o));
        std::printf("newcomer %d %llu\n", status, static_cast<unsigned long long>(us));
        return 0;
    }
    if (mode == "churn") {
        const int newcomers = argc > 4 ? std::atoi(argv[4]) : 100;
        Churn churn(port, 3000);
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
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
