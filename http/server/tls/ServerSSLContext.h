#pragma once

// The TLS context the HTTP server builds for itself from its configuration, when it is built:
//   - UseSSLFlag: from the files SSLCertificateFilePath and SSLPrivateKeyFilePath (PEM first, DER as the
//     fallback; with no key file the key is taken from the certificate file), through the crypto layer's
//     MakeSharedSslContext (this installs the server layer's builders there first);
//   - else AllowSSLMixedMode: from throw-away credentials made for the purpose by the installed maker (the
//     relay installs the results layer's generic credentials at start-up), or, with none installed, a new
//     2048-bit RSA key and a self-signed certificate named "Tavrix Server"; either takes a moment;
//   - else no context (null).
// Each with the configuration's cipher list, RequireTLS12 and RequestClientCertificate, at the shared
// contexts' OpenSSL security level (kSharedSslContextSecurityLevel), capturing its sessions' traffic secrets
// only when CaptureTLSTrafficSecrets says so (ApplyTrafficSecretCapture).
//
// A cipher list that leaves no cipher writes "TLS cipher list leaves no available ciphers for HTTPServer."
// to Critical and throws SetSSLCipherListFailure on; any other failure of the file branch writes the
// "Cannot create the SSL context. " line (naming SSLCertificateFilePath when that file is missing) and
// throws on. The configuration holds no in-memory credentials, so a missing certificate file fails here.

#include <memory>

#include <openssl/types.h>

#include "core/ConstData.h"
#include "crypto/EncryptionCredentials.h"

class HTTPServerConfiguration;
class HTTPServerLogger;

std::shared_ptr<SSL_CTX> MakeServerSSLContext(const HTTPServerConfiguration& configuration, HTTPServerLogger& logger);

// Installs the traffic-secret capture (TLSTrafficCapture.h) on a context just built for the server when the
// configuration's CaptureTLSTrafficSecrets asks for it; before any session is made from the context.
void ApplyTrafficSecretCapture(SSL_CTX* context, const HTTPServerConfiguration& configuration);

// Makes the mixed-mode branch's credentials for the common name "Tavrix Server"; null puts the built-in
// stand-in back. Installed once at start-up, before the server is built.
using GeneratedServerCredentialsMaker = EncryptionCredentials (*)(ConstData commonName);
void SetGeneratedServerCredentialsMaker(GeneratedServerCredentialsMaker maker);

// The throw-away credentials of the mixed-mode branch, built into a context with the given settings.
std::shared_ptr<SSL_CTX> MakeGeneratedCredentialsSSLContext(const char* cipherList, bool requireTLS12,
                                                            bool requestClientCertificates);
