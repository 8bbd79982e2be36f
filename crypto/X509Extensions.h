#pragma once
// Owned X.509 extensions and authority key identifiers: registering an extension method of the system's own,
// encoding an extension from its internal value, the key-usage extension from a bit mask, and an authority
// key identifier taken from the issuer's certificate.

#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"

#include <openssl/x509v3.h>

KIV_OPENSSL_ERROR_CLASS(RegisterX509ExtensionType_Failed);
KIV_OPENSSL_ERROR_CLASS(DuplicateX509Extension_Failed);
KIV_OPENSSL_ERROR_CLASS(MakeX509Extension_Failed);
KIV_OPENSSL_ERROR_CLASS(NewAuthorityKeyID_Failed);
KIV_OPENSSL_ERROR_CLASS(MakeAuthorityKeyID_Failed);

class AutoX509Extension : public OpenSSLHolder<AutoX509Extension, X509_EXTENSION> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509Extension(X509_EXTENSION* extension) noexcept;
    static void Dispose(X509_EXTENSION* extension) noexcept { DisposeX509Extension(extension); }
};

class AutoAuthorityKeyID : public OpenSSLHolder<AutoAuthorityKeyID, AUTHORITY_KEYID> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeAuthorityKeyID(AUTHORITY_KEYID* id) noexcept;
    static void Dispose(AUTHORITY_KEYID* id) noexcept { DisposeAuthorityKeyID(id); }
};

// Registers the method with the library; returns the NID it holds. Each owner registers once, on first use.
int RegisterX509ExtensionType(X509V3_EXT_METHOD* method);
AutoX509Extension DuplicateX509Extension(X509_EXTENSION* extension);
// Encodes the internal value with the method registered for the NID; the value stays the caller's.
AutoX509Extension MakeX509Extension(int nid, bool critical, void* internalValue);
// The authority key identifier extension, not critical.
AutoX509Extension MakeX509Extension(AUTHORITY_KEYID* id);
// The critical key-usage extension: bit i of the mask is named bit i of KeyUsage (0 digitalSignature ...).
AutoX509Extension MakeKeyUsageExtension(unsigned long mask);
AutoAuthorityKeyID NewAuthorityKeyID();
// An identifier whose key identifier is the issuer's subject key identifier (issuer and serial stay empty).
AutoAuthorityKeyID MakeAuthorityKeyID(X509* issuer);
