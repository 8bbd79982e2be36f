#pragma once
// Unpredictable bytes and numbers from libcrypto's generator (RAND_bytes), whose seed OpenSSL start-up has
// checked. Callable from any thread. A failing generator throws RAND_bytesFailed from every operation.

#include "crypto/OpenSSLError.h"

#include <cstdint>
#include <vector>

KIV_OPENSSL_ERROR_CLASS(RAND_bytesFailed);

std::vector<unsigned char> SecureRandomBytes(unsigned n);

// 32 random bits.
uint32_t SecureRandom32();
// A value from 0 to bound - 1 (0 when bound is 0); slightly non-uniform when bound does not divide 2^32.
uint32_t SecureRandom32(uint32_t bound);

// 64 random bits.
uint64_t SecureRandom64();
// A value from 0 to max, both included, every value equally likely.
uint64_t SecureRandom64(uint64_t max);
