#pragma once
// The network between two relays on one machine: a relay's connections to its parent arrive from 127.0.0.1,
// which the parent takes for its own local client. A link listens on a port of 127.0.0.1 and carries every
// connection made to it, byte for byte (TLS included), to the parent's port from another loopback address, so
// the parent sees the child relay as a computer of its own.

#include "LoopbackCarrier.h"

#include <cstdint>
#include <string>

namespace e2e {

class RelayLink {
public:
    // from: the address the parent sees (127.0.0.2 and up); toPort: the parent's port on 127.0.0.1.
    RelayLink(std::string from, uint16_t toPort) : m_from(from), m_carrier(toPort, {std::move(from), 0, false}) {}

    uint16_t Port() const { return m_carrier.Port(); }
    const std::string& From() const { return m_from; }
    // The connections carried so far whose first bytes from the child were a TLS record, and the others.
    int TLSConnections() const { return m_carrier.TLSConnections(); }
    int PlainConnections() const { return m_carrier.PlainConnections(); }

private:
    std::string m_from;
    LoopbackCarrier m_carrier;
};

}  // namespace e2e
