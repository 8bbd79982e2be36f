#pragma once
// DER encodings of the definite-length parts of a streamed envelope, each into an owned array of exactly
// its size. A length or result below 1 throws ASN1Encode_Failed with the library's error queue.

#include "core/SizedAutoArray.h"
#include "crypto/OpenSSLError.h"

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(ASN1Encode_Failed);

SizedAutoArray<unsigned char> ASN1Encode(const ASN1_OBJECT* object);
SizedAutoArray<unsigned char> ASN1Encode(const ASN1_INTEGER* integer);
SizedAutoArray<unsigned char> ASN1Encode(const X509_ALGOR* algorithm);
// A universal SET OF the recipient infos (tag 17) in stack order, not sorted.
SizedAutoArray<unsigned char> ASN1EncodeSet(STACK_OF(PKCS7_RECIP_INFO) * recipients);
