#pragma once
// The process-wide table of the six supported digests. Each accessor registers its digest with the library
// (EVP_add_digest) on first use and caches the pointer; every use of the table checks that OpenSSL start-up
// has happened (OpenSSLNotInitialized otherwise).

#include "crypto/OpenSSLError.h"
#include "text/UStringRef.h"

#include <openssl/evp.h>

#include <cstdint>

KIV_OPENSSL_ERROR_CLASS(EVP_add_digest_Failed);

class EVPInitializer {
public:
    // The singleton, created on first use; its destruction at exit runs EVP_cleanup.
    static const EVPInitializer& The();

    const EVP_MD* MD5() const;
    const EVP_MD* SHA1() const;
    const EVP_MD* SHA224() const;
    const EVP_MD* SHA256() const;
    const EVP_MD* SHA384() const;
    const EVP_MD* SHA512() const;
    // The digest of one of the six NIDs, null for any other.
    const EVP_MD* Get(int32_t nid) const;

    ~EVPInitializer();
    EVPInitializer(const EVPInitializer&) = delete;
    EVPInitializer& operator=(const EVPInitializer&) = delete;

private:
    EVPInitializer() = default;
    static const EVP_MD* AddHash(const EVP_MD* digest);
};

// The digests through the table. They live in a namespace because the global names MD5, SHA1, ... are
// libcrypto's one-shot digest functions.
namespace EVPDigests {
const EVP_MD* MD5();
const EVP_MD* SHA1();
const EVP_MD* SHA224();
const EVP_MD* SHA256();
const EVP_MD* SHA384();
const EVP_MD* SHA512();
} // namespace EVPDigests

const EVP_MD* DefaultNonSecurityHash();
UStringRef<UTF8> DefaultNonSecurityHashName();

// The digest of a NID or a name, null when it is not one of the six.
const EVP_MD* GetEVP_MD(int32_t nid);
const EVP_MD* GetEVP_MD(const UStringRef<UTF8>& name);
