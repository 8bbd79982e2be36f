#pragma once
// Carries every connection made to a port of 127.0.0.1, byte for byte (TLS included), to another loopback port:
// the network between relays on one machine. Each direction runs until its end, which is passed on as a half
// close; at the carrier's end every carried connection is closed (or reset, as a peer that went away leaves it).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class LoopbackCarrier {
public:
    struct Options {
        std::string from;         // the address the far side sees (127.0.0.2 and up); empty: 127.0.0.1
        uint16_t port = 0;        // the port to listen on; 0: one the kernel picks
        bool resetAtEnd = false;  // at the end, reset the near side's connections instead of closing them
    };

    LoopbackCarrier(uint16_t toPort, Options options);
    ~LoopbackCarrier();
    LoopbackCarrier(const LoopbackCarrier&) = delete;
    LoopbackCarrier& operator=(const LoopbackCarrier&) = delete;

    uint16_t Port() const { return m_port; }
    // The connections carried so far whose first bytes from the near side were a TLS record, and the others.
    int TLSConnections() const { return m_tls.load(); }
    int PlainConnections() const { return m_plain.load(); }

private:
    void Accept();
    void Carry(int inner, int outer);

    uint16_t m_toPort;
    Options m_options;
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
