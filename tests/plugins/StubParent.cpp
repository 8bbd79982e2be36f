#include "StubParent.h"

#include "support/HTTPTestPeer.h"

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
    m_listener = testpeer::ListenOn("127.0.0.1", 0, false);
    if (m_listener < 0) throw std::runtime_error("cannot listen");
    m_port = testpeer::PortOf(m_listener);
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
    }
}

void StubParent::Serve(int descriptor)
{
    testpeer::Stream stream(descriptor, nullptr);
    std::string data;
    if (!stream.Read(data, &m_stop, 5000)) return;
    // A TLS handshake record: the caller spoke https to this plain parent.
    if (static_cast<unsigned char>(data[0]) == 0x16) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(SeenRequest{"TLS", "", ""});
        return;
    }
    testpeer::Message request;
    if (!testpeer::ReadMessage(stream, data, request, &m_stop, 5000)) return;
    SeenRequest seen;
    seen.line = request.startLine;
    const size_t lineEnd = request.head.find("\r\n");
    seen.head = lineEnd == std::string::npos ? std::string() : request.head.substr(lineEnd + 2);
    seen.body = request.body;
    std::string answer;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_seen.push_back(seen);
        m_released.wait(lock, [this] { return !m_held || m_stop; });
        answer = "HTTP/1.1 " + std::to_string(m_status) + " Scripted\r\nContent-Length: " +
                 std::to_string(m_body.size()) + "\r\nConnection: close\r\n" + m_extraHeaders + "\r\n" + m_body;
    }
    stream.Write(answer);
}

void SetParentRelayURL(const std::string& url)
{
    const auto* p = reinterpret_cast<const uint8_t*>(url.data());
    ConfigurationString(cConfigurationClient, U8("Trennavar Server"), U8("ClientRegister"), U8("ParentRelayURL"), U8(""))
        .Set(UStringRef<UTF8>(p, p + url.size()));
}

}  // namespace pluginstest
