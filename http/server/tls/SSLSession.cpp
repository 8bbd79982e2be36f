/*
 * Wraps the libssl calls of a session so that their results become a byte count or an exception.
 * CreateSSL makes the session, SSLSetFD ties it to a socket, and SSLAccept starts the handshake
 * before reads and writes move data through the buffers. The accept, read, peek and write calls
 * clear the thread's error queue and errno first, then hand the result to ThrowSSLError, whose
 * verdict depends on both.
 */
#include "http/server/tls/SSLSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

#include "crypto/CryptoFunctions.h"
#include "http/server/loop/Sockets.h"

void DisposeSSL::Dispose(SSL*& ssl)
{
    if (ssl) SSL_free(ssl);
    ssl = nullptr;
}

void DisposePeerCertificate::Dispose(X509*& certificate)
{
    if (certificate) KIV_CRYPTO(X509_free)(certificate);
    certificate = nullptr;
}

namespace {

// Once the first handshake is complete, the session refuses renegotiations (the client's request is
// answered with the no-renegotiation alert instead of a new handshake).
void RenegotiationGuard(const SSL* ssl, int where, int)
{
    // The option is set on this one session and not before its handshake ends; setting it again
    // changes nothing.
    if (where & SSL_CB_HANDSHAKE_DONE) SSL_set_options(const_cast<SSL*>(ssl), SSL_OP_NO_RENEGOTIATION);
}

}  // namespace

template <class E>
void ThrowSSLError(SSL* ssl, int result)
{
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // could turn a plain want-read into a failure.
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_NONE:
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return;
    case SSL_ERROR_ZERO_RETURN:
        throw SocketClosedError();
    case SSL_ERROR_SYSCALL:
        // Peeking leaves the entry in the queue, where E still finds it for its text.
        if (KIV_CRYPTO(ERR_peek_error)() == 0) {
            // An end of the stream without close_notify leaves errno 0: the peer is gone.
            if (errno == 0) Sockets::ThrowSocketError(ECONNRESET);
            Sockets::ThrowLastSocketError();
        }
        throw E();
    case SSL_ERROR_SSL:
        // OpenSSL 3 reports a stream that ends without close_notify as a TLS error; it is a dropped peer.
        if (ERR_GET_REASON(KIV_CRYPTO(ERR_peek_error)()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            // The failure leaves as a socket exception, so its queue entry is removed here.
            KIV_CRYPTO(ERR_clear_error)();
            Sockets::ThrowSocketError(ECONNRESET);
        }
        throw E();
    default:
        throw E();
    }
}

// The template's body is visible only in this file, so each exception class used elsewhere needs
// its instantiation here.
template void ThrowSSLError<SSL_accept_Failed>(SSL*, int);
template void ThrowSSLError<SSL_read_Failed>(SSL*, int);
template void ThrowSSLError<SSL_peek_Failed>(SSL*, int);
template void ThrowSSLError<SSL_write_Failed>(SSL*, int);

AutoSSL CreateSSL(SSL_CTX* context)
{
    AutoSSL ssl(SSL_new(context));
    if (ssl.IsEmpty()) throw SSL_new_Failed();
    SSL_set_info_callback(ssl.Get(), RenegotiationGuard);
    return ssl;
}

void SSLSetFD(SSL* ssl, int32_t descriptor)
{
    // The descriptor stays the caller's: SSL_free does not close a socket set this way.
    if (SSL_set_fd(ssl, descriptor) == 0) throw SSL_set_fd_Failed();
}

void SSLAccept(SSL* ssl)
{
    KIV_CRYPTO(ERR_clear_error)();
    errno = 0;
    const int result = SSL_accept(ssl);
    ThrowSSLError<SSL_accept_Failed>(ssl, result);
}

namespace {

template <class E, int (*Call)(SSL*, void*, int)>
uint32_t ReadInto(SSL* ssl, Buffer& buffer)
{
    KIV_CRYPTO(ERR_clear_error)();
    errno = 0;
    const Data window = buffer.Free();
    const int n = Call(ssl, window.begin(), static_cast<int>(window.Length()));
    // A throw here leaves the buffer's position unmoved.
    ThrowSSLError<E>(ssl, n);
    // A want-read result is -1 and becomes 0; 100 bytes read advance the buffer by 100.
    const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
    buffer.Advance(count);
    return count;
}

}  // namespace

uint32_t SSLRead(SSL* ssl, Buffer& buffer) { return ReadInto<SSL_read_Failed, SSL_read>(ssl, buffer); }
// The buffer advances here too, so a following SSLRead delivers the same bytes a second time.
uint32_t SSLPeek(SSL* ssl, Buffer& buffer) { return ReadInto<SSL_peek_Failed, SSL_peek>(ssl, buffer); }

uint32_t SSLWrite(SSL* ssl, ConstBuffer& buffer)
{
    KIV_CRYPTO(ERR_clear_error)();
    errno = 0;
    const ConstData rest = buffer.Rest();
    const int n = SSL_write(ssl, rest.begin(), static_cast<int>(rest.Length()));
    ThrowSSLError<SSL_write_Failed>(ssl, n);
    const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
    // After a count of 0 the position has not moved, so the retry offers the same bytes again, as
    // libssl expects of a repeated write.
    buffer.Skip(count);
    return count;
}
