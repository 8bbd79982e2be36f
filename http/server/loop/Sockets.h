#pragma once

// The socket layer under the HTTP server: thin wrappers over the BSD calls that turn every failure into an
// exception chosen by the error number, the owned descriptor AutoSOCKET, and the poll set SocketSet with
// the one-socket waits. Nothing here waits except SocketSet::Select.

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/Buffer.h"
#include "core/DebuggableException.h"
#include "text/ExceptionPL.h"
#include "text/time/TimeInterval.h"

class SocketError : public ExceptionPL {
public:
    explicit SocketError(int32_t error);
    int32_t Error() const { return m_error; }

private:
    int32_t m_error;
};
class SocketBusyError : public DebuggableException {};
class SocketAddrInUse : public NonDumpableDebuggableException {};
class SocketFileLimit : public DebuggableException {};
class SocketClosedError : public DebuggableException {};

class AutoSOCKET {
public:
    AutoSOCKET() = default;
    explicit AutoSOCKET(int32_t descriptor) : m_descriptor(descriptor) {}
    AutoSOCKET(AutoSOCKET&& other) noexcept : m_descriptor(other.Release()) {}
    AutoSOCKET& operator=(AutoSOCKET&& other) noexcept;
    AutoSOCKET(const AutoSOCKET&) = delete;
    AutoSOCKET& operator=(const AutoSOCKET&) = delete;
    ~AutoSOCKET() { DisposeSOCKET(m_descriptor); }

    int32_t Get() const { return m_descriptor; }
    int32_t Release();
    static void DisposeSOCKET(int32_t descriptor);

private:
    int32_t m_descriptor = -1;
};

namespace Sockets {

enum ShutdownType { ShutdownReceive = 0, ShutdownSend = 1, ShutdownBoth = 2 };

int32_t GetLastSocketError();
[[noreturn]] void ThrowSocketError(int32_t error);
[[noreturn]] void ThrowLastSocketError();
void ThrowLastSocketError(int result);

AutoSOCKET socket(int family, int type, int protocol);
void setsockopt(int32_t s, int level, int option, const void* value, socklen_t length);
void setsockopt(int32_t s, int level, int option, int32_t value);
void bind(int32_t s, const sockaddr* address, socklen_t length);
void listen(int32_t s, int backlog);
void connect(int32_t s, const sockaddr* address, socklen_t length);
// accept4, the new descriptor closed at exec from the call itself (no window in which a fork and exec of
// another thread inherits it) and with the further SOCK_ flags given; the peer's address in the buffer, its
// length in and out. Every failure throws, nothing waiting (EAGAIN) too, as SocketError.
AutoSOCKET accept(int32_t s, sockaddr* address, socklen_t* length, int flags = 0);
// The same for a listener drained until nothing is waiting: false then, and nothing thrown (that is the
// common end of a drain); every other failure throws.
bool accept(int32_t s, sockaddr* address, socklen_t* length, int flags, AutoSOCKET& accepted);
// recv into the free window; the window's start moves by the count.
uint32_t recv(int32_t s, Buffer& buffer, int flags);
// send of the unread bytes; the read position moves by the count.
uint32_t send(int32_t s, ConstBuffer& buffer, int flags);
int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds);
void shutdown(int32_t s, ShutdownType how);
void closesocket(int32_t s);
void SetNonBlocking(int32_t s);
void DisableLinger(int32_t s);
void DisableInheritance(int32_t s);
inline void StartupOnce() {}

}  // namespace Sockets

class SocketSet {
public:
    SocketSet();

    void AddReadSocket(int32_t s);
    void AddWriteSocket(int32_t s);
    void Set(int32_t s, uint16_t events);
    std::size_t Insert(const pollfd& entry);
    bool IsEmpty() const { return m_fds.empty(); }

    // Polls for at most the time-out (whole milliseconds); an empty set sleeps instead. An interrupted poll
    // raises SocketBusyError.
    void Select(TimeInterval timeout);

    bool ReadyForRead(int32_t s) const;
    bool ReadyForWrite(int32_t s) const;

private:
    short Returned(int32_t s) const;

    // The position of each descriptor's entry, indexed by descriptor (-1: none); descriptors are small.
    std::vector<int32_t> m_index;
    std::vector<pollfd> m_fds;
};

bool SelectReadSocket(int32_t s, TimeInterval timeout);
bool SelectWriteSocket(int32_t s, TimeInterval timeout);
