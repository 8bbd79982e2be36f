/*
 * Wraps the POSIX socket calls so that failures arrive as exceptions, and waits for readiness
 * through poll. The wrappers pass their results to ThrowLastSocketError, which reads errno and
 * picks the exception type in ThrowSocketError. SocketSet gathers descriptors, Select polls them,
 * and the Ready queries then read that poll's results; SelectReadSocket and SelectWriteSocket do
 * all three steps for one descriptor.
 */
#include "http/server/loop/Sockets.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/MilliSecondSleep.h"
#include "platform/FileErrors.h"
#include "http/server/HTTPText.h"

SocketError::SocketError(int32_t error)
    : ExceptionPL(HTTPText::Ref("Socket Error: " + MakeErrorString(error))), m_error(error)
{
}

AutoSOCKET& AutoSOCKET::operator=(AutoSOCKET&& other) noexcept
{
    // Without this check a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        DisposeSOCKET(m_descriptor);
        m_descriptor = other.Release();
    }
    return *this;
}

// The caller must close the result from here on; -1 marks the object as holding nothing.
int32_t AutoSOCKET::Release()
{
    const int32_t d = m_descriptor;
    m_descriptor = -1;
    return d;
}

void AutoSOCKET::DisposeSOCKET(int32_t descriptor)
{
    if (descriptor != -1) ::close(descriptor);
}

namespace Sockets {

int32_t GetLastSocketError() { return errno; }

// A non-blocking connect that has merely started (EINPROGRESS) and an interrupted call share
// SocketBusyError, so callers can tell them from real failures. EAGAIN has no case and becomes a
// SocketError.
void ThrowSocketError(int32_t error)
{
    switch (error) {
    case EINPROGRESS:
    case EINTR:
        throw SocketBusyError();
    case EADDRINUSE:
        throw SocketAddrInUse();
    case EMFILE:
        throw SocketFileLimit();
    default:
        throw SocketError(error);
    }
}

void ThrowLastSocketError() { ThrowSocketError(GetLastSocketError()); }

// Call it directly after the system call, before anything else can change errno. Only -1 is a
// failure: the 0 of a poll that timed out passes.
void ThrowLastSocketError(int result)
{
    if (result == -1) ThrowLastSocketError();
}

AutoSOCKET socket(int family, int type, int protocol)
{
    const int s = ::socket(family, type, protocol);
    ThrowLastSocketError(s);
    DisableInheritance(s);
    return AutoSOCKET(s);
}

void setsockopt(int32_t s, int level, int option, const void* value, socklen_t length)
{
    ThrowLastSocketError(::setsockopt(s, level, option, value, length));
}

void setsockopt(int32_t s, int level, int option, int32_t value)
{
    setsockopt(s, level, option, &value, sizeof value);
}

void bind(int32_t s, const sockaddr* address, socklen_t length) { ThrowLastSocketError(::bind(s, address, length)); }

void listen(int32_t s, int backlog) { ThrowLastSocketError(::listen(s, backlog)); }

void connect(int32_t s, const sockaddr* address, socklen_t length)
{
    ThrowLastSocketError(::connect(s, address, length));
}

AutoSOCKET accept(int32_t s, sockaddr* address, socklen_t* length, int flags)
{
    const int a = ::accept4(s, address, length, flags | SOCK_CLOEXEC);
    ThrowLastSocketError(a);
    return AutoSOCKET(a);
}

bool accept(int32_t s, sockaddr* address, socklen_t* length, int flags, AutoSOCKET& accepted)
{
    const int a = ::accept4(s, address, length, flags | SOCK_CLOEXEC);
    // An empty backlog is the one outcome reported by false, and accepted is then left as it was.
    if (a == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    ThrowLastSocketError(a);
    accepted = AutoSOCKET(a);
    return true;
}

// With free space in the buffer, 0 means the peer has ended its sending. A full buffer would give
// 0 as well, so the caller needs room in it before the call.
uint32_t recv(int32_t s, Buffer& buffer, int flags)
{
    const ssize_t n = ::recv(s, buffer.Free().Start(), buffer.FreeSpace(), flags);
    if (n < 0) ThrowLastSocketError();
    buffer.Advance(static_cast<unsigned>(n));
    return static_cast<uint32_t>(n);
}

// May send only part: with 10000 bytes left and 4000 taken, the buffer stands at the remaining
// 6000 for the next call. MSG_NOSIGNAL turns a write to a broken connection into an exception
// (EPIPE) instead of a SIGPIPE, which by default ends the process.
uint32_t send(int32_t s, ConstBuffer& buffer, int flags)
{
    const ssize_t n = ::send(s, buffer.Rest().Start(), buffer.Left(), flags | MSG_NOSIGNAL);
    if (n < 0) ThrowLastSocketError();
    buffer.Skip(static_cast<unsigned>(n));
    return static_cast<uint32_t>(n);
}

int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds)
{
    const int n = ::poll(fds, count, timeoutMilliseconds);
    ThrowLastSocketError(n);
    return n;
}

void shutdown(int32_t s, ShutdownType how)
{
    const int h = how == ShutdownReceive ? SHUT_RD : how == ShutdownSend ? SHUT_WR : SHUT_RDWR;
    ThrowLastSocketError(::shutdown(s, h));
}

void closesocket(int32_t s) { ThrowLastSocketError(::close(s)); }

void SetNonBlocking(int32_t s)
{
    int on = 1;
    ThrowLastSocketError(::ioctl(s, FIONBIO, &on));
}

// Turns SO_LINGER on with a time of zero: the later close drops unsent data and resets the
// connection.
void DisableLinger(int32_t s)
{
    linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(s, SOL_SOCKET, SO_LINGER, static_cast<const void*>(&l), static_cast<socklen_t>(sizeof l));
}

// Keeps a program started through exec from holding the socket open. A failure is ignored.
void DisableInheritance(int32_t s) { (void)::fcntl(s, F_SETFD, FD_CLOEXEC); }

}  // namespace Sockets

