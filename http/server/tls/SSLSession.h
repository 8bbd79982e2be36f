#pragma once

// One TLS session of the server (an OpenSSL SSL) and the calls on it. A session that wants to read or to
// write yields a count of 0 (the sockets are non-blocking; the caller retries when the socket is ready); an
// orderly close by the peer is SocketClosedError; an end of the TCP stream or a socket error without a TLS
// error is the socket exception of errno (ECONNRESET for a stream that simply ended); every other failure
// is the operation's own class, whose text is the calling thread's OpenSSL error queue (each call clears
// the queue first).
//
// Every session gets the renegotiation guard: once its first handshake is done, a renegotiation the client
// asks for is refused.

#include <openssl/types.h>

#include <cstdint>

#include "core/Buffer.h"
#include "core/Owned.h"
#include "crypto/OpenSSLError.h"

KIV_OPENSSL_ERROR_CLASS(SSL_new_Failed);
KIV_OPENSSL_ERROR_CLASS(SSL_set_fd_Failed);
KIV_OPENSSL_ERROR_CLASS(SSL_accept_Failed);
KIV_OPENSSL_ERROR_CLASS(SSL_read_Failed);
KIV_OPENSSL_ERROR_CLASS(SSL_peek_Failed);
KIV_OPENSSL_ERROR_CLASS(SSL_write_Failed);

struct DisposeSSL {
    static void Dispose(SSL*& ssl);
};
using AutoSSL = Owned<SSL*, DisposeSSL>;

// SSL_new with the renegotiation guard installed; null throws SSL_new_Failed.
AutoSSL CreateSSL(SSL_CTX* context);
// SSL_set_fd; failure throws SSL_set_fd_Failed.
void SSLSetFD(SSL* ssl, int32_t descriptor);
// Starts (or continues) the server handshake; returns also while the handshake waits for the peer, which
// libssl then finishes inside the following reads and writes.
void SSLAccept(SSL* ssl);
// Reads into the buffer's free window and advances it; 0 when no application data is there yet.
uint32_t SSLRead(SSL* ssl, Buffer& buffer);
// As SSLRead, but the bytes stay in the session.
uint32_t SSLPeek(SSL* ssl, Buffer& buffer);
// Writes the buffer's unread bytes it can; the read position moves by the count.
uint32_t SSLWrite(SSL* ssl, ConstBuffer& buffer);

// Classifies the result of a libssl call on the session: returns for none, want-read and want-write;
// SocketClosedError for an orderly close; the socket exception of errno for a system-call failure with an
// empty error queue; E for everything else.
template <class E>
void ThrowSSLError(SSL* ssl, int result);

// The peer's certificate, owned by the holder (X509_free), or null.
struct DisposePeerCertificate {
    static void Dispose(X509*& certificate);
};
using AutoPeerCertificate = Owned<X509*, DisposePeerCertificate>;
