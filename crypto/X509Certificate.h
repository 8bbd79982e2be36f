#pragma once
// Owned X.509 certificates (AutoX509) and the free functions that make, fill, compare, sign, verify and
// encode them, read their validity and names, and render their subject alternative names. Certificate files
// are in crypto/X509Files.h, RSA encryption with a certificate's key in crypto/RSAEncryption.h.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/SizedAutoArray.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHashValue.h"
#include "crypto/OpenSSLHolder.h"
#include "text/AutoUString.h"
#include "text/time/Instant.h"
#include "text/time/TimeInterval.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

KIV_OPENSSL_ERROR_CLASS(CreateX509Failed);
KIV_OPENSSL_ERROR_CLASS(DuplicateX509_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509Version_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509SerialNumber_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509IssuerName_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509SubjectName_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509NotBefore_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509NotAfter_Failed);
KIV_OPENSSL_ERROR_CLASS(SetX509PublicKey_Failed);
KIV_OPENSSL_ERROR_CLASS(MissingNotBeforeValue);
KIV_OPENSSL_ERROR_CLASS(MissingNotAfterValue);
KIV_OPENSSL_ERROR_CLASS(AddCertificateExtension_Failed);
KIV_OPENSSL_ERROR_CLASS(SignX509_Failed);
KIV_OPENSSL_ERROR_CLASS(CertificateDoesNotMatchPrivateKey);
KIV_OPENSSL_ERROR_CLASS(PEMReadX509Failed);
KIV_OPENSSL_ERROR_CLASS(PEMWriteX509Failed);
KIV_OPENSSL_ERROR_CLASS(RandomSerialNumberFailed);
KIV_OPENSSL_ERROR_CLASS(SerialNumberFailed);
KIV_OPENSSL_ERROR_CLASS(GetSubjectAltName_Failed);

// One reference to a certificate (the library counts them).
class AutoX509 : public OpenSSLHolder<AutoX509, X509> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509(X509* certificate) noexcept;
    static void Dispose(X509* certificate) noexcept { DisposeX509(certificate); }
};

AutoX509 CreateX509();
// Decodes the DER certificate at the start of the bytes; the rest is ignored.
AutoX509 CreateX509(ConstData der);
// An independent copy; an empty holder for null.
AutoX509 DuplicateX509(X509* certificate);
// Another reference to the same certificate.
AutoX509 AddReference(X509* certificate);

// The version as X.509 numbers it (3 for the encoded value 2).
long GetVersion(X509* certificate);
// Stores the value as encoded (2 for a version 3 certificate).
void SetVersion(X509* certificate, long version);
void SetSerialNumber(X509* certificate, ASN1_INTEGER* serial);
void SetIssuerName(X509* certificate, X509_NAME* name);
void SetSubjectName(X509* certificate, X509_NAME* name);
void SetNotBefore(X509* certificate, ASN1_TIME* time);
void SetNotAfter(X509* certificate, ASN1_TIME* time);
void SetPublicKey(X509* certificate, EVP_PKEY* key);
void AddExtension(X509* certificate, X509_EXTENSION* extension);
void Sign(X509* certificate, EVP_PKEY* key, const EVP_MD* digest);
bool IsSignedBy(X509* certificate, EVP_PKEY* key);
bool CertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key);
void CheckCertificateMatchesPrivateKey(X509* certificate, EVP_PKEY* key);
// Has the library parse and cache the certificate's extensions; nothing for null.
void CacheExtensions(X509* certificate);

unsigned long X509WrittenSizeBound(X509* certificate);
// Writes the DER encoding at the buffer's position; DataOverflow, writing nothing, when it does not fit.
void WriteX509(Buffer& buffer, X509* certificate);
SizedAutoArray<unsigned char> WriteX509(X509* certificate);

AutoX509 PEMReadX509(BIO* bio);
// An empty holder when no PEM certificate follows.
AutoX509 PEMTryReadX509(BIO* bio);
void PEMWriteX509(BIO* bio, X509* certificate);
// The certificate's readable text, then its PEM block.
void PEMWriteX509WithText(BIO* bio, X509* certificate);

long SerialNumber(X509* certificate);
// Four random bytes as a signed value (it may be negative).
int32_t RandomSerialNumber();

Instant NotAfter(X509* certificate);
TimeInterval CertificateValidityInterval(X509* certificate);

// The raw bytes of the first subject entry with the NID; empty for a null certificate or none.
ConstData FirstNameEntry(X509* certificate, int nid);
ConstData FirstCommonName(X509* certificate);
ConstData FirstOrganization(X509* certificate);

// The SHA-1 fingerprint of the DER encoding.
OpenSSLHashValue SHA1Hash(X509* certificate);
bool SerialNumbersAreEqual(X509* a, X509* b);
bool PublicKeysAreEqual(X509* a, X509* b);
// Equal subject, issuer and serial number, and equal subject key identifiers unless one has none.
bool IdenticalForCertificateLookup(X509* a, X509* b);

void AddKeyUsageExtension(X509* certificate, unsigned long keyUsageBits);

// "DNS:name" and "IP:address" items joined by ",", in order; other name types are skipped; empty without
// the extension. An unconvertible DNS name or an IP address of other than 4 or 16 bytes throws
// GetSubjectAltName_Failed.
AutoUString<UTF8> SubjectAltName(X509* certificate);
