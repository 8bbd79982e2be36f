#pragma once
// Raw client sockets of the tests and benches that stand for many computers: each binds a loopback address
// (127.0.0.2 and up) before it connects to a server on 127.0.0.1. No gtest and no TLS here: the benches link
// this without the tests.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testpeer {

// 127.0.0.0 plus host (below 2^24), in host order: Loopback(2) is 127.0.0.2.
uint32_t Loopback(uint32_t host);

// A blocking socket bound to the address (host order) and not connected yet, for a client of the tests to
// connect, its receive buffer set first when receiveBuffer is not 0; -1 when it could not be made.
int SocketFrom(uint32_t address, int receiveBuffer = 0);

// How ConnectFrom leaves its socket: non-blocking with its handshake under way, or blocking and connected.
enum class Handshake { Started, Done };

// A socket from the address (host order) to 127.0.0.1:port; -1 when it could not be made or, waiting for the
// handshake, when the connect failed. The source port is chosen at the connect for the whole address pair
// (IP_BIND_ADDRESS_NO_PORT), so crowds of several tests at once share the source addresses. A receive buffer
// size other than 0 is set before the handshake (so that the window it offers is that small).
int ConnectFrom(uint32_t address, uint16_t port, Handshake handshake = Handshake::Started, int receiveBuffer = 0);

// Writes all of the bytes on a blocking socket; false when the peer stopped taking them.
bool SendAll(int fd, const char* bytes, std::size_t size);
bool SendAll(int fd, const std::string& bytes);

// The status of the answer on the connection, read until its head and Content-Length body are whole, it
// closes or the deadline passes; 0 when no status line came.
int ReadStatus(int fd, std::chrono::steady_clock::time_point deadline);

// A request kept in flight: sends the head and all of the body but its last byte, then waits for an answer
// that comes before the end (a refusal), or for go, when it sends the last byte and reads the answer. The
// answer's status; 0 when none came by the deadline.
int PostHoldingTheLastByte(int fd, const std::string& head, const std::string& body, const std::atomic<bool>& go,
                           std::chrono::steady_clock::time_point deadline);

}  // namespace testpeer
