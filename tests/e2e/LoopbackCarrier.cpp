#include "LoopbackCarrier.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace e2e {

namespace {

sockaddr_in Loopback(const std::string& address, uint16_t port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        throw std::runtime_error("not an address: " + address);
    return where;
}

// All of the bytes, or false once the peer is gone.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

LoopbackCarrier::LoopbackCarrier(uint16_t toPort, Options options) : m_toPort(toPort), m_options(std::move(options))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in where = Loopback("127.0.0.1", m_options.port);
    socklen_t size = sizeof where;
    if (m_listener < 0 || ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&where), &size) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listener >= 0) ::close(m_listener);
        throw std::runtime_error("cannot listen on port " + std::to_string(m_options.port) + " to carry connections");
    }
    m_port = ntohs(where.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

LoopbackCarrier::~LoopbackCarrier()
{
    const char byte = 0;
    if (::write(m_wake[1], &byte, 1) != 1) {
        // The pipe is empty and ours: a failed write leaves nothing to wake, and nothing to do but go on.
    }
    m_acceptor.join();
    std::vector<std::thread> carriers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        carriers.swap(m_carriers);
    }
    for (std::thread& carrier : carriers) carrier.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void LoopbackCarrier::Accept()
{
    for (;;) {
        pollfd entries[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) continue;
        if (entries[1].revents != 0) return;
        const int inner = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (inner < 0) continue;
        const int outer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in from = Loopback(m_options.from.empty() ? "127.0.0.1" : m_options.from, 0);
        const sockaddr_in to = Loopback("127.0.0.1", m_toPort);
        if (outer < 0 ||
            (!m_options.from.empty() && ::bind(outer, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) ||
            ::connect(outer, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            // The far side is down (stopped or killed by the case): the near side sees a refused connection.
            if (outer >= 0) ::close(outer);
            ::close(inner);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_carriers.emplace_back([this, inner, outer] { Carry(inner, outer); });
    }
}

void LoopbackCarrier::Carry(int inner, int outer)
{
    bool open[2] = {true, true};
    const int fds[2] = {inner, outer};
    char buffer[65536];
    bool counted = false;
    while (open[0] || open[1]) {
        pollfd entries[3] = {{open[0] ? inner : -1, POLLIN, 0}, {open[1] ? outer : -1, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(entries, 3, -1) < 0) continue;
        if (entries[2].revents != 0) {
            if (m_options.resetAtEnd) {
                const linger reset{1, 0};
                ::setsockopt(inner, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
            break;
        }
        for (int side = 0; side < 2; ++side) {
            if (!open[side] || entries[side].revents == 0) continue;
            const ssize_t got = ::recv(fds[side], buffer, sizeof buffer, 0);
            if (side == 0 && !counted && got > 0) {
                counted = true;
                ++(buffer[0] == 0x16 ? m_tls : m_plain);
            }
            if (got <= 0 || !WriteAll(fds[1 - side], buffer, static_cast<std::size_t>(got))) {
                open[side] = false;
                ::shutdown(fds[1 - side], SHUT_WR);
                if (got < 0) open[1 - side] = false;  // a reset: nothing more comes either way
            }
        }
    }
    ::close(inner);
    ::close(outer);
}

}  // namespace e2e
