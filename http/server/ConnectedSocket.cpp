/*
 * Moves bytes between one client socket and the caller's buffers, and closes the descriptor at the
 * end. The first Read with room in its buffer runs Initialize, which throws when a TLS context is
 * held, before a byte is taken. The destructor and the move assignment both end a connection
 * through Reset.
 */
#include "http/server/ConnectedSocket.h"

#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "logging/MakeDiagnosticMessage.h"

ConnectedSocket::ConnectedSocket(AutoSOCKET socket, std::shared_ptr<SSL_CTX> context, const IPAddressUnified& peer,
                                 const HTTPServerConfiguration& configuration)
    : m_socket(std::move(socket)),
      m_context(std::move(context)),
      m_peer(peer),
      m_mixedMode(configuration.AllowSSLMixedMode)
{
}

ConnectedSocket& ConnectedSocket::operator=(ConnectedSocket&& other) noexcept
{
    if (this != &other) {
        // The connection held so far is shut down and closed before its descriptor is replaced.
        Reset();
        m_socket = std::move(other.m_socket);
        m_context = std::move(other.m_context);
        m_peer = other.m_peer;
        m_initialized = other.m_initialized;
        m_mixedMode = other.m_mixedMode;
        m_certificateMark = other.m_certificateMark;
    }
    return *this;
}

ConnectedSocket::~ConnectedSocket() { Reset(); }

void ConnectedSocket::Initialize()
{
    if (m_context) throw TLSSideUnavailable();
    m_initialized = true;
}

uint32_t ConnectedSocket::Read(Buffer& buffer)
{
    // A receive into no space would also give 0 and be taken for a close below.
    if (buffer.FreeSpace() == 0) return 0;
    if (!m_initialized) Initialize();
    const uint32_t n = Sockets::recv(m_socket.Get(), buffer, 0);
    if (n == 0) throw SocketClosedError();
    return n;
}

uint32_t ConnectedSocket::Peek(Buffer& buffer)
{
    if (buffer.FreeSpace() == 0) return 0;
    return Sockets::recv(m_socket.Get(), buffer, MSG_PEEK);
}

uint32_t ConnectedSocket::Write(ConstBuffer& buffer)
{
    if (buffer.AtEnd()) return 0;
    return Sockets::send(m_socket.Get(), buffer, 0);
}

void ConnectedSocket::Reset()
{
    // Taking the descriptor out first leaves the member empty, so a repeated call returns at the
    // next line. The local owner closes it even when the shutdown throws.
    AutoSOCKET socket(m_socket.Release());
    if (socket.Get() == -1) return;
    try {
        Sockets::shutdown(socket.Get(), Sockets::ShutdownSend);
    } catch (...) {
        HTTPServerLogger::s_logger->Debug(
            HTTPText::Ref("Socket shutdown error: " + HTTPText::Std(MakeDiagnosticMessage().Ref())));
    }
}
