/*
 * Carries one client connection over a plain socket or its TLS session, picking the path in each
 * call by UsingSSL; the first Read or ReadAvailable has the TLS side choose. The poll registration
 * is mirrored in a local record: JoinPoll stores the poll, and Watch calls it only when the wanted
 * events differ from the record. QuietWhileHeld changes the poll without the record, so Quieted
 * must follow before the next Watch. Reset takes the descriptor out under the mutex QuietWhileHeld
 * also uses, then shuts down and frees the TLS side.
 */
#include "http/server/loop/ConnectedSocket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

#include "http/server/tls/ConnectionTLS.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/EventPoll.h"

void ConnectedSocket::JoinPoll(UnixPlatform::EventPoll& poll, uint64_t key)
{
    m_registration.poll = &poll;
    m_registration.key = key;
}

void ConnectedSocket::Watch(uint32_t wanted)
{
    Registration& r = m_registration;
    if (wanted == r.events || !r.poll) return;
    if (wanted == 0)
        r.poll->Remove(m_socket.Get());
    else if (r.events == 0) {
        r.poll->Add(m_socket.Get(), wanted, r.key);
        ++r.made;
    } else {
        r.poll->Change(m_socket.Get(), wanted, r.key);
        ++r.changed;
    }
    // Recorded last: if the poll call throws, the record still shows the events held before.
    r.events = wanted;
}

void ConnectedSocket::Quieted()
{
    // A nonzero value sends the next Watch to Change. With 0 here it would try to add a descriptor
    // that is still registered, which epoll refuses.
    if (m_registration.poll && m_registration.events != 0 && IsOpen()) m_registration.events = EPOLLONESHOT;
}

bool ConnectedSocket::QuietWhileHeld() noexcept
{
    const Registration& r = m_registration;
    if (!r.poll) return false;
    // Held across the poll call: were Reset to close the descriptor in between, its number could
    // already belong to a new connection, whose registration would then be changed.
    const std::lock_guard<std::mutex> lock(m_closing.mutex);
    const int descriptor = m_socket.Get();
    if (descriptor == -1) return false;
    try {
        r.poll->Change(descriptor, EPOLLONESHOT, r.key);
    } catch (...) {
        // If the change is refused, the descriptor leaves the poll altogether, so it cannot go on
        // reporting events while another thread works on it.
        r.poll->Remove(descriptor);
    }
    return true;
}

ConnectedSocket::DetachedRegistration ConnectedSocket::Detached() const
{
    DetachedRegistration d;
    d.m_poll = m_registration.poll;
    d.m_descriptor = m_socket.Get();
    // A connection that is closed or not registered at this moment gives a copy whose Remove does
    // nothing.
    d.m_registered = m_registration.events != 0 && IsOpen();
    return d;
}

void ConnectedSocket::DetachedRegistration::Remove() const
{
    if (m_registered && m_poll) m_poll->Remove(m_descriptor);
}

ConnectedSocket::ConnectedSocket() : m_tls(std::make_unique<ConnectionTLS>()) {}

ConnectedSocket::ConnectedSocket(ConnectedSocket&& other) noexcept = default;

ConnectedSocket::ConnectedSocket(AutoSOCKET socket, std::shared_ptr<SSL_CTX> context, const IPAddressUnified& peer,
                                 const HTTPServerConfiguration& configuration)
    : m_socket(std::move(socket)),
      m_peer(peer),
      m_tls(std::make_unique<ConnectionTLS>(std::move(context), configuration.AllowSSLMixedMode))
{
}

ConnectedSocket& ConnectedSocket::operator=(ConnectedSocket&& other) noexcept
{
    if (this != &other) {
        // Closes the connection held so far while its own TLS side and address slot are still in
        // place. The self-assignment test above keeps this from closing the very connection to be
        // kept.
        Reset();
        m_socket = std::move(other.m_socket);
        m_peer = other.m_peer;
        m_tls = std::move(other.m_tls);
        m_certificateMark = other.m_certificateMark;
        m_addressSlot = std::move(other.m_addressSlot);
        m_registration = other.m_registration;
        // Without a poll, Watch on the source does nothing, so it cannot disturb the registration
        // that has moved here.
        other.m_registration = Registration();
    }
    return *this;
}

