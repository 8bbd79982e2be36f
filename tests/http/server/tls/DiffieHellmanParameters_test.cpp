/*
 * Builds each finite-field group through its factory function and compares its prime and generator
 * with the group OpenSSL makes for the matching NID. One table drives one loop, so a further group
 * needs only a further row.
 */
#include "http/server/tls/DiffieHellmanParameters.h"

#include <gtest/gtest.h>
#include <openssl/dh.h>
#include <openssl/obj_mac.h>

#include "../TLSTestFixture.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// OpenSSL's own copy of each group is the independent source the generated primes are checked against.
TEST(DiffieHellmanParameters, EveryGroupEqualsOpenSSLsOwnGroupOfThatSize)
{
    tlstest::StartOpenSSL();
    struct Case {
        DiffieHellman::AutoDH (*make)();
        int nid;
        int bits;
    };
    const Case cases[] = {{DiffieHellman::RFC7919_ffdhe2048, NID_ffdhe2048, 2048},
                          {DiffieHellman::RFC7919_ffdhe3072, NID_ffdhe3072, 3072},
                          {DiffieHellman::RFC7919_ffdhe4096, NID_ffdhe4096, 4096},
                          {DiffieHellman::RFC7919_ffdhe6144, NID_ffdhe6144, 6144},
                          {DiffieHellman::RFC7919_ffdhe8192, NID_ffdhe8192, 8192}};
    for (const Case& c : cases) {
        const DiffieHellman::AutoDH ours = c.make();
        ASSERT_FALSE(ours.IsEmpty());
        DH* reference = DH_new_by_nid(c.nid);
        ASSERT_NE(reference, nullptr);
        const BIGNUM *p = nullptr, *q = nullptr, *g = nullptr;
        // The get0 call lends pointers into the DH object instead of copying: p and g belong to
        // ours, rp and rg to reference, so the comparisons have to come before DH_free.
        DH_get0_pqg(ours.Get(), &p, &q, &g);
        const BIGNUM *rp = nullptr, *rq = nullptr, *rg = nullptr;
        DH_get0_pqg(reference, &rp, &rq, &rg);
        // Leading zero bits are not counted, so a 2048-bit prime must have its top bit set to
        // pass.
        EXPECT_EQ(BN_num_bits(p), c.bits);
        EXPECT_EQ(BN_cmp(p, rp), 0) << c.bits;
        EXPECT_EQ(BN_cmp(g, rg), 0) << c.bits;
        EXPECT_TRUE(BN_is_word(g, 2));
        EXPECT_EQ(DH_get_nid(ours.Get()), c.nid) << "OpenSSL recognises the group as its named one";
        DH_free(reference);
    }
}

}  // namespace
