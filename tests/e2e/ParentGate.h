#pragma once
// A parent that goes away and comes back: a port of 127.0.0.1 that carries every connection to the stub
// parent's port while it is open; closed, it drops the connections it carries and refuses new ones (nothing
// listens on the port), as a parent relay that stopped does; opened again, it listens on the same port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

class ParentGate {
public:
    explicit ParentGate(uint16_t toPort);
    ~ParentGate();
    ParentGate(const ParentGate&) = delete;
    ParentGate& operator=(const ParentGate&) = delete;

    uint16_t Port() const { return m_port; }
    void Close();
    void Open();
    // When it was last opened or closed.
    std::chrono::steady_clock::time_point Changed() const { return m_changed; }

private:
    void Listen();
    void Accept(int listener, int wake);
    void Carry(int inner, int outer, int wake);
    // Ends the acceptor and the carriers of the current opening.
    void Shut();

    uint16_t m_toPort;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};  // written at a close: every thread of the opening wakes and returns
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_carriers;
    std::chrono::steady_clock::time_point m_changed = std::chrono::steady_clock::now();
};

}  // namespace e2e
