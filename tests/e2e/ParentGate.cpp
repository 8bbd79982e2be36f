#include "ParentGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace e2e {

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return where;
}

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

ParentGate::ParentGate(uint16_t toPort) : m_toPort(toPort) { Listen(); }

ParentGate::~ParentGate() { Shut(); }

void ParentGate::Listen()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in where = Loopback(m_port);
    socklen_t size = sizeof where;
    if (m_listener < 0 || ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&where), &size) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
        throw std::runtime_error("cannot open the parent gate on port " + std::to_string(m_port));
    }
    m_port = ntohs(where.sin_port);
    m_changed = std::chrono::steady_clock::now();
    const int listener = m_listener;
    const int wake = m_wake[0];
    m_acceptor = std::thread([this, listener, wake] { Accept(listener, wake); });
}

void ParentGate::Close()
{
    Shut();
    m_changed = std::chrono::steady_clock::now();
}

void ParentGate::Open()
{
    if (m_listener < 0) Listen();
}

void ParentGate::Shut()
{
    if (m_listener < 0) return;
    const char byte = 0;
    if (::write(m_wake[1], &byte, 1) != 1) {
        // The pipe is empty and ours: a failed write leaves nothing to wake.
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
    m_listener = -1;
}

void ParentGate::Accept(int listener, int wake)
{
    for (;;) {
        pollfd entries[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) continue;
        if (entries[1].revents != 0) return;
        const int inner = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (inner < 0) continue;
        const int outer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = Loopback(m_toPort);
        if (outer < 0 || ::connect(outer, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            if (outer >= 0) ::close(outer);
            ::close(inner);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_carriers.emplace_back([this, inner, outer, wake] { Carry(inner, outer, wake); });
    }
}

void ParentGate::Carry(int inner, int outer, int wake)
{
    bool open[2] = {true, true};
    const int fds[2] = {inner, outer};
    char buffer[65536];
    while (open[0] || open[1]) {
        pollfd entries[3] = {{open[0] ? inner : -1, POLLIN, 0}, {open[1] ? outer : -1, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(entries, 3, -1) < 0) continue;
        if (entries[2].revents != 0) {
            // Closed: the relay's connection is reset, as a parent that went away leaves it.
            const linger reset{1, 0};
            ::setsockopt(inner, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            break;
        }
        for (int side = 0; side < 2; ++side) {
            if (!open[side] || entries[side].revents == 0) continue;
            const ssize_t got = ::recv(fds[side], buffer, sizeof buffer, 0);
            if (got <= 0 || !WriteAll(fds[1 - side], buffer, static_cast<std::size_t>(got))) {
                open[side] = false;
                ::shutdown(fds[1 - side], SHUT_WR);
                if (got < 0) open[1 - side] = false;
            }
        }
    }
    ::close(inner);
    ::close(outer);
}

}  // namespace e2e
