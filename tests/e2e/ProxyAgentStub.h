#pragma once
// The proxy agent on the relay's machine, as the relay's notifications see it: a plain HTTP listener on
// 127.0.0.1 that records every request (head and Content-Length body) and answers each "200 OK", closing the
// connection. It listens on the port asked for when that port is free, else on a free one.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "registration/StubParent.h"

namespace e2e {

class ProxyAgentStub {
public:
    explicit ProxyAgentStub(uint16_t wanted);
    ~ProxyAgentStub();
    ProxyAgentStub(const ProxyAgentStub&) = delete;
    ProxyAgentStub& operator=(const ProxyAgentStub&) = delete;

    uint16_t Port() const { return m_port; }
    // Whether it listens on the port asked for.
    bool OnWantedPort() const { return m_onWanted; }
    std::vector<stubparent::Message> Requests() const;

private:
    void Loop();
    void Serve(int descriptor);

    int m_listener = -1;
    uint16_t m_port = 0;
    bool m_onWanted = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<stubparent::Message> m_requests;
    std::thread m_thread;
};

}  // namespace e2e
