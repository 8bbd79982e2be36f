#pragma once
// A parent that goes away and comes back: a port of 127.0.0.1 that carries every connection to the stub
// parent's port while it is open; closed, it resets the connections it carries and refuses new ones (nothing
// listens on the port), as a parent relay that stopped does; opened again, it listens on the same port.

#include "LoopbackCarrier.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace e2e {

class ParentGate {
public:
    explicit ParentGate(uint16_t toPort) : m_toPort(toPort) { Open(); }

    uint16_t Port() const { return m_port; }
    void Close()
    {
        m_carrier.reset();
        m_changed = std::chrono::steady_clock::now();
    }
    void Open();
    // When it was last opened or closed.
    std::chrono::steady_clock::time_point Changed() const { return m_changed; }

private:
    uint16_t m_toPort;
    uint16_t m_port = 0;
    std::unique_ptr<LoopbackCarrier> m_carrier;
    std::chrono::steady_clock::time_point m_changed = std::chrono::steady_clock::now();
};

}  // namespace e2e
