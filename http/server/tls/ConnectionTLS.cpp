#include "http/server/tls/ConnectionTLS.h"

#include <sys/socket.h>

#include "crypto/CryptoFunctions.h"
#include "http/server/loop/Sockets.h"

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

ConnectionTLS::ConnectionTLS(std::shared_ptr<SSL_CTX> context, bool mixedMode)
    : m_context(std::move(context)), m_mixedMode(mixedMode)
{
}

ConnectionTLS& ConnectionTLS::operator=(ConnectionTLS&& other) noexcept
{
    if (this != &other) {
        Free();
        m_context = std::move(other.m_context);
        m_mixedMode = other.m_mixedMode;
        m_initialized = other.m_initialized;
        m_startsTLS = other.m_startsTLS;
        m_capture = std::move(other.m_capture);
        m_session = std::move(other.m_session);
        m_compact = std::move(other.m_compact);
        m_descriptor = other.m_descriptor;
        m_writeUnfinished = other.m_writeUnfinished;
    }
    return *this;
}

void ConnectionTLS::Initialize(int32_t descriptor)
{
    if (m_initialized) return;
    m_initialized = true;
    SSL_CTX* const context = m_context.get();
    if (!context) return;
    if (m_mixedMode && !m_startsTLS) {
        BufferOfSize<1> first;
        if (Sockets::recv(descriptor, first, MSG_PEEK) == 0) throw SocketClosedError();
        if (IsPlainHTTPStart(first.Filled().begin()[0])) return;
    }
    AutoSSL session = CreateSSL(context);
    SSLSetFD(session.Get(), descriptor);
    // One read takes what the socket has (a whole request's record, a ClientHello) rather than a record's
    // header and then its body: a system call less a request.
    SSL_set_read_ahead(session.Get(), 1);
    if (CapturesTrafficSecrets(context)) {
        m_capture = std::make_unique<TLSTrafficCapture>();
        AttachTrafficCapture(session.Get(), m_capture.get());
    }
    m_descriptor = descriptor;
    m_session = std::move(session);
    SSLAccept(m_session.Get());
}

uint32_t ConnectionTLS::Write(ConstBuffer& buffer)
{
    if (m_compact) return m_compact->Write(m_descriptor, buffer);
    const uint32_t count = SSLWrite(m_session.Get(), buffer);
    m_writeUnfinished = count == 0 && !buffer.AtEnd();
    return count;
}

bool ConnectionTLS::IsPending() const
{
    if (m_compact) return m_compact->IsPending();
    SSL* ssl = m_session.Get();
    if (!ssl) return false;
    // Bytes read ahead count unless the last read stopped for want of the rest of a record: that has to come
    // from the socket first.
    return SSL_pending(ssl) >= 1 || (SSL_has_pending(ssl) == 1 && !SSL_want_read(ssl));
}

bool ConnectionTLS::IsHandshakePending(int32_t descriptor) const
{
    if (!m_context) return false;
    if (!m_initialized) {
        if (!m_mixedMode || m_startsTLS) return true;
        unsigned char first = 0;
        if (::recv(descriptor, &first, 1, MSG_PEEK | MSG_DONTWAIT) != 1) return true;
        m_startsTLS = !IsPlainHTTPStart(first);
        return m_startsTLS;
    }
    SSL* session = m_session.Get();
    return session && !SSL_is_init_finished(session);
}

bool ConnectionTLS::HandshakeStepIsHeavy(int32_t descriptor) const
{
    return IsHandshakePending(descriptor) && !(m_initialized && AwaitsOnlyClientFinished());
}

bool ConnectionTLS::WantsWrite() const { return m_session.Get() && SSL_want_write(m_session.Get()); }

bool ConnectionTLS::AwaitsOnlyClientFinished() const
{
    SSL* ssl = m_session.Get();
    if (!ssl || SSL_version(ssl) != TLS1_3_VERSION || SSL_is_init_finished(ssl)) return false;
    // After a HelloRetryRequest the state is the same, but no Finished has been sent: a new ClientHello comes.
    unsigned char finished[EVP_MAX_MD_SIZE];
    if (SSL_get_state(ssl) != TLS_ST_EARLY_DATA || SSL_get_finished(ssl, finished, sizeof finished) == 0) return false;
    return (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) == 0 || SSL_session_reused(ssl) == 1;
}

bool ConnectionTLS::HasAnsweredClientHello() const
{
    SSL* ssl = m_session.Get();
    if (!ssl) return false;
    // The state leaves the ClientHello once the message has been read whole and processed.
    const OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
    return state != TLS_ST_BEFORE && state != TLS_ST_SR_CLNT_HELLO;
}

bool ConnectionTLS::CompactSession()
{
    SSL* ssl = m_session.Get();
    if (!ssl || !m_capture || m_writeUnfinished) return false;
    if (SSL_version(ssl) != TLS1_3_VERSION || !SSL_is_init_finished(ssl) || SSL_get_shutdown(ssl) != 0 ||
        SSL_want_write(ssl) || SSL_get_key_update_type(ssl) != SSL_KEY_UPDATE_NONE)
        return false;
    // Bytes libssl has read (a record, part of one, or decrypted data) would be lost with it.
    if (SSL_has_pending(ssl) != 0 || SSL_pending(ssl) != 0) return false;
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    const TLS13Suite* suite = cipher ? FindTLS13Suite(SSL_CIPHER_get_protocol_id(cipher)) : nullptr;
    if (!suite) return false;
    std::unique_ptr<CompactTLSSession> compact = CompactTLSSession::Make(*suite, *m_capture);
    if (!compact) return false;
    m_compact = std::move(compact);
    // SSL_free sends nothing (only SSL_shutdown does); then the capture's secrets are wiped.
    m_session = AutoSSL();
    m_capture.reset();
    return true;
}

void ConnectionTLS::Free()
{
    m_compact.reset();
    m_session = AutoSSL();
    m_capture.reset();
}

AutoPeerCertificate ConnectionTLS::GetClientCertificate() const
{
    if (m_session.IsEmpty()) return AutoPeerCertificate();
    return AutoPeerCertificate(SSL_get1_peer_certificate(m_session.Get()));
}

X509* ConnectionTLS::PeerCertificate() const
{
    return m_session.IsEmpty() ? nullptr : SSL_get0_peer_certificate(m_session.Get());
}

HandshakeCertificateVerdict ConnectionTLS::HandshakeVerdict(const HandshakeCertificateCheck* check) const
{
    return ::HandshakeVerdict(m_session.Get(), check);
}

STACK_OF(X509)* ConnectionTLS::GetClientCertificateChain() const
{
    return m_session.IsEmpty() ? nullptr : SSL_get_peer_cert_chain(m_session.Get());
}

void ConnectionTLS::Shutdown()
{
    if (m_compact) {
        m_compact->Shutdown(m_descriptor);
        return;
    }
    if (m_session.IsEmpty()) return;
    KIV_CRYPTO(ERR_clear_error)();
    SSL_shutdown(m_session.Get());
    KIV_CRYPTO(ERR_clear_error)();
}
