#pragma once

// ConnectionTLS: the TLS side of one accepted connection (ConnectedSocket holds one). The first Read of
// the connection calls Initialize, which chooses plain or TLS: without a context the connection stays
// plain; with a context and mixed mode off TLS starts at once; with a context and mixed mode on one byte is
// peeked, and a byte that can begin a plain HTTP method ("C", "D", "G", "H", "O", "P", "T": CONNECT,
// DELETE, GET, HEAD, OPTIONS, POST, PUT, TRACE) keeps the connection plain, while anything else (a TLS
// record begins with 22) starts the handshake. The handshake runs on inside the following reads and writes
// of the non-blocking socket.
//
// How ConnectedSocket uses it: Initialize from its own Initialize; Read, Peek and Write go to this object
// while IsTLS(), else to the socket; IsSSLPending is IsPending; Reset calls Shutdown (before the socket's
// own shutdown for sending, inside the same guarded block) and then Free, before closing the descriptor.

#include <openssl/ssl.h>

#include <cstdint>

#include "core/Buffer.h"
#include "http/server/SSLSession.h"

class ConnectionTLS {
public:
    ConnectionTLS() = default;
    ConnectionTLS(ConnectionTLS&&) noexcept = default;
    ConnectionTLS& operator=(ConnectionTLS&&) noexcept = default;

    // Peer closed before sending a byte (mixed mode): SocketClosedError. Session failures: the classes of
    // SSLSession.h.
    void Initialize(int32_t descriptor, SSL_CTX* context, bool mixedMode);

    bool IsTLS() const { return !m_session.IsEmpty(); }
    SSL* Session() const { return m_session.Get(); }

    uint32_t Read(Buffer& buffer) { return SSLRead(m_session.Get(), buffer); }
    uint32_t Peek(Buffer& buffer) { return SSLPeek(m_session.Get(), buffer); }
    uint32_t Write(ConstBuffer& buffer) { return SSLWrite(m_session.Get(), buffer); }
    // Decrypted bytes wait in the session: they never make the socket readable again.
    bool IsPending() const { return IsTLS() && SSL_pending(m_session.Get()) >= 1; }

    // The peer's certificate (null without a session or certificate), and the chain it sent (owned by the
    // session).
    AutoPeerCertificate GetClientCertificate() const;
    STACK_OF(X509)* GetClientCertificateChain() const;

    // Sends the TLS close notification when there is a session; never throws (what libssl queues is
    // dropped).
    void Shutdown();
    // Frees the session.
    void Free() { m_session = AutoSSL(); }

    // Whether a first byte keeps a mixed-mode connection plain.
    static bool IsPlainHTTPStart(unsigned char byte);

private:
    AutoSSL m_session;
};