SocketSet::SocketSet() { m_fds.reserve(100); }

void SocketSet::AddReadSocket(int32_t s)
{
    if (s != -1) Set(s, POLLIN);
}

void SocketSet::AddWriteSocket(int32_t s)
{
    if (s != -1) Set(s, POLLOUT);
}

void SocketSet::Set(int32_t s, uint16_t events)
{
    if (s < 0) return;
    pollfd entry;
    entry.fd = s;
    entry.events = static_cast<short>(events);
    entry.revents = 0;
    Insert(entry);
}

// Keeps one entry per descriptor: m_index gives its position in m_fds, or -1. Adding 7 for reading
// to an empty set grows m_index to 8 slots and stores position 0; adding 7 for writing then only
// joins POLLOUT to that entry.
std::size_t SocketSet::Insert(const pollfd& entry)
{
    if (entry.fd < 0) {  // poll skips it
        m_fds.push_back(entry);
        return m_fds.size() - 1;
    }
    const std::size_t fd = static_cast<std::size_t>(entry.fd);
    if (fd < m_index.size() && m_index[fd] != -1) {
        pollfd& existing = m_fds[static_cast<std::size_t>(m_index[fd])];
        existing.events = static_cast<short>(existing.events | entry.events);
        return static_cast<std::size_t>(m_index[fd]);
    }
    if (fd >= m_index.size()) m_index.resize(fd + 1, -1);
    m_fds.push_back(entry);
    m_index[fd] = static_cast<int32_t>(m_fds.size() - 1);
    return m_fds.size() - 1;
}

void SocketSet::Select(TimeInterval timeout)
{
    const int64_t ms64 = timeout.Microseconds() / 1000;
    // Rounded down to whole milliseconds: 1500 microseconds wait 1 ms, 999 do not wait. A negative
    // time becomes 0, because poll would take it as waiting without end.
    const int ms = ms64 > 0x7FFFFFFF ? 0x7FFFFFFF : ms64 < 0 ? 0 : static_cast<int>(ms64);
    // With nothing to poll the time-out is still slept, so a caller's loop keeps its pace.
    if (m_fds.empty()) {
        if (ms != 0) MilliSecondSleep(static_cast<uint32_t>(ms));
        return;
    }
    // If poll throws, no results of an earlier round remain to be read.
    for (auto& fd : m_fds) fd.revents = 0;
    Sockets::poll(m_fds.data(), m_fds.size(), ms);
}

short SocketSet::Returned(int32_t s) const
{
    // A descriptor that was not added counts as not ready.
    if (s < 0 || static_cast<std::size_t>(s) >= m_index.size() || m_index[static_cast<std::size_t>(s)] == -1) return 0;
    return m_fds[static_cast<std::size_t>(m_index[static_cast<std::size_t>(s)])].revents;
}

bool SocketSet::ReadyForRead(int32_t s) const { return (Returned(s) & POLLIN) != 0; }
bool SocketSet::ReadyForWrite(int32_t s) const { return (Returned(s) & POLLOUT) != 0; }

// For -1 nothing is added: the call sleeps for the time-out and returns false.
bool SelectReadSocket(int32_t s, TimeInterval timeout)
{
    SocketSet set;
    set.AddReadSocket(s);
    set.Select(timeout);
    return set.ReadyForRead(s);
}

bool SelectWriteSocket(int32_t s, TimeInterval timeout)
{
    SocketSet set;
    set.AddWriteSocket(s);
    set.Select(timeout);
    return set.ReadyForWrite(s);
}
