#pragma once

// HandshakeCertificateCheck: a client certificate's chain checked inside the TLS handshake, on the thread
// that runs the handshake (a handshake thread of HandshakeWorkers, or the loop itself on one core, between its
// passes), so that the server loop only reads the verdict when the request comes. A chain check costs a signature verification per certificate, which the
// loop would otherwise spend per connection while every other connection waits.
//
// The server contexts that request client certificates run, in place of OpenSSL's own chain verification
// (whose result nothing read), the check installed when the peer's certificate arrives. Every certificate
// is still accepted by the handshake, as before: the verdict is only recorded with the session, together
// with the check that made it. A session checked by no check, or by another one than the caller's, has no
// verdict; the caller then checks the certificate itself.

#include <openssl/types.h>

#include <memory>

class HandshakeCertificateCheck {
public:
    virtual ~HandshakeCertificateCheck() = default;
    // Whether the certificate is valid, given the certificates the peer sent (its own may be among them). Runs
    // on any thread, on several at once; must not throw.
    virtual bool IsValid(X509* certificate, STACK_OF(X509)* sent) const = 0;
};

// Makes the check the one handshakes run from now on; null leaves none. A handshake under way keeps the one
// it took.
void InstallHandshakeCertificateCheck(std::shared_ptr<const HandshakeCertificateCheck> check);
// Leaves no check installed when this one still is (another installed since stays).
void RemoveHandshakeCertificateCheck(const HandshakeCertificateCheck* check);

// For a server context that requests client certificates, before it serves a session.
void CheckClientCertificatesInHandshake(SSL_CTX* context);

enum class HandshakeCertificateVerdict { None, Valid, Invalid };
// What the check made of the session's peer certificate; None unless that check made it.
HandshakeCertificateVerdict HandshakeVerdict(const SSL* session, const HandshakeCertificateCheck* check);
