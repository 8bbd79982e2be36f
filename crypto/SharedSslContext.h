#pragma once
// Shared server TLS contexts: MakeSharedSslContext builds a context with the HTTP server layer's builders
// and hands it over as a reference-counted pointer, so that the server can keep one, pass it on and replace
// it while the previous holders let go of the old one. Sessions made from a context keep it alive inside
// libssl. Every context made here runs at OpenSSL security level kSharedSslContextSecurityLevel, whatever
// the machine's OpenSSL configuration says.
//
// The builders (the server layer's details::CreateSSLContext) sit above this layer: the server layer
// installs them with details::SetSslContextBuilders when the relay starts.

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"
#include "text/AutoNullTerminated.h"
#include "text/TextEncodings.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <memory>

class EncryptionCredentials; // the results layer's certificate with its private key

// 112-bit security: RSA and DH keys of 2048 bits or more, no SHA-1 signatures, TLS 1.2 or later.
constexpr int kSharedSslContextSecurityLevel = 2;
// The built-in default cipher list.
constexpr const char kDefaultSharedSslCiphers[] = "HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1";

// A context was asked for before the server layer installed its builders.
class SslContextBuildersNotInstalled : public DebuggableException {};

namespace details {

// Each builder returns a new context that the caller owns, or throws (never returns null).
struct SslContextBuilders {
    SSL_CTX* (*fromCredentials)(const EncryptionCredentials& credentials, const char* cipherList, bool requireTLS12,
                                bool requestClientCertificates);
    SSL_CTX* (*fromFiles)(const FileLocation& certificateFile, const FileLocation& privateKeyFile,
                          const char* cipherList, bool requireTLS12, bool requestClientCertificates);
    SSL_CTX* (*fromCertificateFileAndKey)(const FileLocation& certificateFile, EVP_PKEY* privateKey,
                                          const char* cipherList, bool requireTLS12,
                                          bool requestClientCertificates);
};

// Installed once at start-up, before any context is made.
void SetSslContextBuilders(const SslContextBuilders& builders);

} // namespace details

using SharedSslContext = std::shared_ptr<SSL_CTX>;

SharedSslContext MakeSharedSslContext(const EncryptionCredentials& credentials, bool requireTLS12,
                                      bool requestClientCertificates);
SharedSslContext MakeSharedSslContext(const EncryptionCredentials& credentials,
                                      const AutoNullTerminated<Local8Bit>& cipherList, bool requireTLS12,
                                      bool requestClientCertificates);
SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, const FileLocation& privateKeyFile,
                                      bool requireTLS12, bool requestClientCertificates);
SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, const FileLocation& privateKeyFile,
                                      const AutoNullTerminated<Local8Bit>& cipherList, bool requireTLS12,
                                      bool requestClientCertificates);
// The key is not taken over.
SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, EVP_PKEY* privateKey,
                                      bool requireTLS12, bool requestClientCertificates);
SharedSslContext MakeSharedSslContext(const FileLocation& certificateFile, EVP_PKEY* privateKey,
                                      const AutoNullTerminated<Local8Bit>& cipherList, bool requireTLS12,
                                      bool requestClientCertificates);
