#include "support/LoopbackSockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testpeer {

uint32_t Loopback(uint32_t host) { return (127u << 24) | host; }

int SocketFrom(uint32_t address, int receiveBuffer)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (receiveBuffer != 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int ConnectFrom(uint32_t address, uint16_t port, Handshake handshake, int receiveBuffer)
{
    const bool wait = handshake == Handshake::Done;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (s < 0) return -1;
    const int on = 1;
    setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    if (receiveBuffer != 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && (wait || errno != EINPROGRESS))) {
        ::close(s);
        return -1;
    }
    return s;
}

bool SendAll(int fd, const char* bytes, std::size_t size)
{
    while (size != 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }

int ReadStatus(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string answer;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const std::size_t length = answer.find("Content-Length: ");
        const std::size_t body = length == std::string::npos || length > end
                                     ? 0
                                     : static_cast<std::size_t>(std::atoll(answer.c_str() + length + 16));
        if (answer.size() >= end + 4 + body) break;
    }
    return answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

int PostHoldingTheLastByte(int fd, const std::string& head, const std::string& body, const std::atomic<bool>& go,
                           std::chrono::steady_clock::time_point deadline)
{
    const bool sent = SendAll(fd, head) && SendAll(fd, body.data(), body.size() - 1);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 20) > 0) return ReadStatus(fd, deadline);  // refused before its end
        if (sent && go.load()) return SendAll(fd, body.data() + body.size() - 1, 1) ? ReadStatus(fd, deadline) : 0;
    }
    return 0;
}

}  // namespace testpeer
