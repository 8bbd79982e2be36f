#include "crypto/SecureRandom.h"

#include "crypto/CryptoFunctions.h"

#include <limits>

namespace {

void Fill(void* destination, int size)
{
    if (KIV_CRYPTO(RAND_bytes)(static_cast<unsigned char*>(destination), size) != 1)
        throw RAND_bytesFailed();
}

} // namespace

std::vector<unsigned char> SecureRandomBytes(unsigned n)
{
    std::vector<unsigned char> bytes(n);
    // RAND_bytes takes an int count: fill in pieces that fit.
    constexpr unsigned kPiece = 1u << 30;
    for (unsigned done = 0; done < n; done += kPiece) {
        const unsigned piece = n - done < kPiece ? n - done : kPiece;
        Fill(bytes.data() + done, static_cast<int>(piece));
    }
    return bytes;
}

uint32_t SecureRandom32()
{
    uint32_t value = 0;
    Fill(&value, sizeof value);
    return value;
}

uint32_t SecureRandom32(uint32_t bound)
{
    const uint32_t r = SecureRandom32();
    return static_cast<uint32_t>((r / 4294967296.0) * bound);
}

uint64_t SecureRandom64()
{
    uint64_t value = 0;
    Fill(&value, sizeof value);
    return value;
}

uint64_t SecureRandom64(uint64_t max)
{
    // Every 64-bit value is allowed: max + 1 would wrap to 0 and the divisor below to a division by zero.
    if (max == std::numeric_limits<uint64_t>::max())
        return SecureRandom64();
    const uint64_t n = max + 1;
    const uint64_t d = std::numeric_limits<uint64_t>::max() / n;
    uint64_t r;
    do {
        r = SecureRandom64() / d;
    } while (r >= n);
    return r;
}
