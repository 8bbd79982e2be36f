/*
 * Derives TLS 1.3 key material from a secret using libcrypto's HMAC. A suite found by its id
 * supplies the lengths and selects the digest and cipher, so the other functions take a row of the
 * table.
 */
#include "http/server/tls/TLS13KeySchedule.h"

#include <cstring>

#include "crypto/CryptoFunctions.h"

namespace {

const TLS13Suite cSuites[] = {
    {0x1301, 16, 32},
    {0x1302, 32, 48},
    {0x1303, 32, 32},
};

}  // namespace

// The pointer refers to the static table: it stays valid for the whole program and is not to be
// freed.
const TLS13Suite* FindTLS13Suite(uint16_t id)
{
    for (const TLS13Suite& suite : cSuites)
        if (suite.id == id) return &suite;
    return nullptr;
}

const EVP_MD* TLS13Digest(const TLS13Suite& suite)
{
    // Only the 0x1302 row has a hash length of 48; the other two use SHA-256.
    return suite.hashLength == 48 ? KIV_CRYPTO(EVP_sha384)() : KIV_CRYPTO(EVP_sha256)();
}

const EVP_CIPHER* TLS13Cipher(const TLS13Suite& suite)
{
    switch (suite.id) {
    case 0x1301:
        return KIV_CRYPTO(EVP_aes_128_gcm)();
    case 0x1302:
        return KIV_CRYPTO(EVP_aes_256_gcm)();
    default:
        // The lookup by name yields null when libcrypto does not provide the cipher.
        return KIV_CRYPTO(EVP_get_cipherbyname)("ChaCha20-Poly1305");
    }
}

bool TLS13ExpandLabel(const TLS13Suite& suite, const unsigned char* secret, const char* label, unsigned char* out,
                      size_t length)
{
    // Only one HMAC block is computed, so longer output cannot be served.
    if (length > suite.hashLength) return false;
    // HkdfLabel {uint16 length; opaque label<7..255> = "tls13 " + label; opaque context<0..255> = ""}, then
    // the single block T(1) = HMAC(secret, HkdfLabel | 0x01): every output here fits in one hash.
    unsigned char info[2 + 1 + 255 + 1 + 1];
    const size_t labelLength = std::strlen(label);
    if (6 + labelLength > 255) return false;
    size_t n = 0;
    // For the label "key" and length 16 the bytes are 00 10, 09, "tls13 key", 00, 01: 14 in all.
    info[n++] = static_cast<unsigned char>(length >> 8);
    info[n++] = static_cast<unsigned char>(length);
    info[n++] = static_cast<unsigned char>(6 + labelLength);
    std::memcpy(info + n, "tls13 ", 6);
    n += 6;
    std::memcpy(info + n, label, labelLength);
    n += labelLength;
    info[n++] = 0;
    info[n++] = 1;
    unsigned char block[EVP_MAX_MD_SIZE];
    unsigned int blockLength = 0;
    const bool done = KIV_CRYPTO(HMAC)(TLS13Digest(suite), secret, static_cast<int>(suite.hashLength), info, n, block,
                                       &blockLength) != nullptr &&
                      blockLength == suite.hashLength;
    // On failure the caller's output stays untouched.
    if (done) std::memcpy(out, block, length);
    // The block holds key material, so it is erased on success and failure alike.
    KIV_CRYPTO(OPENSSL_cleanse)(block, sizeof block);
    return done;
}
