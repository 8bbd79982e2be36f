#include <gtest/gtest.h>

#include <string>

#include "SecretsTestSupport.h"
#include "trust/TextObfuscator.h"

using namespace textobfuscator;
using secretstest::Ref;
using secretstest::Str;

class TextObfuscatorTest : public ::testing::Test {
protected:
    void SetUp() override { secretstest::ProcessRoot(); }
};

TEST_F(TextObfuscatorTest, RecognisesOnlyTheExactPrefixAtTheStart)
{
    const std::pair<std::string, ObfuscationStatus> cases[] = {
        {"", cNotObfuscated},           {"plain", cNotObfuscated},     {"x{aes,1}abc", cNotObfuscated},
        {" {obf}abc", cNotObfuscated},  {"{AES,1}abc", cNotObfuscated}, {"{aes,1}", cCurrentMethod},
        {"{aes,1}garbage", cCurrentMethod}, {"{obf}", cLegacyMethod}, {"{obf}YWJj", cLegacyMethod},
    };
    for (const auto& [text, status] : cases) {
        EXPECT_EQ(GetObfuscationStatus(Ref(text)), status) << text;
        EXPECT_EQ(IsObfuscated(Ref(text)), status != cNotObfuscated) << text;
    }
    // Clear text that merely contains a prefix is obfuscated like any other.
    const AutoUString<UTF8> made = Obfuscate(U8("x{obf}"));
    EXPECT_EQ(Str(made).compare(0, 7, "{aes,1}"), 0);
    EXPECT_EQ(Str(Unobfuscate(made.Ref())), "x{obf}");
}

TEST_F(TextObfuscatorTest, LegacyFormIsReadAndUpgradedButNeverMade)
{
    EXPECT_EQ(Str(PlatformObfuscationMethods[1].obfuscate(U8(""))), "{obf}");
    EXPECT_EQ(Str(PlatformObfuscationMethods[1].obfuscate(U8("abc"))), "{obf}YWJj");
    EXPECT_EQ(Str(Unobfuscate(U8("{obf}YWJj"))), "abc");
    EXPECT_EQ(Str(Unobfuscate(U8("{obf}YW\nJj=="))), "abc");  // characters outside the alphabet are skipped
    EXPECT_EQ(Str(LegacyUnobfuscate(U8("{obf}YWJj"))), "abc");
    EXPECT_EQ(Str(LegacyUnobfuscate(U8("clear"))), "clear");
    EXPECT_EQ(Str(Unobfuscate(U8("clear"))), "clear");

    try {
        Obfuscate(U8("{obf}YWJj"));
        ADD_FAILURE() << "a legacy value was obfuscated";
    } catch (const LegacyObfuscationException& e) {
        EXPECT_EQ(Str(e.uwhat()), "Impossible to obfuscate legacy obfusctaed password");
    }
    const std::string upgraded = Str(CheckAndUpgradeObfuscation(U8("{obf}YWJj")));
    EXPECT_EQ(GetObfuscationStatus(Ref(upgraded)), cCurrentMethod);
    EXPECT_EQ(Str(Unobfuscate(Ref(upgraded))), "abc");
    EXPECT_EQ(Str(CheckAndUpgradeObfuscation(U8("clear"))), "");
    EXPECT_EQ(Str(CheckAndUpgradeObfuscation(Ref(upgraded))), "");

    // A current-form value stays as it is, even one that does not decrypt here.
    EXPECT_EQ(Str(Obfuscate(U8("{aes,1}notours"))), "{aes,1}notours");
    EXPECT_THROW(Unobfuscate(U8("{aes,1}notours")), ExceptionPL);
    EXPECT_EQ(Str(CheckAndReencryptPassword(U8("{aes,1}notours"))), "");
    EXPECT_EQ(Str(CheckAndReencryptPassword(U8("{obf}YWJj"))), "");
}
