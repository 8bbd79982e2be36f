#pragma once

// Test support of the upstream client: a scriptable HTTP server on a loopback port that answers plain
// HTTP and TLS on the same port (the first byte decides), each connection on a thread of its own; each request read
// (head and Content-Length body) goes to the test's script, which writes whatever bytes it wants, may
// stall or close. It counts accepted connections and records every request. Also: a development CA with a
// server certificate for 127.0.0.1 and a client certificate made with the openssl command, a temporary
// KIV_ROOT, and a runner for openssl s_server.

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

struct Request {
    std::string method;
    std::string target;
    std::string head;  // request line and fields, as received
    std::string body;
    bool tls = false;
    // The first value of the field (name ignoring case), "" when absent.
    std::string Field(const std::string& name) const;
    bool HasField(const std::string& name) const;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual void Write(const std::string& bytes) = 0;
    // Reads what the client sends until it closes or the wait passes; returns the bytes.
    virtual std::string ReadUntilClosed(int timeoutMs) = 0;
    // Whether the client closed (or the server is stopping) within the wait; bytes that arrive are kept.
    virtual bool PeerClosed(int timeoutMs) = 0;
    // Over TLS: sends close_notify and keeps the socket open.
    virtual void CloseNotify() {}
    bool close = false;  // set by the script: no further request on this connection
};

using Script = std::function<void(const Request&, Connection&)>;

class ScriptedServer {
public:
    // With a context, connections that start with a TLS record are served over TLS.
    explicit ScriptedServer(Script script, std::shared_ptr<SSL_CTX> tls = nullptr);
    ~ScriptedServer();

    uint16_t Port() const { return m_port; }
    std::string URL(const std::string& path, bool https = false) const;
    int Accepts() const { return m_accepts.load(); }
    std::vector<Request> Requests() const;
    // Waits until at least n requests have arrived (by default up to a minute: far beyond any run).
    bool WaitForRequests(size_t n, int timeoutMs = 60000) const;

private:
    void Loop();
    void Serve(int descriptor);

    Script m_script;
    std::shared_ptr<SSL_CTX> m_tls;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepts{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

// "HTTP/1.1 {status} {reason}" with the extra field lines, a Content-Length and the body.
std::string Response(int status, const std::string& reason, const std::string& body,
                     const std::string& fields = "");

struct PKI {
    std::string dir;
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
    std::string clientCert;
    std::string clientKey;
};
// Made once per test process in a temporary directory.
const PKI& TestPKI();
std::shared_ptr<SSL_CTX> ServerContext();

int Shell(const std::string& command);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
uint16_t FreePort();

// KIV_ROOT in a fresh temporary directory with an empty relay settings file, for one test.
class TemporaryRoot {
public:
    TemporaryRoot();
    ~TemporaryRoot();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// openssl s_server in the background on a free port, until destroyed.
class SServer {
public:
    explicit SServer(const std::string& arguments);
    ~SServer();
    uint16_t Port() const { return m_port; }
    // What it printed so far.
    std::string Output() const;

private:
    pid_t m_pid = -1;
    int m_reservation = -1;
    uint16_t m_port = 0;
    std::string m_output;
};

}  // namespace clienttest
