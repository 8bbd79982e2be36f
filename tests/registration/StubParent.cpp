#include "StubParent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <cstring>
#include <stdexcept>

namespace stubparent {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A connection's byte stream, plain or TLS.
class Stream {
public:
    Stream(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~Stream()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ::close(m_fd);
    }
    // False on close, failure, stop or time-out.
    bool Read(std::string& into, const std::atomic<bool>* stop, int timeoutMs)
    {
        char buffer[16384];
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            if (stop && stop->load()) return false;
            if (!m_ssl || SSL_pending(m_ssl) == 0) {
                pollfd p{m_fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, 100);
                if (ready == 0) continue;
                if (ready < 0) return false;
            }
            const int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer) : static_cast<int>(::read(m_fd, buffer, sizeof buffer));
            if (n <= 0) {
                if (m_ssl && SSL_get_error(m_ssl, n) == SSL_ERROR_WANT_READ) continue;
                return false;
            }
            into.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }
    bool Write(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = m_ssl ? SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                : static_cast<int>(::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    SSL* m_ssl;
};

// Reads one message (head and Content-Length body) from the stream; false when none arrives whole.
bool ReadMessage(Stream& stream, std::string& pending, Message& message, const std::atomic<bool>* stop, int timeoutMs)
{
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!stream.Read(pending, stop, timeoutMs)) return false;
    const Message head = ParseHead(pending.substr(0, end));
    pending.erase(0, end + 4);
    std::size_t length = 0;
    const std::string declared = head.Field("Content-Length");
    if (!declared.empty()) length = std::stoul(declared);
    while (pending.size() < length)
        if (!stream.Read(pending, stop, timeoutMs)) return false;
    message.startLine = head.startLine;
    message.fields = head.fields;
    message.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

std::shared_ptr<SSL_CTX> MakeContext(const std::string& certificate, const std::string& key)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("stub parent: cannot load " + certificate);
    return std::shared_ptr<SSL_CTX>(context, SSL_CTX_free);
}

}  // namespace

std::string Message::Field(const std::string& name) const
{
    for (const auto& field : fields)
        if (SameIgnoringCase(field.first, name)) return field.second;
    return std::string();
}

bool Message::HasField(const std::string& name) const
{
    for (const auto& field : fields)
        if (SameIgnoringCase(field.first, name)) return true;
    return false;
}

std::string Message::Method() const { return startLine.substr(0, startLine.find(' ')); }

std::string Message::Target() const
{
    const auto first = startLine.find(' ');
    if (first == std::string::npos) return std::string();
    const auto second = startLine.find(' ', first + 1);
    return startLine.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

int Message::Status() const
{
    if (startLine.compare(0, 5, "HTTP/") != 0) return 0;
    const auto space = startLine.find(' ');
    return space == std::string::npos ? 0 : std::atoi(startLine.c_str() + space + 1);
}

Message ParseHead(const std::string& head)
{
    Message message;
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        if (first) {
            message.startLine = line;
            first = false;
        } else if (!line.empty()) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                message.fields.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        }
        start = end + 2;
    }
    return message;
}

std::string Response(int status, const std::string& reason, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& field : fields) text += field.first + ": " + field.second + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

StubParent::StubParent(Answer answer, const std::string& certificateFile, const std::string& keyFile,
                       const std::string& address)
    : m_answer(std::move(answer)), m_address(address)
{
    if (!certificateFile.empty()) m_tls = MakeContext(certificateFile, keyFile);
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(m_listener, 128) != 0)
        throw std::runtime_error("stub parent: cannot listen on " + address);
    socklen_t length = sizeof bound;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.sin_port);
    m_thread = std::thread([this] { Loop(); });
}

StubParent::~StubParent()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (auto& worker : m_workers)
        if (worker.joinable()) worker.join();
    ::close(m_listener);
}

std::string StubParent::URL(const std::string& path, bool https) const
{
    return std::string(https ? "https://" : "http://") + m_address + ":" + std::to_string(m_port) + path;
}

std::vector<Message> StubParent::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool StubParent::WaitForRequests(std::size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

void StubParent::SetAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
}

void StubParent::Loop()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept(m_listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (fd < 0) continue;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, fd, address = std::string(text)] { Serve(fd, address); });
    }
}

void StubParent::Serve(int descriptor, std::string peer)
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

Message SendFrom(const std::string& fromAddress, uint16_t port, const std::string& rawRequest, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw std::runtime_error("fake client: cannot bind " + fromAddress);
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        throw std::runtime_error("fake client: cannot connect");
    }
    Stream stream(fd, nullptr);
    Message response;
    if (!stream.Write(rawRequest)) return response;
    std::string pending;
    if (!ReadMessage(stream, pending, response, nullptr, timeoutMs)) return Message();
    return response;
}

}  // namespace stubparent
