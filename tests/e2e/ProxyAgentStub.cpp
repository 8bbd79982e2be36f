#include "ProxyAgentStub.h"

#include "support/HTTPTestPeer.h"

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

ProxyAgentStub::ProxyAgentStub(uint16_t wanted)
{
    // Without SO_REUSEADDR: a port another case has only reserved (bound, not yet listening) is not taken from it.
    m_listener = testpeer::ListenOn("127.0.0.1", wanted, false);
    m_onWanted = m_listener >= 0;
    // Another socket holds it (rare): a free port, which the case then names to the relay.
    if (m_listener < 0) m_listener = testpeer::ListenOn("127.0.0.1", 0, false);
    if (m_listener < 0) throw std::runtime_error("the proxy agent stub cannot listen");
    m_port = testpeer::PortOf(m_listener);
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
    }
}

// One request a connection: the relay opens one per notification.
void ProxyAgentStub::Serve(int fd)
{
    testpeer::Stream stream(fd, nullptr);
    std::string pending;
    stubparent::Message message;
    if (!testpeer::ReadMessage(stream, pending, message, &m_stop, 30000)) return;
    message.peer = "127.0.0.1";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(message);
    }
    stream.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace e2e
