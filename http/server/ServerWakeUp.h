#pragma once

// ServerWakeUp: the descriptor that ends the server loop's poll early. A request thread that hands a
// connection back signals it, so that the loop takes the connection up at once rather than at the end of its
// poll time-out. An eventfd: signals add up in a counter until the loop drains it, so none is lost between a
// drain and the next poll, and Signal never blocks.
//
// Beside it, the stop descriptor: readable from the moment the server sets its stop flag, for good (it is
// never drained). A request thread waiting for its client waits for that descriptor too, so it sleeps until
// its socket, its deadline or the stop, and notices the stop at once.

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
    // On the loop's thread, after the poll found the descriptor readable.
    void Drain() const;

    int32_t StopDescriptor() const { return m_stop; }
    // After the stop flag is set; from any thread, any number of times.
    void SignalStop() const;

private:
    int32_t m_descriptor;
    int32_t m_stop;
};
