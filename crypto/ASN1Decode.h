#pragma once
// Decoding single DER elements read from a stream, one at a time, into owned library objects: the pieces of
// headers that are read without holding the whole input (the streaming PKCS#7 decryptor). An element is cut
// off the stream with ReadASN1 (into 512 bytes inline, growing only for a larger element) and handed to the
// library's decoder; a decode that fails, or an element ReadASN1 refuses, throws ASN1Decode_Failed.
//
// Instances: ASN1_OBJECT, ASN1_INTEGER, X509_ALGOR; sets of PKCS7_RECIP_INFO.

#include "core/ConstData.h"
#include "core/DataReader.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(ASN1Decode_Failed);

// The library's decoder and free function of a type (specialised in the .cpp for the instances above).
template <class T>
struct OpenSSLTypeTraits {
    static T* D2I(T** object, const unsigned char** cursor, long length);
    static void Free(T* object);
};

template <>
ASN1_OBJECT* OpenSSLTypeTraits<ASN1_OBJECT>::D2I(ASN1_OBJECT**, const unsigned char**, long);
template <>
void OpenSSLTypeTraits<ASN1_OBJECT>::Free(ASN1_OBJECT*);
template <>
ASN1_INTEGER* OpenSSLTypeTraits<ASN1_INTEGER>::D2I(ASN1_INTEGER**, const unsigned char**, long);
template <>
void OpenSSLTypeTraits<ASN1_INTEGER>::Free(ASN1_INTEGER*);
template <>
X509_ALGOR* OpenSSLTypeTraits<X509_ALGOR>::D2I(X509_ALGOR**, const unsigned char**, long);
template <>
void OpenSSLTypeTraits<X509_ALGOR>::Free(X509_ALGOR*);
template <>
PKCS7_RECIP_INFO* OpenSSLTypeTraits<PKCS7_RECIP_INFO>::D2I(PKCS7_RECIP_INFO**, const unsigned char**, long);
template <>
void OpenSSLTypeTraits<PKCS7_RECIP_INFO>::Free(PKCS7_RECIP_INFO*);

template <class T>
class AutoOpenSSLObject : public OpenSSLHolder<AutoOpenSSLObject<T>, T> {
public:
    using OpenSSLHolder<AutoOpenSSLObject<T>, T>::OpenSSLHolder;
    static void Dispose(T* object) noexcept
    {
        if (object != nullptr)
            OpenSSLTypeTraits<T>::Free(object);
    }
};

// Owns the stack and every element.
template <class T>
class AutoOpenSSLStackOf : public OpenSSLHolder<AutoOpenSSLStackOf<T>, OPENSSL_STACK> {
public:
    using OpenSSLHolder<AutoOpenSSLStackOf<T>, OPENSSL_STACK>::OpenSSLHolder;
    static void Dispose(OPENSSL_STACK* stack) noexcept;
};

// The one element that the bytes hold exactly.
template <class T>
AutoOpenSSLObject<T> ASN1Decode(ConstData der);
// The next element of the stream.
template <class T>
AutoOpenSSLObject<T> ASN1Decode(DataReader& reader);
// The next element of the stream, a universal SET OF elements of the type (tag 17).
template <class T>
AutoOpenSSLStackOf<T> ASN1DecodeSet(DataReader& reader);

// Makes ReadASN1 (core/) throw ASN1Decode_Failed for the elements it refuses (again, when called again);
// done by every decoder here.
void InstallASN1DecodeFailureThrower();

extern template class AutoOpenSSLStackOf<PKCS7_RECIP_INFO>;
extern template AutoOpenSSLObject<ASN1_OBJECT> ASN1Decode<ASN1_OBJECT>(ConstData);
extern template AutoOpenSSLObject<ASN1_INTEGER> ASN1Decode<ASN1_INTEGER>(ConstData);
extern template AutoOpenSSLObject<X509_ALGOR> ASN1Decode<X509_ALGOR>(ConstData);
extern template AutoOpenSSLObject<ASN1_OBJECT> ASN1Decode<ASN1_OBJECT>(DataReader&);
extern template AutoOpenSSLObject<ASN1_INTEGER> ASN1Decode<ASN1_INTEGER>(DataReader&);
extern template AutoOpenSSLObject<X509_ALGOR> ASN1Decode<X509_ALGOR>(DataReader&);
extern template AutoOpenSSLStackOf<PKCS7_RECIP_INFO> ASN1DecodeSet<PKCS7_RECIP_INFO>(DataReader&);
