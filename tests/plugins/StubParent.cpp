#include "StubParent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "settings/ConfigurationNumber.h"

namespace pluginstest {

StubParent::StubParent()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0)
        throw std::runtime_error("cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Loop(); });
}

StubParent::~StubParent()
{
    m_stop = true;
    Release();
    m_thread.join();
    ::close(m_listener);
}

void StubParent::Answer(int status, const std::string& body, const std::string& extraHeaders)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    m_body = body;
    m_extraHeaders = extraHeaders;
}

void StubParent::Hold()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
}

void StubParent::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_released.notify_all();
}

std::vector<SeenRequest> StubParent::Seen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

void StubParent::Loop()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) continue;
        Serve(descriptor);
        ::close(descriptor);
    }
}

void StubParent::Serve(int descriptor)
{
    std::string data;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    for (;;) {
        pollfd p{descriptor, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
        const ssize_t n = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<size_t>(n));
        // A TLS handshake record: the caller spoke https to this plain parent.
        if (static_cast<unsigned char>(data[0]) == 0x16) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(SeenRequest{"TLS", "", ""});
            return;
        }
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = data.find("\ncontent-length:") != std::string::npos ? data.find("\ncontent-length:")
                                                                                 : data.find("\nContent-Length:");
            if (at != std::string::npos && at < headEnd) wanted = std::strtoul(data.c_str() + at + 16, nullptr, 10);
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + wanted) break;
    }
    SeenRequest seen;
    const size_t lineEnd = data.find("\r\n");
    seen.line = data.substr(0, lineEnd);
    seen.head = data.substr(lineEnd + 2, headEnd - lineEnd - 2);
    seen.body = data.substr(headEnd + 4, wanted);
    std::string answer;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_seen.push_back(seen);
        m_released.wait(lock, [this] { return !m_held || m_stop; });
        answer = "HTTP/1.1 " + std::to_string(m_status) + " Scripted\r\nContent-Length: " +
                 std::to_string(m_body.size()) + "\r\nConnection: close\r\n" + m_extraHeaders + "\r\n" + m_body;
    }
    size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = ::send(descriptor, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void SetParentRelayURL(const std::string& url)
{
    const auto* p = reinterpret_cast<const uint8_t*>(url.data());
    ConfigurationString(cConfigurationClient, U8("Trennavar Server"), U8("ClientRegister"), U8("ParentRelayURL"), U8(""))
        .Set(UStringRef<UTF8>(p, p + url.size()));
}

}  // namespace pluginstest
