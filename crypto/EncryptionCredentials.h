#pragma once
// A certificate with its private key: one recipient the relay can decrypt for, or the credentials a TLS
// context is built from. A value type: copies are deep (the certificate duplicated, the key copied through
// its DER form); either member may be null. Nothing checks that the key belongs to the certificate.
//
// The results layer (results/) keeps the files and binary records of credentials; the type lives here so
// that decryption and TLS contexts below that layer can take it.

#include "crypto/Keys.h"
#include "crypto/X509Certificate.h"

class EncryptionCredentials {
public:
    EncryptionCredentials() = default;
    EncryptionCredentials(AutoX509 certificate, AutoEVP_PKEY privateKey);
    EncryptionCredentials(const EncryptionCredentials& other);
    EncryptionCredentials& operator=(const EncryptionCredentials& other);
    EncryptionCredentials(EncryptionCredentials&&) noexcept = default;
    EncryptionCredentials& operator=(EncryptionCredentials&&) noexcept = default;

    // Borrowed; null when absent.
    X509* Certificate() const { return m_certificate; }
    EVP_PKEY* PrivateKey() const { return m_privateKey; }

private:
    AutoX509 m_certificate;
    AutoEVP_PKEY m_privateKey;
};
