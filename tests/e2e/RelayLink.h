#pragma once
// The network between two relays on one machine: a relay's connections to its parent arrive from 127.0.0.1,
// which the parent takes for its own local client. A link listens on a port of 127.0.0.1 and carries every
// connection made to it, byte for byte (TLS included), to the parent's port from another loopback address, so
// the parent sees the child relay as a computer of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class RelayLink {
public:
    // from: the address the parent sees (127.0.0.2 and up); toPort: the parent's port on 127.0.0.1.
    RelayLink(std::string from, uint16_t toPort);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    uint16_t Port() const { return m_port; }
    const std::string& From() const { return m_from; }
    // The connections carried so far whose first bytes from the child were a TLS record, and the others.
    int TLSConnections() const { return m_tls.load(); }
    int PlainConnections() const { return m_plain.load(); }

private:
    void Accept();
    void Carry(int inner, int outer);

    std::string m_from;
    uint16_t m_toPort;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};  // written once at the end: every thread's poll wakes and returns
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_carriers;
    std::atomic<int> m_tls{0};
    std::atomic<int> m_plain{0};
};

}  // namespace e2e