ConnectedSocket::~ConnectedSocket() { Reset(); }

bool ConnectedSocket::UsingSSL() const { return m_tls && m_tls->IsTLS(); }

bool ConnectedSocket::IsSSLPending() const { return m_tls && m_tls->IsPending(); }

bool ConnectedSocket::SSLWantsWrite() const { return m_tls && m_tls->WantsWrite(); }

int32_t ConnectedSocket::PlainDescriptor() const { return m_tls && !m_tls->IsPlain() ? -1 : m_socket.Get(); }

bool ConnectedSocket::IsHandshakePending() const
{
    return IsOpen() && m_tls && m_tls->IsHandshakePending(m_socket.Get());
}

bool ConnectedSocket::HandshakeStepIsHeavy() const
{
    return IsOpen() && m_tls && m_tls->HandshakeStepIsHeavy(m_socket.Get());
}

bool ConnectedSocket::HandshakeBegun() const { return m_tls && m_tls->HasAnsweredClientHello(); }

bool ConnectedSocket::PeerHasClosed() const
{
    if (!IsOpen()) return true;
    pollfd p{m_socket.Get(), POLLRDHUP, 0};
    // A timeout of 0 returns at once. If poll itself fails, the peer counts as not closed.
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

X509* ConnectedSocket::GetClientCertificate() const { return m_tls ? m_tls->PeerCertificate() : nullptr; }

HandshakeCertificateVerdict ConnectedSocket::HandshakeVerdict(const HandshakeCertificateCheck* check) const
{
    // The leading :: reaches the free function, which the member of the same name hides.
    return m_tls ? m_tls->HandshakeVerdict(check) : ::HandshakeVerdict(nullptr, check);
}

STACK_OF(X509)* ConnectedSocket::GetClientCertificateChain() const
{
    return UsingSSL() ? m_tls->GetClientCertificateChain() : nullptr;
}

bool ConnectedSocket::CompactSession() { return m_tls && m_tls->CompactSession(); }

bool ConnectedSocket::IsSessionCompact() const { return m_tls && m_tls->IsCompact(); }

bool ConnectedSocket::Initialize()
{
    // A moved-from object has no TLS side; it gets a new one without a context.
    if (!m_tls) m_tls = std::make_unique<ConnectionTLS>();
    if (m_tls->IsInitialized()) return false;
    m_tls->Initialize(m_socket.Get());
    return true;
}

uint32_t ConnectedSocket::Read(Buffer& buffer)
{
    if (buffer.FreeSpace() == 0) return 0;
    // The first handshake step has sent what it could and waits for the client: a read now would only try the
    // socket again.
    if (Initialize() && UsingSSL() && IsHandshakePending()) return 0;
    // Readiness the poll reported may be stale by the time the loop reads (a request thread took the bytes it
    // was reported for): nothing there is nothing read, not a failed connection.
    return ReadAvailable(buffer);
}

uint32_t ConnectedSocket::ReadAvailable(Buffer& buffer)
{
    // A recv for zero bytes returns 0, which below would be taken for the peer's close, so a full
    // buffer must leave here.
    if (buffer.FreeSpace() == 0) return 0;
    Initialize();
    if (UsingSSL()) return m_tls->Read(buffer);
    const ssize_t n = ::recv(m_socket.Get(), buffer.Free().Start(), buffer.FreeSpace(), 0);
    if (n < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return 0;
        Sockets::ThrowSocketError(error);
    }
    if (n == 0) throw SocketClosedError();
    buffer.Advance(static_cast<unsigned>(n));
    return static_cast<uint32_t>(n);
}

uint32_t ConnectedSocket::Peek(Buffer& buffer)
{
    if (buffer.FreeSpace() == 0) return 0;
    if (UsingSSL()) return m_tls->Peek(buffer);
    // Peek does not call Initialize, so it goes by what the TLS side has settled so far.
    return Sockets::recv(m_socket.Get(), buffer, MSG_PEEK);
}

uint32_t ConnectedSocket::Write(ConstBuffer& buffer)
{
    if (buffer.AtEnd()) return 0;
    if (UsingSSL()) return m_tls->Write(buffer);
    return Sockets::send(m_socket.Get(), buffer, 0);
}

uint32_t ConnectedSocket::WriteAvailable(ConstBuffer& buffer)
{
    if (buffer.AtEnd()) return 0;
    if (UsingSSL()) return m_tls->Write(buffer);
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which by
    // default ends the process.
    const ssize_t n = ::send(m_socket.Get(), buffer.Rest().Start(), buffer.Left(), MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        Sockets::ThrowLastSocketError();
    }
    buffer.Skip(static_cast<unsigned>(n));
    return static_cast<uint32_t>(n);
}

uint32_t ConnectedSocket::WriteAvailable(ConstBuffer* pieces, std::size_t count)
{
    if (UsingSSL()) {
        uint32_t written = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pieces[i].AtEnd()) continue;
            written += m_tls->Write(pieces[i]);
            // A piece not taken whole ends the pass: sending the next one would put its bytes
            // ahead of this one's rest.
            if (!pieces[i].AtEnd()) break;
        }
        return written;
    }
    // One call offers at most eight non-empty pieces. Later ones keep their position and wait for
    // the caller's next call.
    constexpr std::size_t cMaxPieces = 8;
    iovec vectors[cMaxPieces];
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && used < cMaxPieces; ++i)
        if (!pieces[i].AtEnd()) vectors[used++] = {const_cast<unsigned char*>(pieces[i].position), pieces[i].Left()};
    if (used == 0) return 0;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = used;
    const ssize_t n = ::sendmsg(m_socket.Get(), &message, MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        Sockets::ThrowLastSocketError();
    }
    // Spreads the count over the pieces in order. With 10, 0 and 30 bytes left and 25 sent, the
    // first gives 10, the empty one 0 and the third 15, so 15 stay unread there.
    std::size_t left = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count && left != 0; ++i) {
        const std::size_t taken = std::min<std::size_t>(left, pieces[i].Left());
        pieces[i].Skip(static_cast<unsigned>(taken));
        left -= taken;
    }
    return static_cast<uint32_t>(n);
}

