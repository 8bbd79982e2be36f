#pragma once
// The HTTP peer of the tests (a parent relay, a proxy agent, a server a client talks to): an HTTP/1.1 server
// on 127.0.0.1 (or another loopback address), plain and TLS on one port (a first byte of 0x16 starts TLS),
// keep-alive, each connection on its own thread. Every request is recorded; the answer comes from the
// test's function as raw bytes.

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/HTTPTestMessage.h"

namespace testpeer {

// A listening TCP socket on the loopback address and port (0: any free one), close-on-exec; -1 when it cannot
// listen. With reuse, SO_REUSEADDR: without it, a port another test has only bound is not taken from it.
int ListenOn(const std::string& address, uint16_t port, bool reuse = true);
// The port a socket is bound to.
uint16_t PortOf(int descriptor);

// An empty result means: close the connection without an answer.
using Answer = std::function<std::string(const Message& request)>;

class HTTPPeer {
public:
    // With certificate and key files, connections that start with a TLS record are served over TLS.
    explicit HTTPPeer(Answer answer, const std::string& certificateFile = "", const std::string& keyFile = "",
                      const std::string& address = "127.0.0.1");
    ~HTTPPeer();
    HTTPPeer(const HTTPPeer&) = delete;
    HTTPPeer& operator=(const HTTPPeer&) = delete;

    uint16_t Port() const { return m_port; }
    const std::string& Address() const { return m_address; }
    std::string URL(const std::string& path, bool https = false) const;
    std::vector<Message> Requests() const;
    // Connections that began with a TLS record, whether or not the handshake completed.
    int TLSConnections() const { return m_tlsConnections.load(); }
    // Every connection accepted so far.
    int Connections() const { return m_connections.load(); }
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
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Message> m_requests;
    std::vector<std::thread> m_workers;
    std::thread m_thread;
};

}  // namespace testpeer
