#include "crypto/ASN1Decode.h"

#include "core/ExpandableBuffer.h"
#include "core/ReadASN1.h"
#include "crypto/CryptoFunctions.h"


// ASN1_INTEGER is the library's ASN1_STRING type, decoded here as an INTEGER.
template <>
ASN1_OBJECT* OpenSSLTypeTraits<ASN1_OBJECT>::D2I(ASN1_OBJECT** object, const unsigned char** cursor, long length)
{
    return KIV_CRYPTO(d2i_ASN1_OBJECT)(object, cursor, length);
}
template <>
void OpenSSLTypeTraits<ASN1_OBJECT>::Free(ASN1_OBJECT* object)
{
    KIV_CRYPTO(ASN1_OBJECT_free)(object);
}

template <>
ASN1_INTEGER* OpenSSLTypeTraits<ASN1_INTEGER>::D2I(ASN1_INTEGER** object, const unsigned char** cursor, long length)
{
    return KIV_CRYPTO(d2i_ASN1_INTEGER)(object, cursor, length);
}
template <>
void OpenSSLTypeTraits<ASN1_INTEGER>::Free(ASN1_INTEGER* object)
{
    KIV_CRYPTO(ASN1_INTEGER_free)(object);
}

template <>
X509_ALGOR* OpenSSLTypeTraits<X509_ALGOR>::D2I(X509_ALGOR** object, const unsigned char** cursor, long length)
{
    return KIV_CRYPTO(d2i_X509_ALGOR)(object, cursor, length);
}
template <>
void OpenSSLTypeTraits<X509_ALGOR>::Free(X509_ALGOR* object)
{
    KIV_CRYPTO(X509_ALGOR_free)(object);
}

template <>
PKCS7_RECIP_INFO* OpenSSLTypeTraits<PKCS7_RECIP_INFO>::D2I(PKCS7_RECIP_INFO** object, const unsigned char** cursor,
                                                          long length)
{
    return KIV_CRYPTO(d2i_PKCS7_RECIP_INFO)(object, cursor, length);
}
template <>
void OpenSSLTypeTraits<PKCS7_RECIP_INFO>::Free(PKCS7_RECIP_INFO* object)
{
    KIV_CRYPTO(PKCS7_RECIP_INFO_free)(object);
}

namespace {

[[noreturn]] void ThrowASN1DecodeFailed()
{
    throw ASN1Decode_Failed();
}

// The library's own functions for the element type, as the set decoder takes them.
template <class T>
d2i_of_void* LibraryD2I();
template <class T>
void (*LibraryFree())(void*);

template <>
d2i_of_void* LibraryD2I<PKCS7_RECIP_INFO>()
{
    return reinterpret_cast<d2i_of_void*>(KIV_CRYPTO(d2i_PKCS7_RECIP_INFO));
}
template <>
void (*LibraryFree<PKCS7_RECIP_INFO>())(void*)
{
    return reinterpret_cast<void (*)(void*)>(KIV_CRYPTO(PKCS7_RECIP_INFO_free));
}

} // namespace

void InstallASN1DecodeFailureThrower()
{
    SetASN1DecodeFailureThrower(&ThrowASN1DecodeFailed);
}

template <class T>
void AutoOpenSSLStackOf<T>::Dispose(OPENSSL_STACK* stack) noexcept
{
    if (stack == nullptr)
        return;
    const int count = KIV_CRYPTO(sk_num)(stack);
    for (int i = 0; i < count; ++i)
        AutoOpenSSLObject<T>::Dispose(static_cast<T*>(KIV_CRYPTO(sk_value)(stack, i)));
    KIV_CRYPTO(sk_free)(stack);
}

template <class T>
AutoOpenSSLObject<T> ASN1Decode(ConstData der)
{
    const unsigned char* cursor = der.begin();
    AutoOpenSSLObject<T> object(OpenSSLTypeTraits<T>::D2I(nullptr, &cursor, static_cast<long>(der.Length())));
    if (!object || cursor != der.end())
        throw ASN1Decode_Failed();
    return object;
}

template <class T>
AutoOpenSSLObject<T> ASN1Decode(DataReader& reader)
{
    InstallASN1DecodeFailureThrower();
    ExpandableBuffer<512> element;
    ReadASN1(reader, element);
    return ASN1Decode<T>(element.Filled());
}

template <class T>
AutoOpenSSLStackOf<T> ASN1DecodeSet(DataReader& reader)
{
    InstallASN1DecodeFailureThrower();
    ExpandableBuffer<512> element;
    ReadASN1(reader, element);
    const ConstData der = element.Filled();
    const unsigned char* cursor = der.begin();
    AutoOpenSSLStackOf<T> stack(KIV_CRYPTO(d2i_ASN1_SET)(nullptr, &cursor, static_cast<long>(der.Length()),
                                                         LibraryD2I<T>(), LibraryFree<T>(), V_ASN1_SET,
                                                         V_ASN1_UNIVERSAL));
    if (!stack || cursor != der.end())
        throw ASN1Decode_Failed();
    return stack;
}

template class AutoOpenSSLStackOf<PKCS7_RECIP_INFO>;
template AutoOpenSSLObject<ASN1_OBJECT> ASN1Decode<ASN1_OBJECT>(ConstData);
template AutoOpenSSLObject<ASN1_INTEGER> ASN1Decode<ASN1_INTEGER>(ConstData);
template AutoOpenSSLObject<X509_ALGOR> ASN1Decode<X509_ALGOR>(ConstData);
template AutoOpenSSLObject<ASN1_OBJECT> ASN1Decode<ASN1_OBJECT>(DataReader&);
template AutoOpenSSLObject<ASN1_INTEGER> ASN1Decode<ASN1_INTEGER>(DataReader&);
template AutoOpenSSLObject<X509_ALGOR> ASN1Decode<X509_ALGOR>(DataReader&);
template AutoOpenSSLStackOf<PKCS7_RECIP_INFO> ASN1DecodeSet<PKCS7_RECIP_INFO>(DataReader&);
