#pragma once
// The client-certificate version: a non-critical private extension (KIVClientCertificateVersionNID) whose
// value is an INTEGER, the version of a client certificate (the system writes 1). Verification that lets
// validity-period errors pass still refuses an expired certificate whose version is above 0.

#include <openssl/x509.h>

#include <cstdint>

class ClientCertificateVersion {
public:
    // Registers the extension with the library (once) and returns its NID.
    static int KIVClientCertificateVersionExtension();
};

void AddKIVClientCertificateVersionExtension(X509* certificate);
// 0 for no certificate, no or an unreadable extension, and a value that is negative or does not fit 31 bits.
uint32_t GetKIVClientCertificateVersion(X509* certificate);

// Makes chain verification read the version through GetKIVClientCertificateVersion; the other chain hooks
// stay as they are.
void InstallClientCertificateVersionReader();
