#pragma once

// Test support for the HTTP server: a recording logger, a temporary web root, a server on an ephemeral
// loopback port run on its own thread, and raw-socket clients.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerLogger.h"
#include "platform/LocalPort.h"

// How long a test waits for what is sure to come (an answer, a close, a log line): far beyond any run, however
// slow or busy the machine. The event ends the wait, so a passing test never spends it.
constexpr int cPatienceMs = 60000;

// Waits until the condition holds, up to cPatienceMs; false when it never did.
template <class Condition>
bool Eventually(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(cPatienceMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RecordingLogger : public HTTPServerLogger {
public:
    void Critical(const UStringRef<UTF8>& message) override { Add("C: ", message); }
    void Debug(const UStringRef<UTF8>& message) override { Add("D: ", message); }
    void AuditSSL(const UStringRef<UTF8>& message) override { Add("A: ", message); }

    std::vector<std::string> Lines() const;
    bool Has(const std::string& line) const;
    // Waits for the line, up to cPatienceMs.
    bool WaitFor(const std::string& line) const;
    std::size_t Count(const std::string& line) const;
    void Clear();

private:
    void Add(const char* channel, const UStringRef<UTF8>& message);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Installs a recording logger for the lifetime of the object.
class LoggerScope {
public:
    LoggerScope();
    ~LoggerScope();
    RecordingLogger logger;

private:
    HTTPServerLogger* m_previous;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// The configuration of a test server: defaults, loopback only, an ephemeral port, the given web root.
HTTPServerConfiguration TestConfiguration(const std::string& root);

class RunningServer {
public:
    // Binds 127.0.0.1 on an ephemeral port and runs the server on a thread.
    explicit RunningServer(const HTTPServerConfiguration& configuration,
                           const HTTPPlugInDispatch& registry = HTTPPlugInDispatch::None());
    template <class Server>
    static std::unique_ptr<RunningServer> With(const HTTPServerConfiguration& configuration);
    ~RunningServer();

    uint16_t Port() const { return m_port; }
    HTTPServer& Server() { return *m_server; }
    void Stop();

    HTTPServerConfiguration configuration;
    UnixPlatform::Event stopEvent;

private:
    RunningServer() = default;
    void Start(std::unique_ptr<HTTPServer> server);

    ServerSocketVector m_sockets;
    std::unique_ptr<HTTPServer> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
    friend struct RunningServerAccess;

public:
    // For With<>: binds the sockets and hands them to a server the caller builds.
    ServerSocketVector& Sockets() { return m_sockets; }
    static std::unique_ptr<RunningServer> Empty(const HTTPServerConfiguration& configuration);
    void Launch(std::unique_ptr<HTTPServer> server) { Start(std::move(server)); }
};

template <class Server>
std::unique_ptr<RunningServer> RunningServer::With(const HTTPServerConfiguration& configuration)
{
    auto running = Empty(configuration);
    running->Launch(std::make_unique<Server>(running->configuration, HTTPPlugInDispatch::None(), running->stopEvent,
                                             &running->Sockets()));
    return running;
}

class Client {
public:
    explicit Client(uint16_t port);
    // Connects a socket made earlier (for tests that must make it before a descriptor limit drops).
    Client(uint16_t port, int descriptor);
    ~Client();
    void Send(const std::string& bytes);
    // Everything until the peer closes or the time-out (ms) passes without data.
    std::string ReadAll(int timeoutMs = cPatienceMs);
    // One response: head and its body, by Content-Length or chunked; empty when the peer closed first. A
    // short time-out asks whether an answer comes at once: a slow server can only make that "no".
    std::string ReadResponse(int timeoutMs = cPatienceMs);
    // Whether the peer closed (read gives 0) within the time-out. A short one asks whether the connection
    // stays open: a slow server can only make that "yes".
    bool ClosedWithin(int timeoutMs);
    // Whether the peer closes, waiting up to cPatienceMs.
    bool Closes() { return ClosedWithin(cPatienceMs); }
    int Descriptor() const { return m_fd; }

private:
    bool Fill(int timeoutMs);
    int m_fd = -1;
    std::string m_pending;
    bool m_eof = false;
};

std::string Body(const std::string& response);
std::string StatusLine(const std::string& response);
// The value of a header of the response head (first match, exact name), or empty.
std::string HeaderValue(const std::string& response, const std::string& name);
// Runs a command and returns its standard output.
std::string RunCommand(const std::string& command);
