/*
 * Turns the constant prime tables into OpenSSL DH objects. The public functions pass a table and
 * its size to one helper, which builds the object and returns it in an owning holder.
 */
#include "http/server/tls/DiffieHellmanParameters.h"

#include "crypto/CryptoFunctions.h"
#include "http/server/tls/DiffieHellmanPrimes.h"

namespace DiffieHellman {

void DisposeDH::Dispose(DH*& dh)
{
    if (dh) KIV_CRYPTO(DH_free)(dh);
    dh = nullptr;
}

namespace {

AutoDH MakeGroup(const unsigned char* prime, int length)
{
    AutoDH dh(KIV_CRYPTO(DH_new)());
    if (dh.IsEmpty()) throw OpenSSLError();
    static const unsigned char generator[1] = {2};
    // BN_bin2bn allocates a new number from big-endian bytes. Both results are tested together
    // below, so whichever one exists is freed on failure.
    BIGNUM* p = KIV_CRYPTO(BN_bin2bn)(prime, length, nullptr);
    BIGNUM* g = KIV_CRYPTO(BN_bin2bn)(generator, 1, nullptr);
    // DH_set0_pqg takes both numbers only when it succeeds.
    if (!p || !g || KIV_CRYPTO(DH_set0_pqg)(dh.Get(), p, nullptr, g) != 1) {
        if (p) KIV_CRYPTO(BN_free)(p);
        if (g) KIV_CRYPTO(BN_free)(g);
        throw OpenSSLError();
    }
    return dh;
}

}  // namespace

// sizeof needs the array bound declared in the header, here 256 bytes for 2048 bits; a pointer
// would give its own size.
AutoDH RFC7919_ffdhe2048() { return MakeGroup(DiffieHellmanPrimes::ffdhe2048, sizeof DiffieHellmanPrimes::ffdhe2048); }
AutoDH RFC7919_ffdhe3072() { return MakeGroup(DiffieHellmanPrimes::ffdhe3072, sizeof DiffieHellmanPrimes::ffdhe3072); }
AutoDH RFC7919_ffdhe4096() { return MakeGroup(DiffieHellmanPrimes::ffdhe4096, sizeof DiffieHellmanPrimes::ffdhe4096); }
AutoDH RFC7919_ffdhe6144() { return MakeGroup(DiffieHellmanPrimes::ffdhe6144, sizeof DiffieHellmanPrimes::ffdhe6144); }
AutoDH RFC7919_ffdhe8192() { return MakeGroup(DiffieHellmanPrimes::ffdhe8192, sizeof DiffieHellmanPrimes::ffdhe8192); }

}  // namespace DiffieHellman
