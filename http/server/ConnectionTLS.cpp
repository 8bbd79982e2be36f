/*
 * Decides whether a connection speaks TLS, starts the session and ends it. An empty m_session
 * stands for a plain connection, and the other methods go by that.
 */
#include "http/server/ConnectionTLS.h"

#include "crypto/CryptoFunctions.h"
#include "http/server/Sockets.h"

bool ConnectionTLS::IsPlainHTTPStart(unsigned char byte)
{
    switch (byte) {
    case 'C':
    case 'D':
    case 'G':
    case 'H':
    case 'O':
    case 'P':
    case 'T':
        return true;
    default:
        return false;
    }
}

void ConnectionTLS::Initialize(int32_t descriptor, SSL_CTX* context, bool mixedMode)
{
    if (!context) return;
    if (mixedMode) {
        BufferOfSize<1> first;
        if (Sockets::recv(descriptor, first, MSG_PEEK) == 0) throw SocketClosedError();
        if (IsPlainHTTPStart(first.Filled().begin()[0])) return;
    }
    // The session reaches the member once the descriptor is attached, so a failure before that
    // leaves the connection plain.
    AutoSSL session = CreateSSL(context);
    SSLSetFD(session.Get(), descriptor);
    m_session = std::move(session);
    SSLAccept(m_session.Get());
}

AutoPeerCertificate ConnectionTLS::GetClientCertificate() const
{
    if (!IsTLS()) return AutoPeerCertificate();
    return AutoPeerCertificate(SSL_get1_peer_certificate(m_session.Get()));
}

STACK_OF(X509)* ConnectionTLS::GetClientCertificateChain() const
{
    return IsTLS() ? SSL_get_peer_cert_chain(m_session.Get()) : nullptr;
}

void ConnectionTLS::Shutdown()
{
    if (!IsTLS()) return;
    // OpenSSL's error queue belongs to the thread: old entries are dropped first, and those of
    // this shutdown afterwards, so that later calls do not see them.
    KIV_CRYPTO(ERR_clear_error)();
    SSL_shutdown(m_session.Get());
    KIV_CRYPTO(ERR_clear_error)();
}
