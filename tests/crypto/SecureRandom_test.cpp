#include "crypto/CryptoFunctions.h"
#include "crypto/SecureRandom.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace {

int s_fakeResult = 0;
int FakeRandBytes(unsigned char*, int)
{
    return s_fakeResult;
}

class SecureRandomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
        CryptoLoadResult result;
        InitializeCryptoFunctionPointers(&result, false, nullptr);
        ASSERT_EQ(result.code, CryptoLoaded);
    }
};

TEST_F(SecureRandomTest, BytesAndNumbers)
{
    EXPECT_TRUE(SecureRandomBytes(0).empty());
    const std::vector<unsigned char> bytes = SecureRandomBytes(64);
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_NE(bytes, SecureRandomBytes(64));
    EXPECT_NE(SecureRandom64(), SecureRandom64());

    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(SecureRandom32());
    EXPECT_GT(seen.size(), 60u);
}

TEST_F(SecureRandomTest, BoundsAreKept)
{
    EXPECT_EQ(SecureRandom32(0), 0u);
    EXPECT_EQ(SecureRandom64(0), 0u);
    std::set<uint64_t> seen;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(SecureRandom32(1), 0u);
        EXPECT_LT(SecureRandom32(4294967295u), 4294967295u);
        const uint32_t seven = SecureRandom32(7);
        EXPECT_LT(seven, 7u);
        const uint64_t bit = SecureRandom64(1);
        EXPECT_LE(bit, 1u);
        seen.insert(bit);
        EXPECT_LE(SecureRandom64(6), 6u);
    }
    EXPECT_EQ(seen.size(), 2u);
    // The largest maximum allows every value and must not divide by zero.
    std::set<uint64_t> any;
    for (int i = 0; i < 8; ++i)
        any.insert(SecureRandom64(std::numeric_limits<uint64_t>::max()));
    EXPECT_GT(any.size(), 6u);
}

TEST_F(SecureRandomTest, FailingGeneratorThrowsEverywhere)
{
    CryptoGenericFunction& slot = g_cryptoFunctionPointers[CryptoFunctionIndex::Index_RAND_bytes];
    const CryptoGenericFunction real = slot;
    slot = reinterpret_cast<CryptoGenericFunction>(&FakeRandBytes);
    for (int result : {0, -1}) {
        s_fakeResult = result;
        EXPECT_THROW(SecureRandomBytes(1), RAND_bytesFailed);
        EXPECT_THROW(SecureRandom32(), RAND_bytesFailed);
        EXPECT_THROW(SecureRandom32(10), RAND_bytesFailed);
        EXPECT_THROW(SecureRandom64(), RAND_bytesFailed);
        EXPECT_THROW(SecureRandom64(10), RAND_bytesFailed);
    }
    slot = real;
    EXPECT_NO_THROW(SecureRandom32());
}

} // namespace
