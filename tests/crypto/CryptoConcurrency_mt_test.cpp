// The process-wide crypto state under threads: first use of the digest table, the allow-lists replaced
// while readers copy them, and the random generator.

#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/EVPInitializer.h"
#include "crypto/SecureRandom.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;

class CryptoConcurrencyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
};

template <class Body>
void RunThreads(Body body)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(body, i);
    for (std::thread& thread : threads)
        thread.join();
}

TEST_F(CryptoConcurrencyTest, DigestTableIsFilledOnce)
{
    std::vector<const EVP_MD*> seen(kThreads);
    RunThreads([&](int i) { seen[static_cast<std::size_t>(i)] = EVPDigests::SHA384(); });
    for (const EVP_MD* digest : seen)
        EXPECT_EQ(digest, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST_F(CryptoConcurrencyTest, ReadersSeeWholeLists)
{
    HashAlgorithms one;
    one.push_back(U8("sha512"));
    one.push_back(U8("sha384"));
    HashAlgorithms other;
    other.push_back(U8("sha1"));
    std::atomic<int> torn{0};
    RunThreads([&](int i) {
        AllowableHashAlgorithms& allowed = AllowableHashAlgorithms::The();
        for (int round = 0; round < 50; ++round) {
            if (i % 2 == 0) {
                allowed.SetAlgorithms(round % 2 ? one : other, round % 2 ? other : one);
            } else {
                const HashAlgorithms download = allowed.GetDownloadAlgorithms();
                if (!(download == one) && !(download == other) && download.size() != 2)
                    ++torn;
                allowed.IsSignatureAlgorithm(U8("sha1"));
            }
        }
    });
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(CryptoConcurrencyTest, RandomFromManyThreads)
{
    std::atomic<int> failures{0};
    RunThreads([&](int) {
        for (int round = 0; round < 100; ++round)
            if (SecureRandomBytes(16).size() != 16 || SecureRandom64(9) > 9)
                ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
