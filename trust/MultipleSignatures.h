#pragma once
// The multiple-signatures signed attribute (1.2.840.113549.1.9.16.2.28): a signature made by the system
// holds one signer info per digest algorithm of its signer, and each carries one such attribute per
// sibling, naming the sibling's digest and signature algorithms and holding a digest of the sibling's
// signed attributes. Removing or altering one signer info then fails the others.
//
//   MultipleSignatures ::= SEQUENCE {
//       digestAlgorithm     AlgorithmIdentifier,   -- the sibling's, parameters NULL
//       signatureAlgorithm  AlgorithmIdentifier,   -- the sibling's, parameters NULL
//       signedAttrsHash     OCTET STRING }         -- contents: DER of SignedAttrsHash
//   SignedAttrsHash ::= SEQUENCE {
//       hashAlgorithm       AlgorithmIdentifier,   -- the carrier's digest, parameters NULL
//       hash                OCTET STRING }         -- lowercase hexadecimal TEXT of the digest
//
// The attribute's one value is an OCTET STRING whose contents are the DER of MultipleSignatures. The
// digested input is the DER (SET OF, DER order) of the sibling's signed attributes without any attribute
// of this type.
//
// VerifyMultiSignatures is what signature verification (crypto/PKCS7SignatureSet) calls for every signer
// info that passed its own check; InstallMultiSignatureVerification puts it in place.

#include "crypto/ASN1Values.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValue.h"
#include "crypto/OpenSSLHolder.h"
#include "crypto/X509Attribute.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(NewPKCS7MultipleSignaturesAttributeFailed);
KIV_OPENSSL_ERROR_CLASS(DeserializePKCS7MultipleSignaturesAttributeFailed);
KIV_OPENSSL_ERROR_CLASS(VerifyMultiSignaturesFailed);

struct PKCS7_SIGNED_ATTRS_HASH {
    X509_ALGOR* hashAlgorithm;
    ASN1_OCTET_STRING* hash;
};

struct PKCS7_MULTIPLE_SIGNATURES {
    X509_ALGOR* digestAlgorithm;
    X509_ALGOR* signatureAlgorithm;
    PKCS7_SIGNED_ATTRS_HASH* signedAttrsHash;
};

// The bare structures: new gives null fields, free releases the structure alone.
PKCS7_MULTIPLE_SIGNATURES* PKCS7_MULTIPLE_SIGNATURES_new();
void PKCS7_MULTIPLE_SIGNATURES_free(PKCS7_MULTIPLE_SIGNATURES* attribute);
PKCS7_SIGNED_ATTRS_HASH* PKCS7_SIGNED_ATTRS_HASH_new();
void PKCS7_SIGNED_ATTRS_HASH_free(PKCS7_SIGNED_ATTRS_HASH* hash);

// Owns the structure, its inner structure and every field of both.
class AutoPKCS7MultipleSignaturesAttribute
    : public OpenSSLHolder<AutoPKCS7MultipleSignaturesAttribute, PKCS7_MULTIPLE_SIGNATURES> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void Dispose(PKCS7_MULTIPLE_SIGNATURES* attribute) noexcept;
};

// The attribute type's NID (the library's own when it already knows the identifier).
int MultipleSignaturesNID();

// An empty structure with its inner structure.
AutoPKCS7MultipleSignaturesAttribute NewPKCS7MultipleSignaturesAttribute();
// Field 1 the digest NID, field 2 the signature NID, the hash algorithm and hexadecimal text of the value.
AutoPKCS7MultipleSignaturesAttribute NewPKCS7MultipleSignaturesAttribute(const OpenSSLHashValue& hash, long digestNID,
                                                                         long signatureNID);
// An OCTET STRING whose contents are the DER of MultipleSignatures.
AutoASN1OctetString SerializePKCS7MultipleSignaturesAttribute(PKCS7_MULTIPLE_SIGNATURES* attribute);
// Parses the string's contents as MultipleSignatures; nothing may follow its three fields.
AutoPKCS7MultipleSignaturesAttribute DeserializePKCS7MultipleSignaturesAttribute(const ASN1_STRING* value);
AutoX509Attribute MakeX509Attribute(PKCS7_MULTIPLE_SIGNATURES* attribute);

// Arms the hash set with the algorithms and feeds it the digested input of the attributes.
void HashAttributesForMultiSignature(STACK_OF(X509_ATTRIBUTE) * attributes, HashSet& hashes,
                                     const HashAlgorithmSet& algorithms);

// The candidate is signed by a certificate of the signer's subject with the attribute's two algorithms.
bool MultiSignatureMatches(PKCS7_SIGNER_INFO* signer, PKCS7_MULTIPLE_SIGNATURES* attribute,
                           PKCS7_SIGNER_INFO* candidate, STACK_OF(X509) * certificates);
// The first matching signer info's signed attributes digest to the attribute's hash.
bool VerifyMultiSignature(STACK_OF(PKCS7_SIGNER_INFO) * signerInfos, PKCS7_SIGNER_INFO* signer,
                          PKCS7_MULTIPLE_SIGNATURES* attribute, STACK_OF(X509) * certificates);
// Every attribute of the signer whose field 1 is in the allowed set must verify (VerifyMultiSignaturesFailed
// otherwise); a malformed one fails whatever it names. True when it returns.
bool VerifyMultiSignatures(STACK_OF(PKCS7_SIGNER_INFO) * signerInfos, PKCS7_SIGNER_INFO* signer,
                           const HashAlgorithmSet& allowed, STACK_OF(X509) * certificates);

// Makes signature verification check these attributes; the other signature hooks stay as they are.
void InstallMultiSignatureVerification();
