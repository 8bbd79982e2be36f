#pragma once

// A parent relay as a test fixture: a plain HTTP server on an ephemeral 127.0.0.1 port that records each
// request (request line, headers, body) and answers every one with the scripted status and body, closing the
// connection after each answer. A connection that opens with a TLS handshake is recorded as the line "TLS"
// and closed.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pluginstest {

struct SeenRequest {
    std::string line;  // "GET /path?query HTTP/1.1"
    std::string head;  // the header lines
    std::string body;
};

class StubParent {
public:
    StubParent();
    ~StubParent();
    uint16_t Port() const { return m_port; }
    void Answer(int status, const std::string& body, const std::string& extraHeaders = "");
    // While held, a request is recorded but its answer waits for Release.
    void Hold();
    void Release();
    std::vector<SeenRequest> Seen() const;

private:
    void Loop();
    void Serve(int descriptor);

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    int m_status = 200;
    std::string m_body;
    std::string m_extraHeaders;
    std::vector<SeenRequest> m_seen;
    bool m_held = false;
    std::condition_variable m_released;
    std::thread m_thread;
};

// Trennavar Server/ClientRegister/ParentRelayURL.
void SetParentRelayURL(const std::string& url);

}  // namespace pluginstest
