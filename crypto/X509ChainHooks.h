#pragma once
// What chain building needs of the trust layer above: the issuer check and the store-object comparison that
// compare X.509 names through the table of equivalent subjects, and the reader of a certificate's
// client-certificate version. The trust layer installs its own when the relay starts; until then (and in
// tests that install none) the plain OpenSSL forms below serve.

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// The issuer check in the library's form (context, certificate, candidate issuer): 1 when the candidate
// issued the certificate, else 0. Never throws.
using X509CheckIssuedHook = int (*)(X509_STORE_CTX* context, X509* certificate, X509* issuer);
// The comparison of two entries of a store's object list, in the library's stack form.
using X509ObjectCompareHook = int (*)(const X509_OBJECT* const* a, const X509_OBJECT* const* b);
// The certificate's client-certificate version; 0 for null or when it carries none.
using ClientCertificateVersionHook = long (*)(X509* certificate);

struct X509ChainHooks {
    X509CheckIssuedHook checkIssued;
    X509ObjectCompareHook objectCompare;
    ClientCertificateVersionHook clientCertificateVersion;
};

// Installs the hooks (a null member restores that default). Done once at start-up, before any chain is
// built, not while one is.
void SetX509ChainHooks(const X509ChainHooks& hooks);
const X509ChainHooks& CurrentX509ChainHooks();

// The defaults: X509_check_issued; certificates by subject name (X509_NAME_cmp), CRLs by X509_CRL_cmp,
// objects of different types by type; no certificate carries a client-certificate version.
int PlainX509CheckIssued(X509_STORE_CTX* context, X509* certificate, X509* issuer);
int PlainX509ObjectCompare(const X509_OBJECT* const* a, const X509_OBJECT* const* b);
long NoClientCertificateVersion(X509* certificate);
