#include "support/HTTPTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <stdexcept>

namespace testpeer {

namespace {

std::shared_ptr<SSL_CTX> MakeContext(const std::string& certificate, const std::string& key)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test peer: cannot load " + certificate);
    return std::shared_ptr<SSL_CTX>(context, SSL_CTX_free);
}

}  // namespace

int ListenOn(const std::string& address, uint16_t port, bool reuse)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int descriptor)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
}

HTTPPeer::HTTPPeer(Answer answer, const std::string& certificateFile, const std::string& keyFile,
                   const std::string& address)
    : m_answer(std::move(answer)), m_address(address)
{
    if (!certificateFile.empty()) m_tls = MakeContext(certificateFile, keyFile);
    m_listener = ListenOn(address, 0);
    if (m_listener < 0) throw std::runtime_error("test peer: cannot listen on " + address);
    m_port = PortOf(m_listener);
    m_thread = std::thread([this] { Loop(); });
}

HTTPPeer::~HTTPPeer()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (auto& worker : m_workers)
        if (worker.joinable()) worker.join();
    ::close(m_listener);
}

std::string HTTPPeer::URL(const std::string& path, bool https) const
{
    return std::string(https ? "https://" : "http://") + m_address + ":" + std::to_string(m_port) + path;
}

std::vector<Message> HTTPPeer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool HTTPPeer::WaitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

void HTTPPeer::SetAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
}

void HTTPPeer::Loop()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_connections;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, fd, address = std::string(text)] { Serve(fd, address); });
    }
}

void HTTPPeer::Serve(int descriptor, std::string peer)
{
    SSL* ssl = nullptr;
    if (m_tls) {
        unsigned char first = 0;
        pollfd p{descriptor, POLLIN, 0};
        if (::poll(&p, 1, 60000) > 0 && ::recv(descriptor, &first, 1, MSG_PEEK) == 1 && first == 0x16) {
            ++m_tlsConnections;
            ssl = SSL_new(m_tls.get());
            SSL_set_fd(ssl, descriptor);
            if (SSL_accept(ssl) != 1) {
                ERR_clear_error();
                Stream dropped(descriptor, ssl);
                return;
            }
        }
    }
    Stream stream(descriptor, ssl);
    std::string pending;
    for (;;) {
        Message request;
        if (!ReadMessage(stream, pending, request, &m_stop, 30000)) return;
        request.tls = ssl != nullptr;
        request.peer = peer;
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            answer = m_answer;
        }
        m_arrived.notify_all();
        const std::string reply = answer(request);
        if (reply.empty() || !stream.Write(reply)) return;
        if (SameIgnoringCase(request.Field("Connection"), "close")) return;
    }
}

}  // namespace testpeer
