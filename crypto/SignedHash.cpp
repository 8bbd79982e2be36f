#include "crypto/SignedHash.h"

#include "crypto/CryptoFunctions.h"

AutoEVP_MD_CTX::AutoEVP_MD_CTX() : m_context(KIV_CRYPTO(EVP_MD_CTX_create)())
{
    if (m_context != nullptr)
        KIV_CRYPTO(EVP_MD_CTX_init)(m_context);
}

AutoEVP_MD_CTX::~AutoEVP_MD_CTX()
{
    if (m_context == nullptr)
        return;
    KIV_CRYPTO(EVP_MD_CTX_cleanup)(m_context);
    KIV_CRYPTO(EVP_MD_CTX_destroy)(m_context);
}

namespace {

// Starts the context with the digest and feeds it the bytes.
bool Digest(const AutoEVP_MD_CTX& context, const EVP_MD* digest, ConstData data)
{
    return context.Get() != nullptr && digest != nullptr &&
           KIV_CRYPTO(EVP_DigestInit_ex)(context, digest, nullptr) >= 1 &&
           KIV_CRYPTO(EVP_DigestUpdate)(context, data.begin(), data.Length()) >= 1;
}

} // namespace

unsigned MaximumSignedHashSize(EVP_PKEY* key)
{
    const int size = key != nullptr ? KIV_CRYPTO(EVP_PKEY_size)(key) : 0;
    return size > 0 ? static_cast<unsigned>(size) : 0u;
}

// The 1.0.2 library needed the digest of a DSA (EC) key's context replaced by EVP_dss1() (EVP_ecdsa());
// 3.0 signs with the context's digest for every key type, and its contexts are opaque, so the digest stays.
void MakeSignedHash(Buffer& out, ConstData data, const EVP_MD* digest, EVP_PKEY* key)
{
    const unsigned maximum = MaximumSignedHashSize(key);
    if (maximum == 0 || out.FreeSpace() < maximum)
        throw MakeSignedHashFailed();
    AutoEVP_MD_CTX context;
    if (!Digest(context, digest, data))
        throw MakeSignedHashFailed();
    unsigned length = 0;
    if (KIV_CRYPTO(EVP_SignFinal)(context, out.position, &length, key) < 1 || length > maximum)
        throw MakeSignedHashFailed();
    out.Advance(length);
}

void VerifySignedHash(ConstData data, ConstData signature, const EVP_MD* digest, EVP_PKEY* key)
{
    AutoEVP_MD_CTX context;
    if (key == nullptr || !Digest(context, digest, data))
        throw VerifySignedHashFailed();
    if (KIV_CRYPTO(EVP_VerifyFinal)(context, signature.begin(), signature.Length(), key) != 1)
        throw VerifySignedHashFailed();
}
