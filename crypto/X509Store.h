#pragma once
// Stores of trusted certificates (AutoX509_STORE), one verification in a store (AutoX509_STORE_CTX), the
// call that turns a failed verification into its X509VerifyError class, the chain builder that compares
// names through the trust layer's hooks (crypto/X509ChainHooks.h), and the verification callback that lets
// certificates outside their validity period pass.

#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "crypto/X509Stack.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

KIV_OPENSSL_ERROR_CLASS(NewX509_STORE_Failed);
KIV_OPENSSL_ERROR_CLASS(DuplicateX509_STORE_Failed);
KIV_OPENSSL_ERROR_CLASS(AddToX509_STORE_Failed);
KIV_OPENSSL_ERROR_CLASS(AddLookupToX509StoreFailed);
KIV_OPENSSL_ERROR_CLASS(SetVerifyParamFailed);
KIV_OPENSSL_ERROR_CLASS(X509_STORE_CTX_init_Failed);
KIV_OPENSSL_ERROR_CLASS(NoTrustedCertificates);

class AutoX509_STORE : public OpenSSLHolder<AutoX509_STORE, X509_STORE> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    // Frees the store, which drops its reference to every certificate and CRL in it.
    static void DisposeX509Store(X509_STORE* store) noexcept;
    static void Dispose(X509_STORE* store) noexcept { DisposeX509Store(store); }
};

// One verification context, initialised for a store, a certificate and optional untrusted certificates, and
// cleaned up (with the chain it built) when it goes. It takes the store's parameters and callbacks.
class AutoX509_STORE_CTX {
public:
    AutoX509_STORE_CTX(X509_STORE* store, X509* certificate, STACK_OF(X509)* untrusted);
    ~AutoX509_STORE_CTX();
    AutoX509_STORE_CTX(const AutoX509_STORE_CTX&) = delete;
    AutoX509_STORE_CTX& operator=(const AutoX509_STORE_CTX&) = delete;

    X509_STORE_CTX* Get() const { return m_context; }
    operator X509_STORE_CTX*() const { return m_context; } // NOLINT
    operator X509_STORE_CTX&() const { return *m_context; } // NOLINT

private:
    X509_STORE_CTX* m_context;
};

AutoX509_STORE NewX509_STORE();
// A store with the source's certificates and CRLs (shared by reference), its parameters and its callbacks.
AutoX509_STORE DuplicateX509_STORE(X509_STORE* source);
// The store takes a reference of its own; an identical certificate already there throws.
void AddToX509_STORE(X509_STORE* store, X509* certificate);
void AddToX509_STORE(X509_STORE* store, X509_CRL* crl);
void AddToX509_STORE(X509_STORE* store, X509_OBJECT* object);
void AddToX509_STOREIfNecessary(X509_STORE* store, X509* certificate);
void AddLookupToX509Store(X509_STORE* store, X509_LOOKUP_METHOD* method);
void SetVerifyParam(X509_STORE* store, X509_VERIFY_PARAM* parameters);
// Whether a certificate identical to the given one is in the store. Not while another thread uses the store.
bool X509_STOREContains(X509_STORE* store, X509* certificate);

// Runs the verification; a failure throws the class of the context's error code (ThrowX509VerifyError).
void VerifyCertificates(X509_STORE_CTX& context);
// Verifies the certificate in the trusted store, finding issuers through the trust layer's name comparison
// and issuer check, and returns the chain: the certificate first, the trusted certificate that ends it last.
// Sets the store's object comparison for good; the store is not used by another thread meanwhile.
AutoX509Stack BuildVerifiedChain(X509_STORE* trusted, X509* certificate, STACK_OF(X509)* untrusted, int purpose);
// A verification callback: certificates not yet valid pass; expired ones pass unless they carry a
// client-certificate version; every other error stands.
int IgnoreTimeErrorsWhenVerifying(int ok, X509_STORE_CTX* context);
