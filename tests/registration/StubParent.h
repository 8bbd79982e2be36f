#pragma once
// A stub parent relay for the registration and end-to-end tests: an HTTP/1.1 server on 127.0.0.1 (or another
// loopback address), plain and TLS on one port (a first byte of 0x16 starts TLS), keep-alive, each connection
// on its own thread. Every request is recorded; the answer comes from the test's function as raw bytes.
// Also: a fake client that connects from a chosen loopback address (127.0.0.2 and up are other computers).

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stubparent {

struct Message {
    std::string startLine;  // request line or status line
    std::vector<std::pair<std::string, std::string>> fields;  // in order, as received
    std::string body;
    bool tls = false;
    std::string peer;  // the client's address, for requests

    // The first value of the field (name ignoring case), "" when absent.
    std::string Field(const std::string& name) const;
    bool HasField(const std::string& name) const;
    std::string Method() const;
    std::string Target() const;
    int Status() const;  // of a response; 0 when none
};

// "HTTP/1.1 {status} {reason}", the field lines, a Content-Length and the body.
std::string Response(int status, const std::string& reason, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& fields = {});

// An empty result means: close the connection without an answer.
using Answer = std::function<std::string(const Message& request)>;

class StubParent {
public:
    // With certificate and key files, connections that start with a TLS record are served over TLS.
    explicit StubParent(Answer answer, const std::string& certificateFile = "", const std::string& keyFile = "",
                        const std::string& address = "127.0.0.1");
    ~StubParent();
    StubParent(const StubParent&) = delete;
    StubParent& operator=(const StubParent&) = delete;

    uint16_t Port() const { return m_port; }
    const std::string& Address() const { return m_address; }
    std::string URL(const std::string& path, bool https = false) const;
    std::vector<Message> Requests() const;
    // Connections that began with a TLS record, whether or not the handshake completed.
    int TLSConnections() const { return m_tlsConnections.load(); }
    // Deadlines here are a minute: far above a quiet run, they only bound a fault.
    bool WaitForRequests(std::size_t n, int timeoutMs = 60000) const;
    void SetAnswer(Answer answer);

private:
    void Loop();
    void Serve(int descriptor, std::string peer);

    Answer m_answer;
    std::string m_address;
    std::shared_ptr<SSL_CTX> m_tls;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_tlsConnections{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Message> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

// One plain HTTP/1.1 request from the given loopback address to 127.0.0.1:port; the whole response (head and a
// Content-Length body). An empty startLine means the server closed without answering.
Message SendFrom(const std::string& fromAddress, uint16_t port, const std::string& rawRequest, int timeoutMs = 60000);

// Parses "Name: value" lines (CR LF separated) into a message's fields; the first line is the start line.
Message ParseHead(const std::string& head);

}  // namespace stubparent
