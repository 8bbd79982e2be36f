#include "support/LoopbackCrowds.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "support/LoopbackSockets.h"

namespace testpeer {

using Clock = std::chrono::steady_clock;

Requesters::Requesters(uint16_t port, uint8_t host, std::size_t count, RequesterOptions options)
    : m_port(port),
      m_host(host),
      m_options(std::move(options)),
      m_request("GET " + m_options.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
      m_connections(count)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < count; ++i) Open(i);
    m_thread = std::thread([this] { Run(); });
}

Requesters::~Requesters()
{
    Stop();
    for (Connection& c : m_connections)
        if (c.fd >= 0) ::close(c.fd);
    ::close(m_epoll);
}

void Requesters::Stop()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

uint64_t Requesters::P999() const
{
    std::vector<uint64_t> l = m_latencies;
    if (l.empty()) return 0;
    std::sort(l.begin(), l.end());
    return l[std::min(l.size() - 1, l.size() * 999 / 1000)];
}

uint64_t Requesters::Longest() const
{
    return m_latencies.empty() ? 0 : *std::max_element(m_latencies.begin(), m_latencies.end());
}

void Requesters::Open(std::size_t i)
{
    Connection& c = m_connections[i];
    if (c.fd >= 0) ::close(c.fd);
    c = Connection();
    if (m_opened.load() >= m_options.maxOpens) return;
    c.fd = ConnectFrom(Loopback(m_host), m_port);
    if (c.fd < 0) return;
    ++m_opened;
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    e.data.u64 = i;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &e);
}

void Requesters::Lost(std::size_t i)
{
    if (m_options.reconnect) {
        Open(i);
        return;
    }
    ::close(m_connections[i].fd);
    m_connections[i].fd = -1;
}

bool Requesters::Send(std::size_t i)
{
    Connection& c = m_connections[i];
    if (::send(c.fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m_request.size()))
        return false;
    c.sent = true;
    if (m_options.keepLatencies) c.at = Clock::now();
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = i;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &e);
    return true;
}

void Requesters::TakeAnswers(Connection& c)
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
            if (m_options.keepLatencies)
                m_latencies.push_back(static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.at).count()));
        }
        c.received.erase(0, end + 4 + length);
        c.sent = false;
    }
}

void Requesters::Run()
{
    std::vector<epoll_event> events(256);
    while (!m_stop) {
        const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), m_options.waitMilliseconds);
        if (n == 0 && m_options.waitMilliseconds == 0) std::this_thread::yield();
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[k].data.u64;
            Connection& c = m_connections[i];
            if (c.fd < 0) continue;
            if (!c.sent && c.received.empty() && (events[k].events & EPOLLOUT)) {
                // The handshake's outcome: the first request goes once it is connected.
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

Churn::Churn(uint16_t port, uint8_t firstHost, std::size_t addresses, std::size_t count, int waitMilliseconds,
             uint64_t maxOpens)
    : m_port(port),
      m_firstHost(firstHost),
      m_addresses(addresses),
      m_waitMilliseconds(waitMilliseconds),
      m_maxOpens(maxOpens),
      m_fds(count, -1)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < count; ++i) Open(i);
    m_thread = std::thread([this] { Run(); });
}

Churn::~Churn()
{
    m_stop = true;
    m_thread.join();
    for (int fd : m_fds)
        if (fd >= 0) ::close(fd);
    ::close(m_epoll);
}

void Churn::Open(std::size_t i)
{
    if (m_fds[i] >= 0) ::close(m_fds[i]);
    m_fds[i] = ConnectFrom(Loopback(static_cast<uint8_t>(m_firstHost + i % m_addresses)), m_port);
    if (m_fds[i] < 0) return;
    ++m_opened;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = i;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_fds[i], &e);
}

void Churn::Run()
{
    std::vector<epoll_event> events(256);
    while (!m_stop && m_opened.load() < m_maxOpens) {
        const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), m_waitMilliseconds);
        for (int k = 0; k < n; ++k) Open(events[k].data.u64);
    }
}

HonestRun HonestTurns(uint16_t port, uint8_t host, std::size_t count, std::size_t requests, const std::string& path,
                      std::size_t bodyBytes, std::chrono::milliseconds patience)
{
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Connection {
        int fd = -1;
        bool connected = false;
        std::size_t done = 0;
        uint64_t answeredAtSend = 0;
        std::string received;
    };
    std::vector<Connection> connections(count);
    for (Connection& c : connections) c.fd = ConnectFrom(Loopback(host), port);
    HonestRun run;
    uint64_t answered = 0;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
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
                ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0 || !SendAll(c.fd, request)) {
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
            if (head == std::string::npos || c.received.size() < head + 4 + bodyBytes) continue;
            const bool ok = c.received.compare(0, 12, "HTTP/1.1 200") == 0;
            c.received.erase(0, head + 4 + bodyBytes);
            if (!ok) {
                c.done = requests;
                continue;
            }
            ++run.answered;
            if (c.done > 0) run.mostPassedBy = std::max(run.mostPassedBy, answered - c.answeredAtSend);
            ++answered;
            if (++c.done < requests) {
                (void)SendAll(c.fd, request);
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

}  // namespace testpeer
