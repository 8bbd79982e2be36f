#pragma once
// AutoPKCS7 and its free functions: the system's one way to build, inspect, read, write and stream PKCS#7
// objects (signed data, NID 22; enveloped data, NID 23). Each function makes one library call and turns
// its failure into an exception class of its own; deciding what to sign, for whom, and whom to trust is the
// callers' affair.

#include "core/ByteSink.h"
#include "core/DataReader.h"
#include "crypto/AutoBIO.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "crypto/PKCS7SignerInfo.h"
#include "crypto/X509Stack.h"

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <string>

KIV_OPENSSL_ERROR_CLASS(CreatePKCS7Failed);
KIV_OPENSSL_ERROR_CLASS(DuplicatePKCS7Failed);
KIV_OPENSSL_ERROR_CLASS(PKCS7SetTypeFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7ContentNewFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7SetCipherFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7AddRecipientFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7AddCertificateFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7AddRevocationListFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7AddSignerFailed);
KIV_OPENSSL_ERROR_CLASS(WrongPKCS7Type);
KIV_OPENSSL_ERROR_CLASS(ReadPKCS7Failed);
KIV_OPENSSL_ERROR_CLASS(WritePKCS7Failed);
KIV_OPENSSL_ERROR_CLASS(PKCS7DataInitFailed);
KIV_OPENSSL_ERROR_CLASS(PKCS7DataDecodeFailed);
// Registered for copying between threads (core/CaughtException.h); the copy keeps the text of the thread
// that met the failure.
KIV_OPENSSL_ERROR_CLASS(PKCS7SignatureVerifyFailed);

// Owns the object and everything in it: content, signer and recipient infos, certificates, CRLs.
class AutoPKCS7 : public OpenSSLHolder<AutoPKCS7, PKCS7> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposePKCS7(PKCS7* object) noexcept;
    static void Dispose(PKCS7* object) noexcept { DisposePKCS7(object); }
};

AutoPKCS7 CreatePKCS7();
AutoPKCS7 DuplicatePKCS7(PKCS7* object);
void SetType(PKCS7* object, int contentTypeNID);
// New inner content of the type for a signed object.
void ContentNew(PKCS7* object, int contentTypeNID);
// Marks a signature as detached (content not carried) or not; on a signed object whose content is data,
// true drops the content octets. On other objects nothing changes and nothing is thrown.
void SetDetached(PKCS7* object, bool detached);
// Whether the object is signed data without embedded content.
bool IsDetachedSignature(PKCS7* object);
void SetCipher(PKCS7* object, const EVP_CIPHER* cipher);

// The adding functions give the object a reference or copy of its own; the caller keeps its own. The
// plural forms take a null or empty stack and stop at the first failure.
void AddRecipient(PKCS7* object, X509* certificate);
void AddRecipients(PKCS7* object, STACK_OF(X509) * certificates);
void AddCertificate(PKCS7* object, X509* certificate);
void AddCertificates(PKCS7* object, STACK_OF(X509) * certificates);
void AddRevocationList(PKCS7* object, X509_CRL* crl);
void AddRevocationLists(PKCS7* object, STACK_OF(X509_CRL) * crls);
// The object takes the signer info; the holder is emptied only when that succeeds.
void AddSigner(PKCS7* object, AutoPKCS7SignerInfo&& signerInfo);

// The type-specific parts (borrowed); WrongPKCS7Type for another type or a missing part.
PKCS7_SIGNED* GetSigned(PKCS7* object);
PKCS7_ENVELOPE* GetEnveloped(PKCS7* object);
// The signers' certificates, found by issuer and serial among the given certificates and the object's own;
// borrowed from both. Empty when the library finds none.
AutoX509ReferenceStack GetSigners(PKCS7* object, STACK_OF(X509) * certificates);
// Whether the certificate is the one the signer info names by issuer and serial number.
bool Matches(PKCS7_SIGNER_INFO* signerInfo, X509* certificate);

AutoPKCS7 ReadPKCS7(BIO* bio);
void WritePKCS7(BIO* bio, PKCS7* object);
std::string WritePKCS7(PKCS7* object);

// The chain into which the content is written (digest filters for signed data, a cipher for enveloped
// data) in front of a writing BIO over the writer. The caller writes the content into the head, flushes it
// and completes the object through the library.
AutoBIODeque PKCS7DataInit(PKCS7* object, ByteSink& writer);
// The chain from which the decoded content is read, over a reading BIO on the reader. For enveloped data
// the content key is recovered with the key, from the recipient info matching the certificate when one is
// given.
AutoBIODeque PKCS7DataDecode(PKCS7* object, EVP_PKEY* key, DataReader& reader, X509* certificate);
// Checks one signer's signature over the content that passed through the chain.
void SignatureVerify(BIO* chain, PKCS7* object, PKCS7_SIGNER_INFO* signerInfo, X509* certificate);
