#pragma once

// The server's TLS: start here.
//
//   http/server/tls/ConnectionTLS.h           one connection's TLS side: plain or TLS at its first read (this header)
//   http/server/tls/ServerSSLContext.h        the context the server builds from its configuration
//   http/server/tls/SSLContext.h              the context builders and their common settings;
//                                             ServerSslContextBuilders.h installs them into the crypto layer
//   http/server/tls/HandshakeWorkers.h        handshake steps off the loop, a burst finished in order
//   http/server/tls/HandshakeCertificateCheck.h  the client certificate checked inside the handshake
//   http/server/tls/SSLSession.h              one OpenSSL session and the calls on it
//   http/server/tls/CompactTLSSession.h       a finished TLS 1.3 session carried on without its SSL: the record
//                                             layer, with TLS13KeySchedule.h and TLSTrafficCapture.h
//   http/server/tls/TLSCipherStrings.h, AllTLSCiphers.h, DiffieHellmanParameters.h, DiffieHellmanPrimes.h
//                                             the cipher lists and the finite-field groups
//
// ConnectionTLS: the TLS side of one accepted connection (ConnectedSocket holds one), the one place its TLS
// is decided and carried: it keeps the context that was current at the accept, chooses plain or TLS, runs the
// handshake, answers what the loop asks of a handshake under way, gives the verdict of the certificate check,
// and carries the session on libssl or, compacted, on the record layer of its own. The connection's first
// Read calls Initialize, which chooses: without a context the connection stays plain; with a context and
// mixed mode off TLS starts at once; with a context and mixed mode on one byte is peeked, and a byte that can
// begin a plain HTTP method ("C", "D", "G", "H", "O", "P", "T": CONNECT, DELETE, GET, HEAD, OPTIONS, POST,
// PUT, TRACE) keeps the connection plain, while anything else (a TLS record begins with 22) starts the
// handshake. A byte peeked before (IsHandshakePending) is not peeked again. The handshake runs on inside the
// following reads and writes of the non-blocking socket.
//
// How ConnectedSocket uses it: Initialize at its first Read; Read, Peek and Write go to this object while
// IsTLS(), else to the socket; IsSSLPending is IsPending; the handshake and certificate questions are this
// object's; Reset calls Shutdown (before the socket's own shutdown for sending, inside the same guarded
// block) and then Free, before closing the descriptor.
//
// CompactSession hands a finished, idle TLS 1.3 session over to the user-space record layer
// (CompactTLSSession) and frees the SSL; from then on the same calls go to that layer. The session's
// traffic secrets and record counts are captured from its start for that purpose (TLSTrafficCapture), when
// its context captures them (CapturesTrafficSecrets); without a capture the session stays on libssl.

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>

#include "core/Buffer.h"
#include "http/server/tls/CompactTLSSession.h"
#include "http/server/tls/HandshakeCertificateCheck.h"
#include "http/server/tls/SSLSession.h"
#include "http/server/tls/TLSTrafficCapture.h"

class ConnectionTLS {
public:
    // Without a context: plain.
    ConnectionTLS() = default;
    ConnectionTLS(std::shared_ptr<SSL_CTX> context, bool mixedMode);
    ConnectionTLS(ConnectionTLS&&) noexcept = default;
    // Frees this session first: an SSL never outlives its capture.
    ConnectionTLS& operator=(ConnectionTLS&& other) noexcept;

    // Chooses plain or TLS for the connection's descriptor, once. Peer closed before sending a byte (mixed
    // mode): SocketClosedError. Session failures: the classes of SSLSession.h.
    void Initialize(int32_t descriptor);
    bool IsInitialized() const { return m_initialized; }
    // Bytes go to the socket unencrypted: no context, or plain chosen (also once the session is freed).
    bool IsPlain() const { return !m_context || (m_initialized && !IsTLS()); }

    bool IsTLS() const { return !m_session.IsEmpty() || m_compact; }
    // The libssl session; null also once compacted.
    SSL* Session() const { return m_session.Get(); }
    bool IsCompact() const { return m_compact != nullptr; }

    uint32_t Read(Buffer& buffer)
    {
        return m_compact ? m_compact->Read(m_descriptor, buffer) : SSLRead(m_session.Get(), buffer);
    }
    uint32_t Peek(Buffer& buffer)
    {
        return m_compact ? m_compact->Peek(m_descriptor, buffer) : SSLPeek(m_session.Get(), buffer);
    }
    uint32_t Write(ConstBuffer& buffer);
    // Bytes wait in the session, decrypted or read ahead from the socket: they never make the socket readable
    // again, so whoever waits for readability asks this first. False while the last read waits for the rest of
    // a record.
    bool IsPending() const;

    // Moves the session to the user-space record layer and frees the SSL without sending anything, when it
    // has a capture, is TLS 1.3 under one of its three AEAD suites, its handshake is over, no byte waits in the SSL
    // (decrypted or not) and no write is unfinished; otherwise the SSL stays. True once compacted.
    bool CompactSession();

    // The peer's certificate (null without a session or certificate, and once compacted: the certificate
    // goes with the SSL), a reference of its own or one the session owns, and the chain it sent (owned by the
    // session).
    AutoPeerCertificate GetClientCertificate() const;
    X509* PeerCertificate() const;
    STACK_OF(X509)* GetClientCertificateChain() const;
    // The verdict the check made of the peer's certificate during the handshake (HandshakeCertificateCheck.h),
    // None without one; gone with the certificate once the session is compacted.
    HandshakeCertificateVerdict HandshakeVerdict(const HandshakeCertificateCheck* check) const;

    // Sends the TLS close notification when there is a session; never throws (what libssl queues is
    // dropped).
    void Shutdown();
    // Frees the session.
    void Free();

    // Whether a first byte keeps a mixed-mode connection plain.
    static bool IsPlainHTTPStart(unsigned char byte);
    // The next Read may run a TLS handshake step (a signature's worth of CPU): a context is held and plain or
    // TLS is not chosen yet, or the session's handshake is not over. In mixed mode a first byte already on the
    // descriptor that starts a plain request (peeked) means no handshake.
    bool IsHandshakePending(int32_t descriptor) const;
    // A pending handshake step worth a handshake thread: all but TLS 1.3's last (AwaitsOnlyClientFinished),
    // which costs less than the hand-over to a thread and back.
    bool HandshakeStepIsHeavy(int32_t descriptor) const;
    // The session can go on only once the socket takes more bytes (a handshake flight the socket did not
    // take whole).
    bool WantsWrite() const;
    // The handshake waits only for the client's Finished: TLS 1.3, the server's Finished sent, and no client
    // certificate to come (none asked for, or a resumed session). Reading it costs a few hashes and the
    // session tickets, no public-key operation.
    bool AwaitsOnlyClientFinished() const;
    // The server has taken a whole ClientHello and answered it (its flight, or a HelloRetryRequest): what comes
    // next belongs to a handshake under way. False before, also with part of a ClientHello read.
    bool HasAnsweredClientHello() const;

private:
    std::shared_ptr<SSL_CTX> m_context;
    bool m_mixedMode = false;
    bool m_initialized = false;
    // Mixed mode: IsHandshakePending has peeked a first byte that starts TLS; Initialize need not peek again.
    mutable bool m_startsTLS = false;
    // Before the session: the SSL refers to its capture until it is freed.
    std::unique_ptr<TLSTrafficCapture> m_capture;
    AutoSSL m_session;
    std::unique_ptr<CompactTLSSession> m_compact;
    int32_t m_descriptor = -1;
    // The last SSL_write took nothing: libssl holds a record it has to finish first.
    bool m_writeUnfinished = false;
};
