#include "support/HTTPTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testpeer {

int Connect(uint16_t port, const std::string& fromAddress)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("test client: no socket");
    if (!fromAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            throw std::runtime_error("test client: cannot bind " + fromAddress);
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        throw std::runtime_error("test client: cannot connect");
    }
    return fd;
}

Message SendFrom(const std::string& fromAddress, uint16_t port, const std::string& rawRequest, int timeoutMs)
{
    Stream stream(Connect(port, fromAddress), nullptr);
    Message response;
    if (!stream.Write(rawRequest)) return response;
    std::string pending;
    if (!ReadMessage(stream, pending, response, nullptr, timeoutMs)) return Message();
    return response;
}

std::string ExchangeUntilClosed(uint16_t port, const std::string& bytes, const std::string& fromAddress,
                                int timeoutMs, bool* closed)
{
    if (closed) *closed = false;
    const int fd = Connect(port, fromAddress);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::string response;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        response.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return response;
}

std::string BodyOf(const std::string& response)
{
    const std::size_t head = response.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : response.substr(head + 4);
}

}  // namespace testpeer
