#pragma once

// The pieces of the TLS 1.3 key schedule (RFC 8446, 7.1 and 7.3) a record layer needs once the handshake is
// over: the three AEAD suites with their digest, key and tag sizes, HKDF-Expand-Label, and the traffic key
// and iv of a traffic secret (and the next secret of a KeyUpdate).

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

struct TLS13Suite {
    uint16_t id;  // TLS_AES_128_GCM_SHA256 0x1301, TLS_AES_256_GCM_SHA384 0x1302, TLS_CHACHA20_POLY1305_SHA256 0x1303
    size_t keyLength;
    size_t hashLength;
};

constexpr size_t cTLS13IVLength = 12;
constexpr size_t cTLS13TagLength = 16;
constexpr size_t cTLS13MaxKey = 32;
constexpr size_t cTLS13MaxHash = 48;

// The suite of a cipher's two-byte protocol id, null for every other cipher.
const TLS13Suite* FindTLS13Suite(uint16_t id);
const EVP_MD* TLS13Digest(const TLS13Suite& suite);
const EVP_CIPHER* TLS13Cipher(const TLS13Suite& suite);

// HKDF-Expand-Label(secret, label, "", length) for length up to the suite's hash length; false when libcrypto
// fails.
bool TLS13ExpandLabel(const TLS13Suite& suite, const unsigned char* secret, const char* label, unsigned char* out,
                      size_t length);
