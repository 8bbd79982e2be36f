#include "ServerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "http/server/HTTPText.h"

void RecordingLogger::Add(const char* channel, const UStringRef<UTF8>& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(channel + HTTPText::Std(message));
}

std::vector<std::string> RecordingLogger::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool RecordingLogger::Has(const std::string& line) const { return Count(line) != 0; }

std::size_t RecordingLogger::Count(const std::string& line) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const auto& l : m_lines) n += l == line;
    return n;
}

bool RecordingLogger::WaitFor(const std::string& line) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(cPatienceMs);
    while (!Has(line)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void RecordingLogger::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

LoggerScope::LoggerScope() : m_previous(HTTPServerLogger::s_logger) { HTTPServerLogger::s_logger = &logger; }
LoggerScope::~LoggerScope() { HTTPServerLogger::s_logger = m_previous; }

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/http16-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir()
{
    const std::string command = "rm -rf '" + m_path + "'";
    if (std::system(command.c_str()) != 0) {
    }
}

std::string TempDir::Write(const std::string& name, const std::string& content) const
{
    const std::string path = m_path + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

HTTPServerConfiguration TestConfiguration(const std::string& root)
{
    HTTPServerConfiguration c;
    c.SetDefaults();
    c.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
    c.PortNumber = 0;
    c.ServerRootPath = FileLocation(HTTPText::Ref(root));
    return c;
}

std::unique_ptr<RunningServer> RunningServer::Empty(const HTTPServerConfiguration& configuration)
{
    std::unique_ptr<RunningServer> running(new RunningServer);
    running->configuration = configuration;
    if (!TryBindWithRetry(running->configuration, running->stopEvent, &running->m_sockets))
        throw std::runtime_error("bind");
    running->m_port = LocalPort(running->m_sockets.front()->Descriptor());
    return running;
}

RunningServer::RunningServer(const HTTPServerConfiguration& c, const HTTPPlugInDispatch& registry) : configuration(c)
{
    if (!TryBindWithRetry(configuration, stopEvent, &m_sockets)) throw std::runtime_error("bind");
    m_port = LocalPort(m_sockets.front()->Descriptor());
    Start(std::make_unique<HTTPServer>(configuration, registry, stopEvent, &m_sockets));
}

void RunningServer::Start(std::unique_ptr<HTTPServer> server)
{
    m_server = std::move(server);
    m_thread = std::thread([this] { m_server->Run(); });
}

void RunningServer::Stop()
{
    stopEvent.SetEvent();
    if (m_server) m_server->WakeUp();
    if (m_thread.joinable()) m_thread.join();
}

RunningServer::~RunningServer()
{
    Stop();
    m_server.reset();
}

Client::Client(uint16_t port) : Client(port, ::socket(AF_INET, SOCK_STREAM, 0)) {}

Client::Client(uint16_t port, int descriptor)
{
    m_fd = descriptor;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
}

Client::~Client()
{
    if (m_fd != -1) ::close(m_fd);
}

void Client::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

bool Client::Fill(int timeoutMs)
{
    if (m_eof) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        m_eof = true;
        return false;
    }
    m_pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string Client::ReadAll(int timeoutMs)
{
    while (Fill(timeoutMs)) {
    }
    std::string all;
    all.swap(m_pending);
    return all;
}

namespace {

// The end of a chunked body that starts at `at`; npos while it is incomplete or not chunked as it should be
// (the response then ends with the connection).
std::size_t ChunkedEnd(const std::string& text, std::size_t at)
{
    for (;;) {
        const std::size_t line = text.find("\r\n", at);
        if (line == std::string::npos || line == at) return std::string::npos;
        char* end = nullptr;
        const std::string digits = text.substr(at, line - at);
        const unsigned long size = std::strtoul(digits.c_str(), &end, 16);
        if (*end != '\0' && *end != ';') return std::string::npos;
        if (size == 0) return text.compare(line + 2, 2, "\r\n") == 0 ? line + 4 : std::string::npos;
        at = line + 2 + size + 2;
        if (text.size() < at) return std::string::npos;
    }
}

}  // namespace

std::string Client::ReadResponse(int timeoutMs)
{
    for (;;) {
        const std::size_t headEnd = m_pending.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            // Field names ignore case.
            std::string head = m_pending.substr(0, headEnd + 4);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t total;
            if (HeaderValue(head, "transfer-encoding") == "chunked") {
                while ((total = ChunkedEnd(m_pending, headEnd + 4)) == std::string::npos && Fill(timeoutMs)) {
                }
                if (total == std::string::npos) total = m_pending.size();
            } else {
                const std::string length = HeaderValue(head, "content-length");
                total = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
                while (m_pending.size() < total && Fill(timeoutMs)) {
                }
            }
            const std::size_t n = m_pending.size() < total ? m_pending.size() : total;
            std::string response = m_pending.substr(0, n);
            m_pending.erase(0, n);
            return response;
        }
        if (!Fill(timeoutMs)) {
            std::string rest;
            rest.swap(m_pending);
            return rest;
        }
    }
}

bool Client::ClosedWithin(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_eof && std::chrono::steady_clock::now() < end) Fill(20);
    return m_eof;
}

std::string Body(const std::string& response)
{
    const std::size_t headEnd = response.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : response.substr(headEnd + 4);
}

std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string HeaderValue(const std::string& response, const std::string& name)
{
    const std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}
