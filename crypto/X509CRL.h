#pragma once
// Certificate revocation lists: the owned CRL, its signed body and a revoked entry; the functions that make,
// copy, extend, sign, verify, encode and decode a CRL; which of two CRLs of one issuer is the better
// (ShouldReplace); the certificate that issued a CRL; and whether a CRL revokes a serial number.

#include "core/Buffer.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "crypto/X509Extensions.h"

#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(CreateX509_CRL_Failed);
KIV_OPENSSL_ERROR_CLASS(DuplicateX509_CRL_Failed);
KIV_OPENSSL_ERROR_CLASS(SetCRLIssuerName_Failed);
KIV_OPENSSL_ERROR_CLASS(SetCRLLastUpdate_Failed);
KIV_OPENSSL_ERROR_CLASS(AddCRLExtension_Failed);
KIV_OPENSSL_ERROR_CLASS(DeleteCRLExtensionsByNID_Failed);
KIV_OPENSSL_ERROR_CLASS(AddX509_REVOKED_Failed);
KIV_OPENSSL_ERROR_CLASS(SortCRL_Failed);
KIV_OPENSSL_ERROR_CLASS(SignCRL_Failed);
KIV_OPENSSL_ERROR_CLASS(ReadX509_CRLFailed);

class AutoX509_CRL : public OpenSSLHolder<AutoX509_CRL, X509_CRL> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509_CRL(X509_CRL* crl) noexcept;
    static void Dispose(X509_CRL* crl) noexcept { DisposeX509_CRL(crl); }
};

// The signed body of a CRL (opaque with the 3.0 library: the body operations below take the CRL).
class AutoX509_CRL_INFO : public OpenSSLHolder<AutoX509_CRL_INFO, X509_CRL_INFO> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509_CRL_INFO(X509_CRL_INFO* info) noexcept;
    static void Dispose(X509_CRL_INFO* info) noexcept { DisposeX509_CRL_INFO(info); }
};

class AutoX509_REVOKED : public OpenSSLHolder<AutoX509_REVOKED, X509_REVOKED> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509_REVOKED(X509_REVOKED* revoked) noexcept;
    static void Dispose(X509_REVOKED* revoked) noexcept { DisposeX509_REVOKED(revoked); }
};

AutoX509_CRL CreateX509_CRL();
// A null CRL, too, throws DuplicateX509_CRL_Failed.
AutoX509_CRL DuplicateX509_CRL(X509_CRL* crl);
// Another reference to the same CRL.
AutoX509_CRL AddReference(X509_CRL* crl);
void SetIssuerName(X509_CRL* crl, X509_NAME* name);
void SetLastUpdate(X509_CRL* crl, ASN1_TIME* time);
// The CRL's authority key identifier; empty for null, or when absent, repeated or undecodable.
AutoAuthorityKeyID KeyIDExtension(X509_CRL* crl);
void AddExtension(X509_CRL* crl, X509_EXTENSION* extension);
// Removes every extension of the NID, last first.
void DeleteExtensionsByNID(X509_CRL* crl, int nid);
// The CRL takes the entry and the holder is emptied; on failure the holder keeps it.
void AddX509_REVOKED(X509_CRL* crl, AutoX509_REVOKED& revoked);
void Sort(X509_CRL* crl);
void Sign(X509_CRL* crl, EVP_PKEY* key, const EVP_MD* digest);
bool IsSignedBy(X509_CRL* crl, EVP_PKEY* key);
unsigned long X509_CRLWrittenSizeBound(X509_CRL* crl);
// DataOverflow, writing nothing, when the encoding does not fit the buffer.
void WriteX509_CRL(Buffer& buffer, X509_CRL* crl);
// Decodes the DER CRL at the cursor into the given object (which stays valid, and the caller's, on
// failure); the cursor does not move.
void ReadX509_CRL(ConstBuffer& buffer, X509_CRL* crl);

// Whether the candidate should take the place of the CRL held: its lastUpdate is strictly later. A
// candidate without a readable date never replaces; a held CRL without one is always replaced.
bool ShouldReplace(X509_CRL* candidate, X509_CRL* current);
// The certificate of the stack whose subject is the CRL's issuer, whose subject key identifier (when both
// have one) matches the CRL's authority key identifier, and whose key verifies the CRL; null when none.
X509* FindIssuingCertificate(X509_CRL* crl, STACK_OF(X509)* certificates);
// Whether the CRL lists the serial number as revoked. The critical extensions of CRLs that the system
// understands (issuing distribution point, delta CRL indicator) do not stop that; a CRL or an entry with
// any other critical extension cannot be judged: it revokes nothing and is logged.
bool RevokesSerialNumber(X509_CRL* crl, ASN1_INTEGER* serial);
