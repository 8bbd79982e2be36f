#include "ParentGate.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace e2e {

namespace {

// The lowest port the kernel hands out as a connection's source port.
unsigned EphemeralLow()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0, high = 0;
    return range >> low >> high && low > 2048 ? low : 32768;
}

}  // namespace

void ParentGate::Open()
{
    if (m_carrier) return;
    if (m_port == 0) {
        // Below the ephemeral range: closed, the port stays free for the reopening, where a port of that range
        // could meanwhile become the source port of any connection made on the machine.
        const unsigned low = EphemeralLow();
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<unsigned> port(1024, low - 1);
        for (int attempt = 0; !m_carrier && attempt < 200; ++attempt) {
            try {
                m_carrier = std::make_unique<LoopbackCarrier>(
                    m_toPort, LoopbackCarrier::Options{"", static_cast<uint16_t>(port(pick)), true});
            } catch (const std::runtime_error&) {
                // Taken by another listener: another port.
            }
        }
        if (!m_carrier) throw std::runtime_error("no free port below the ephemeral range for the parent gate");
    } else {
        m_carrier = std::make_unique<LoopbackCarrier>(m_toPort, LoopbackCarrier::Options{"", m_port, true});
    }
    m_port = m_carrier->Port();
    m_changed = std::chrono::steady_clock::now();
}

}  // namespace e2e
