#pragma once

// The relay's client TLS credentials for its parent: the certificate the local client keeps in its key
// storage directory, the CA certificate beside it and the private key (PEM, no pass phrase). A missing file
// means no credentials; a file that exists but cannot be read or parsed throws.

#include <memory>

#include "crypto/Keys.h"
#include "crypto/X509Certificate.h"

struct ClientAuthCredentials {
    AutoX509 certificate;
    AutoX509 caCertificate;
    AutoEVP_PKEY privateKey;
};

// "__ClientCertificate.crt", "__ClientCACertificate.crt" and "__ClientKey.pvk"; empty when any is missing.
std::unique_ptr<ClientAuthCredentials> LoadClientAuthCredentials();
// "__ClientCertLegacy.crt" and "__ClientCACertLegacy.crt" with the current key; the current certificate pair
// when the legacy certificate, or its CA file, is missing.
std::unique_ptr<ClientAuthCredentials> LoadLegacyClientAuthCredentials();
