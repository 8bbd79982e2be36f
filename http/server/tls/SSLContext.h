#pragma once

// The server's TLS contexts (OpenSSL SSL_CTX on the version-flexible server method). Every builder applies
// the same common settings after its certificate, key and cipher list: the options (SSLv2 and SSLv3 off,
// server cipher preference, TLS 1.0 and 1.1 also off when TLS 1.2 is required), the RFC 7919 ffdhe3072
// group as temporary Diffie-Hellman parameters, automatic elliptic-curve selection and a session-id
// context of 16 fresh random bytes. When asked, the context requests a client certificate once and never
// fails the handshake on it: judging the certificate is the request policy's job.
//
// A context whose building fails is freed before the exception leaves. A cipher list that leaves no cipher
// throws SetSSLCipherListFailure from the builders that are given one, a plain OpenSSLError from those
// with a built-in list.

#include <openssl/ssl.h>

#include <memory>

#include "core/Owned.h"
#include "crypto/OpenSSLError.h"
#include "platform/FileLocation.h"

KIV_OPENSSL_ERROR_CLASS(SetSSLCipherListFailure);

struct DisposeSSL_CTX {
    static void Dispose(SSL_CTX*& context);
    // As the deleter of a shared context.
    void operator()(SSL_CTX* context) const { Dispose(context); }
};
using AutoSSL_CTX = Owned<SSL_CTX*, DisposeSSL_CTX>;

// SSL_CTX_new with the method; null throws OpenSSLError.
AutoSSL_CTX CreateSSLContext(const SSL_METHOD* method);
// Contexts without a certificate: the default, the broader and a given cipher list.
AutoSSL_CTX CreateSSLContext(bool requireTLS12);
AutoSSL_CTX CreateBroadSSLContext(bool requireTLS12);
AutoSSL_CTX CreateSSLContext(const char* cipherList, bool requireTLS12);

namespace details {

// Certificate and key in memory (both only read: the context takes its own references; the pair is not
// cross-checked).
AutoSSL_CTX CreateSSLContext(X509* certificate, EVP_PKEY* key, const char* cipherList, bool requireTLS12,
                             bool requestClientCertificates);
// Certificate (chain) and key from files, PEM first, DER as the fallback; with no key file the key is read
// from the certificate file.
AutoSSL_CTX CreateSSLContext(const FileLocation& certificateFile, const FileLocation& keyFile,
                             const char* cipherList, bool requireTLS12, bool requestClientCertificates);
// Certificate chain from a PEM file and a key given (only read).
AutoSSL_CTX CreateSSLContext(const FileLocation& certificateFile, EVP_PKEY* key, const char* cipherList,
                             bool requireTLS12, bool requestClientCertificates);

}  // namespace details

// Hands an owned context over to shared ownership (freed with SSL_CTX_free by its last holder; sessions
// made from it hold their own reference inside libssl).
std::shared_ptr<SSL_CTX> ShareSSLContext(AutoSSL_CTX context);
