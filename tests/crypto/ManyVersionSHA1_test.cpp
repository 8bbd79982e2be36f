#include "crypto/ManyVersionSHA1.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Str(const AutoUString<UTF8>& text) { return std::string(text.Ref().begin(), text.Ref().end()); }

class ManyVersionSHA1 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
};

// Expected digests from sha1sum over the text form, e.g. printf '%s' '10,0,7' | sha1sum.
TEST_F(ManyVersionSHA1, DigestOfTheTextFormInLowerCaseHex)
{
    const struct {
        std::vector<uint32_t> parts;
        const char* sha1;
    } cases[] = {
        {{10, 0, 7}, "4051941594341c68f2bb3d05c8b1ee83cc684b8b"},
        {{1, 2}, "2219fecb861ae82ba2706e49a065c8d155e9f2a6"},
        {{1, 2, 0, 0}, "2219fecb861ae82ba2706e49a065c8d155e9f2a6"},  // trailing zeros do not count
        {{}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},            // the empty text
        {{0, 0}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {{4294967295u, 0, 1}, "e01c8d728d01118d7c3af5fe9679186af3aabdd7"},
        {std::vector<uint32_t>(128, 4294967295u), "dc5e6723fa0ce831258a663fd183a98b7f9e8ae5"},  // 1407 bytes
    };
    for (const auto& c : cases) {
        const ConstManyVersionRef view(c.parts.data(), c.parts.data() + c.parts.size());
        EXPECT_EQ(Str(ManyVersionToSHA1(view)), c.sha1) << c.parts.size();
        ManyVersion whole;
        for (size_t i = 0; i < c.parts.size(); ++i)
            whole.parts[i] = c.parts[i];
        EXPECT_EQ(Str(ManyVersionToSHA1(whole)), c.sha1);
    }
}

}  // namespace
