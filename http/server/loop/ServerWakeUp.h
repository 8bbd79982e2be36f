#pragma once

// ServerWakeUp: the descriptor that ends the server loop's poll early. A request thread that hands a
// connection back signals it, so that the loop takes the connection up at once rather than at the end of its
// poll time-out. An eventfd, written once for all the signals until the loop drains it: a signaller queues its
// work first, and the loop looks at every queue after each drain, so a signal made while the loop drains
// (which writes nothing) finds its work taken up in that pass, and none is lost before the next poll. Signal
// never blocks.
//
// Beside it, the stop descriptor: readable from the moment the server sets its stop flag, for good (it is
// never drained). A request thread waiting for its client waits for that descriptor too, so it sleeps until
// its socket, its deadline or the stop, and notices the stop at once.

#include <atomic>
#include <cstdint>

class ServerWakeUp {
public:
    // Throws SocketError when no descriptor can be made.
    ServerWakeUp();
    ~ServerWakeUp();
    ServerWakeUp(const ServerWakeUp&) = delete;
    ServerWakeUp& operator=(const ServerWakeUp&) = delete;

    int32_t Descriptor() const { return m_descriptor; }
    // From any thread.
    void Signal() const;
    // On the loop's thread, after the poll found the descriptor readable; the loop then looks at what the
    // signallers queued.
    void Drain() const;
    // The writes signals made (each one a system call): what waking the loop costs, counted.
    uint64_t WriteCount() const { return m_writes.load(std::memory_order_relaxed); }

    int32_t StopDescriptor() const { return m_stop; }
    // After the stop flag is set; from any thread, any number of times.
    void SignalStop() const;

private:
    int32_t m_descriptor;
    int32_t m_stop;
    // Written since the last drain: later signals write nothing.
    mutable std::atomic<bool> m_signalled{false};
    mutable std::atomic<uint64_t> m_writes{0};
};
