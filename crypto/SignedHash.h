#pragma once
// Raw digest-and-sign and digest-and-verify over a byte range, and the owned digest context they use.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "crypto/OpenSSLError.h"

#include <openssl/evp.h>

KIV_OPENSSL_ERROR_CLASS(MakeSignedHashFailed);
KIV_OPENSSL_ERROR_CLASS(VerifySignedHashFailed);

// A digest context for the holder's lifetime (3.0's contexts are opaque, so it is allocated: the holder
// stands for the 1.0.2 context held by value, initialised on construction and cleaned up on destruction).
// Get() is null when the library could not allocate one; users check it.
class AutoEVP_MD_CTX {
public:
    AutoEVP_MD_CTX();
    ~AutoEVP_MD_CTX();
    AutoEVP_MD_CTX(const AutoEVP_MD_CTX&) = delete;
    AutoEVP_MD_CTX& operator=(const AutoEVP_MD_CTX&) = delete;

    EVP_MD_CTX* Get() const noexcept { return m_context; }
    operator EVP_MD_CTX*() const noexcept { return m_context; } // NOLINT: serves where the library takes one

private:
    EVP_MD_CTX* m_context;
};

// The largest signature the key can make.
unsigned MaximumSignedHashSize(EVP_PKEY* key);

// Signs the bytes' digest with the key at the buffer's cursor, which advances by the signature's length.
// A buffer with less free room than MaximumSignedHashSize throws MakeSignedHashFailed before anything is
// done; so does any failing step (the cursor then stays).
void MakeSignedHash(Buffer& out, ConstData data, const EVP_MD* digest, EVP_PKEY* key);

// Returns only when the signature over the bytes' digest is good; a bad signature, a library error or a
// failing digest step throws VerifySignedHashFailed.
void VerifySignedHash(ConstData data, ConstData signature, const EVP_MD* digest, EVP_PKEY* key);
