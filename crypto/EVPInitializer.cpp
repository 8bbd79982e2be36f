/*
 * Hands out digest pointers by accessor, NID or name, registering each digest with the library
 * when it is first asked for. Requests by NID or name end in EVPInitializer::Get, and the free
 * functions reach the singleton through The, which performs the start-up check. Names are first
 * translated by LookupHashAlgorithmNID.
 */
#include "crypto/EVPInitializer.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLInitialization.h"

const EVPInitializer& EVPInitializer::The()
{
    // Runs on each call, before the singleton can be created, because the accessors call through
    // pointers that are null until the library is loaded.
    CheckOpenSSLInitialized();
    static const EVPInitializer instance;
    return instance;
}

EVPInitializer::~EVPInitializer()
{
    // Runs at process exit through the pointer table, which works because the loader forgets a
    // library without closing it.
    KIV_CRYPTO(EVP_cleanup)();
}

const EVP_MD* EVPInitializer::AddHash(const EVP_MD* digest)
{
    // A throw here leaves the calling accessor's static uninitialised, so its next call tries the
    // registration again.
    if (KIV_CRYPTO(EVP_add_digest)(digest) == 0)
        throw EVP_add_digest_Failed();
    return digest;
}

// Each digest is registered once: a function-local static is initialised by one thread while others wait.
const EVP_MD* EVPInitializer::MD5() const
{
    static const EVP_MD* const digest = AddHash(KIV_CRYPTO(EVP_md5)());
    return digest;
}

const EVP_MD* EVPInitializer::SHA1() const
{
    static const EVP_MD* const digest = AddHash(KIV_CRYPTO(EVP_sha1)());
    return digest;
}

const EVP_MD* EVPInitializer::SHA224() const
{
    static const EVP_MD* const digest = AddHash(KIV_CRYPTO(EVP_sha224)());
    return digest;
}

const EVP_MD* EVPInitializer::SHA256() const
{
    static const EVP_MD* const digest = AddHash(KIV_CRYPTO(EVP_sha256)());
    return digest;
}

const EVP_MD* EVPInitializer::SHA384() const
{
    static const EVP_MD* const digest = AddHash(KIV_CRYPTO(EVP_sha384)());
    return digest;
}

const EVP_MD* EVPInitializer::SHA512() const
{
    static const EVP_MD* const digest = AddHash(KIV_CRYPTO(EVP_sha512)());
    return digest;
}

const EVP_MD* EVPInitializer::Get(int32_t nid) const
{
    // Registers just the digest asked for; the others stay untouched until their own first use.
    switch (nid) {
    case kNID_md5:
        return MD5();
    case kNID_sha1:
        return SHA1();
    case kNID_sha256:
        return SHA256();
    case kNID_sha384:
        return SHA384();
    case kNID_sha512:
        return SHA512();
    case kNID_sha224:
        return SHA224();
    default:
        return nullptr;
    }
}

namespace EVPDigests {

const EVP_MD* MD5()
{
    return EVPInitializer::The().MD5();
}

const EVP_MD* SHA1()
{
    return EVPInitializer::The().SHA1();
}

const EVP_MD* SHA224()
{
    return EVPInitializer::The().SHA224();
}

const EVP_MD* SHA256()
{
    return EVPInitializer::The().SHA256();
}

const EVP_MD* SHA384()
{
    return EVPInitializer::The().SHA384();
}

const EVP_MD* SHA512()
{
    return EVPInitializer::The().SHA512();
}

} // namespace EVPDigests

const EVP_MD* DefaultNonSecurityHash()
{
    return EVPDigests::SHA256();
}

UStringRef<UTF8> DefaultNonSecurityHashName()
{
    // Must name the digest DefaultNonSecurityHash returns, so that looking the name up gives the
    // same one.
    return U8("sha256");
}

const EVP_MD* GetEVP_MD(int32_t nid)
{
    return EVPInitializer::The().Get(nid);
}

const EVP_MD* GetEVP_MD(const UStringRef<UTF8>& name)
{
    // An unknown name becomes NID 0, which Get answers with null; "SHA-256" gives the SHA-256
    // digest.
    return GetEVP_MD(LookupHashAlgorithmNID(name));
}
