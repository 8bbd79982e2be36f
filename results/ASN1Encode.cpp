#include "results/ASN1Encode.h"

#include "crypto/CryptoFunctions.h"

namespace {

template <class Encode>
SizedAutoArray<unsigned char> EncodeWith(Encode encode)
{
    const int length = encode(nullptr);
    if (length < 1)
        throw ASN1Encode_Failed();
    SizedAutoArray<unsigned char> der = CreateArray<unsigned char>(static_cast<std::size_t>(length));
    unsigned char* cursor = der.begin;
    if (encode(&cursor) != length || cursor != der.end)
        throw ASN1Encode_Failed();
    return der;
}

} // namespace

SizedAutoArray<unsigned char> ASN1Encode(const ASN1_OBJECT* object)
{
    return EncodeWith([object](unsigned char** out) { return KIV_CRYPTO(i2d_ASN1_OBJECT)(object, out); });
}

SizedAutoArray<unsigned char> ASN1Encode(const ASN1_INTEGER* integer)
{
    return EncodeWith([integer](unsigned char** out) { return KIV_CRYPTO(i2d_ASN1_INTEGER)(integer, out); });
}

SizedAutoArray<unsigned char> ASN1Encode(const X509_ALGOR* algorithm)
{
    return EncodeWith([algorithm](unsigned char** out) { return KIV_CRYPTO(i2d_X509_ALGOR)(algorithm, out); });
}

SizedAutoArray<unsigned char> ASN1EncodeSet(STACK_OF(PKCS7_RECIP_INFO) * recipients)
{
    auto* stack = reinterpret_cast<OPENSSL_STACK*>(recipients);
    auto* i2d = reinterpret_cast<i2d_of_void*>(KIV_CRYPTO(i2d_PKCS7_RECIP_INFO));
    return EncodeWith(
        [stack, i2d](unsigned char** out) { return KIV_CRYPTO(i2d_ASN1_SET)(stack, out, i2d, V_ASN1_SET, V_ASN1_UNIVERSAL, 0); });
}
