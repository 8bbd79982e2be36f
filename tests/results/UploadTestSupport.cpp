#include "UploadTestSupport.h"

#include "http/server/HTTPText.h"
#include "support/HTTPTestClient.h"
#include "support/HTTPTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace uploadtest {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string HeaderIn(const std::string& head, const std::string& name)
{
    size_t at = head.find("\r\n");
    const std::string wanted = Lower(name) + ":";
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t next = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        if (Lower(line.substr(0, wanted.size())) == wanted) {
            size_t v = wanted.size();
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        at = next;
    }
    return "";
}

// Reads a head (with its start line) and a Content-Length body; false when the peer closed first.
bool ReadMessage(testpeer::Stream& stream, std::string& head, std::string& body, const std::atomic<bool>* stop)
{
    std::string pending;
    testpeer::Message message;
    // A minute: far above a quiet run, it only bounds a fault.
    if (!testpeer::ReadMessage(stream, pending, message, stop, 60000))
        return false;
    head = message.head;
    body = message.body;
    return true;
}

Reply Exchange(uint16_t port, const std::string& bytes, bool endSending)
{
    const int fd = testpeer::Connect(port);
    testpeer::Stream stream(fd, nullptr);
    stream.Write(bytes);
    if (endSending)
        ::shutdown(fd, SHUT_WR);
    Reply reply;
    if (ReadMessage(stream, reply.head, reply.body, nullptr)) {
        const size_t space = reply.head.find(' ');
        reply.status = space == std::string::npos ? 0 : std::atoi(reply.head.c_str() + space + 1);
    }
    return reply;
}

std::string Hex(const unsigned char* bytes, size_t length)
{
    std::string hex;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

uint64_t Number(const std::string& text)
{
    return text.empty() ? 0 : std::stoull(text);
}

} // namespace

std::string Reply::Header(const std::string& name) const { return HeaderIn(head, name); }

Reply Send(uint16_t port, const std::string& method, const std::string& target, const std::string& body)
{
    return Exchange(port,
                    method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    false);
}

Reply SendRaw(uint16_t port, const std::string& bytes)
{
    return Exchange(port, bytes, true);
}

UploadServer::UploadServer(PostFileOptionsManager& options, BufferDirCounter::Clock clock)
{
    if (!clock) {
        auto readings = std::make_shared<std::atomic<int64_t>>(0);
        clock = [readings] { return TimeMark(readings->fetch_add(10000000) + 10000000); };
    }
    m_configuration.SetDefaults();
    m_configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
    m_configuration.PortNumber = 0;
    m_configuration.ServerRootPath = options.GetWWWDirectory();
    auto plugIn = std::make_unique<RelayPostFilePlugIn>(options, std::move(clock));
    m_plugIn = plugIn.get();
    m_registry.Register(std::move(plugIn));
    if (!TryBindWithRetry(m_configuration, m_stop, &m_sockets))
        throw std::runtime_error("bind");
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(m_sockets.front()->Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    m_server = std::make_unique<HTTPServer>(m_configuration, m_registry, m_stop, &m_sockets);
    m_thread = std::thread([this] { m_server->Run(); });
}

UploadServer::~UploadServer()
{
    m_stop.SetEvent();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

std::string UploadServer::URL(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

StubParent::StubParent(Script script) : m_script(std::move(script))
{
    m_listener = testpeer::ListenOn("127.0.0.1", 0);
    if (m_listener < 0)
        throw std::runtime_error("stub bind");
    m_port = testpeer::PortOf(m_listener);
    m_thread = std::thread([this] { Loop(); });
}

StubParent::~StubParent()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

std::string StubParent::Host() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<StubRequest> StubParent::Requests() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_requests;
}

std::string StubParent::Held(const std::string& sha1) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    auto found = m_held.find(sha1);
    return found == m_held.end() ? "" : found->second;
}

std::string StubParent::Answer(int status, const std::string& body, const std::string& fields)
{
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string StubParent::Keep(const StubRequest& request, uint64_t throttle, uint64_t chunk)
{
    std::string held;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::string& bytes = m_held[request.sha1];
        if (request.start == bytes.size())
            bytes += request.body;
        held = std::to_string(bytes.size());
    }
    const std::string r = held + "," + std::to_string(throttle) + "," + std::to_string(chunk) + "\r\n";
    return Answer(200, "Success: " + r, "x-kiv-upload-result: Success=" + r);
}

void StubParent::Loop()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            Serve(fd);
    }
}

void StubParent::Serve(int fd)
{
    testpeer::Stream stream(fd, nullptr);
    std::string head, body;
    if (!ReadMessage(stream, head, body, &m_stop))
        return;
    StubRequest request;
    const size_t space = head.find(' ');
    request.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    request.body = body;
    const size_t query = request.target.find('?');
    std::string rest = query == std::string::npos ? "" : request.target.substr(query + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string pair = rest.substr(0, amp);
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
        const size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        if (name == "sha1") {
            request.sha1 = value;
        } else if (name == "range") {
            const size_t a = value.find(','), b = value.find(',', a + 1);
            request.start = Number(value.substr(0, a));
            request.end = Number(value.substr(a + 1, b - a - 1));
            request.total = Number(value.substr(b + 1));
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_requests.push_back(request);
    }
    stream.Write(m_script ? m_script(request, *this) : Keep(request));
    ::shutdown(fd, SHUT_WR);
}

std::string SHA1Hex(const std::string& bytes)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    ::SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return Hex(digest, sizeof digest);
}

std::string SHA256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return Hex(digest, sizeof digest);
}

void SetAge(const std::string& path, int64_t seconds)
{
    const time_t when = ::time(nullptr) - static_cast<time_t>(seconds);
    struct timeval times[2] = {{when, 0}, {when, 0}};
    if (::utimes(path.c_str(), times) != 0)
        throw std::runtime_error("utimes " + path);
}

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 0x12345678u;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace uploadtest
