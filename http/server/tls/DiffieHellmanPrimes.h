#pragma once

// The big-endian primes of the RFC 7919 finite-field Diffie-Hellman groups (generator 2 for all five),
// generated from the groups' definition by tools/generate/ffdhe-primes.py.

namespace DiffieHellmanPrimes {

extern const unsigned char ffdhe2048[256];
extern const unsigned char ffdhe3072[384];
extern const unsigned char ffdhe4096[512];
extern const unsigned char ffdhe6144[768];
extern const unsigned char ffdhe8192[1024];

}  // namespace DiffieHellmanPrimes
