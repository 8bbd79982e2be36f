#pragma once
// PKCS#10 certificate requests: making, filling and signing one, and reading one in PEM form.

#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"

#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(CreateX509_REQFailed);
KIV_OPENSSL_ERROR_CLASS(SetX509_REQVersion_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509_REQSubjectName_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509_REQPublicKey_Failed);
KIV_OPENSSL_ERROR_CLASS(SignX509_REQ_Failed);
KIV_OPENSSL_ERROR_CLASS(PEMReadX509_REQ_Failed);

class AutoX509_REQ : public OpenSSLHolder<AutoX509_REQ, X509_REQ> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509_REQ(X509_REQ* request) noexcept;
    static void Dispose(X509_REQ* request) noexcept { DisposeX509_REQ(request); }
};

AutoX509_REQ CreateX509_REQ();
// The value stored: PKCS#10 version 1 is 0.
void SetVersion(X509_REQ* request, long version);
void SetSubjectName(X509_REQ* request, X509_NAME* name);
void SetPublicKey(X509_REQ* request, EVP_PKEY* key);
void Sign(X509_REQ* request, EVP_PKEY* key, const EVP_MD* digest);
AutoX509_REQ PEMReadX509_REQ(BIO* bio);
