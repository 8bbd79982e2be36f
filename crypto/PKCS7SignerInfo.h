#pragma once
// Owned PKCS#7 signer infos and the pieces the system's own signers assemble them from: a signer info set
// up for a certificate, key and digest; one whose signature covers a given set of signed attributes; and
// the DER form of a signer info.

#include "core/Buffer.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "crypto/X509Attribute.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(CreatePKCS7_SIGNER_INFOFailed);
KIV_OPENSSL_ERROR_CLASS(SetSignerInfoFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7SignerInfoWrittenSizeBoundFailed);
KIV_OPENSSL_ERROR_CLASS(WritePKCS7SignerInfoFailed);
KIV_OPENSSL_ERROR_CLASS(ReadPKCS7SignerInfoFailed);

class AutoPKCS7SignerInfo : public OpenSSLHolder<AutoPKCS7SignerInfo, PKCS7_SIGNER_INFO> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposePKCS7SignerInfo(PKCS7_SIGNER_INFO* signerInfo) noexcept;
    static void Dispose(PKCS7_SIGNER_INFO* signerInfo) noexcept { DisposePKCS7SignerInfo(signerInfo); }
};

AutoPKCS7SignerInfo CreatePKCS7_SIGNER_INFO();
// Issuer and serial of the certificate, the digest algorithm and the key's signature algorithm. A key that
// does not belong to the certificate throws CertificateDoesNotMatchPrivateKey first.
void SetSignerInfo(PKCS7_SIGNER_INFO* signerInfo, X509* certificate, EVP_PKEY* key, const EVP_MD* digest);
AutoPKCS7SignerInfo CreateSignerInfo(X509* certificate, EVP_PKEY* key, const EVP_MD* digest);

// A complete signer info whose signed attributes are the set (which it takes over) and whose encrypted
// digest is the key's signature over the set's DER (SET tag, as PKCS#7 prescribes).
AutoPKCS7SignerInfo SignAttributeStack(AutoX509AttributeStack attributes, X509* certificate, EVP_PKEY* key,
                                       const EVP_MD* digest);

unsigned PKCS7SignerInfoWrittenSizeBound(PKCS7_SIGNER_INFO* signerInfo);
// Writes the DER at the cursor and advances it. With less free room than the bound it throws
// WritePKCS7SignerInfoFailed and writes nothing.
void WritePKCS7SignerInfo(Buffer& buffer, PKCS7_SIGNER_INFO* signerInfo);
// Decodes one DER signer info at the cursor and advances the cursor past the bytes it used.
AutoPKCS7SignerInfo ReadPKCS7SignerInfo(ConstBuffer& buffer);
