#include "ProxyAgentStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace e2e {

namespace {

// Without SO_REUSEADDR: a port another case has only reserved (bound, not yet listening) is not taken from it.
int Listen(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Appends what arrives within the time; false when the peer closed or nothing came.
bool ReadSome(int fd, std::string& into, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) != 1) return false;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

ProxyAgentStub::ProxyAgentStub(uint16_t wanted)
{
    m_listener = Listen(wanted);
    m_onWanted = m_listener >= 0;
    // Another socket holds it (rare): a free port, which the case then names to the relay.
    if (m_listener < 0) m_listener = Listen(0);
    if (m_listener < 0) throw std::runtime_error("the proxy agent stub cannot listen");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Loop(); });
}

ProxyAgentStub::~ProxyAgentStub()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

std::vector<stubparent::Message> ProxyAgentStub::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ProxyAgentStub::Loop()
{
    while (!m_stop) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1) continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Serve(fd);
        ::close(fd);
    }
}

// One request a connection: the relay opens one per notification.
void ProxyAgentStub::Serve(int fd)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto left = [&until] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, ms.count()));
    };
    std::string bytes;
    std::size_t end;
    while ((end = bytes.find("\r\n\r\n")) == std::string::npos)
        if (m_stop || !ReadSome(fd, bytes, left())) return;
    stubparent::Message message = stubparent::ParseHead(bytes.substr(0, end));
    const std::string length = message.Field("Content-Length");
    const std::size_t size = length.empty() ? 0 : std::stoul(length);
    message.body = bytes.substr(end + 4);
    while (message.body.size() < size)
        if (m_stop || !ReadSome(fd, message.body, left())) return;
    message.peer = "127.0.0.1";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(message);
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    static_cast<void>(::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL));
}

}  // namespace e2e