void ConnectedSocket::HoldPartialSegments(bool hold)
{
    if (!IsOpen()) return;
    const int value = hold ? 1 : 0;
    // Not worth a failure: the bytes still go out, only in more packets.
    (void)::setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void ConnectedSocket::Reset()
{
    int descriptor = -1;
    {
        // Out of the connection before it closes: a loop quieting the registration meanwhile sees it gone.
        const std::lock_guard<std::mutex> lock(m_closing.mutex);
        descriptor = m_socket.Release();
    }
    AutoSOCKET socket(descriptor);
    // A repeated call finds -1 and leaves here, so the steps below run once for each descriptor.
    if (socket.Get() == -1) return;
    // Closing the descriptor takes it out of any poll.
    m_registration.events = 0;
    try {
        // The TLS side goes first, while the socket can still send. Exceptions must stop here,
        // since the destructor and the noexcept move assignment call Reset, and one escaping from
        // them would end the process.
        if (m_tls) m_tls->Shutdown();
        Sockets::shutdown(socket.Get(), Sockets::ShutdownSend);
    } catch (...) {
        HTTPServerLogger::s_logger->Debug(
            HTTPText::Ref("Socket shutdown error: " + HTTPText::Std(MakeDiagnosticMessage().Ref())));
    }
    // Reached after a failed shutdown too, so the session is freed and the address slot given back
    // either way.
    if (m_tls) m_tls->Free();
    m_addressSlot.reset();
}
