// The first uses of the private identifiers come from eight threads at once: every description must be
// named, numbered and added exactly once, so all threads see the same NIDs.

#include "crypto/PrivateObjectIdentifiers.h"

#include "crypto/CryptoFunctions.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

int (*const kGetters[])() = {
    &KIVRoleCustomSiteUserNID, &KIVRoleCustomSiteOwnerNID, &KIVIntendedSiteNID,
    &KIVRoleNID, &RightTavrixNID, &KIVIndirectRevocationNID, &KIVActionAuthorizationNID,
    &TavrixSupportingCertificatesNID, &KIVClientCertificateVersionNID,
};
constexpr std::size_t kGetterCount = sizeof kGetters / sizeof kGetters[0];

TEST(PrivateObjectIdentifiersThreads, FirstUsesFromEightThreadsAgree)
{
    StartOpenSSLForTests(); // nothing of this file has used an identifier yet
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kGetterCount));
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) {
            }
            // Each thread starts at another getter, so first calls of different descriptions overlap too.
            for (std::size_t i = 0; i < kGetterCount; ++i) {
                const std::size_t g = (i + static_cast<std::size_t>(t)) % kGetterCount;
                seen[static_cast<std::size_t>(t)][g] = kGetters[g]();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]);
    for (std::size_t g = 0; g < kGetterCount; ++g) {
        EXPECT_GT(seen[0][g], 0);
        EXPECT_EQ(kGetters[g](), seen[0][g]);
        for (std::size_t h = g + 1; h < kGetterCount; ++h)
            EXPECT_NE(seen[0][g], seen[0][h]);
    }
    EXPECT_STREQ(KIV_CRYPTO(OBJ_nid2sn)(KIVIntendedSiteNID()), "kiv intended site");
    EXPECT_STREQ(KIV_CRYPTO(OBJ_nid2ln)(KIVRoleCustomSiteUserNID()), "KIV Custom Site User");
    EXPECT_EQ(KIV_CRYPTO(OBJ_sn2nid)("kiv role"), KIVRoleNID());
}

} // namespace
