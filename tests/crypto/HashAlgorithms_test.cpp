#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/HashAlgorithmSet.h"
#include "crypto/HashAlgorithms.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(text.begin(), text.end());
}

UStringRef<UTF8> View(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(bytes, bytes + text.size());
}

HashAlgorithms List(std::initializer_list<const char*> names)
{
    HashAlgorithms list;
    for (const char* name : names)
        list.push_back(View(name));
    return list;
}

std::vector<std::string> Names(const HashAlgorithms& list)
{
    std::vector<std::string> names;
    for (const auto& name : list)
        names.push_back(Text(name.Ref()));
    return names;
}

class HashAlgorithmsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void TearDown() override
    {
        HashAlgorithms defaults;
        AllowableHashAlgorithms::PushDefaultAllowed(defaults);
        AllowableHashAlgorithms::The().SetAlgorithms(defaults, defaults);
    }
};

TEST(HashAlgorithmNames, NamesMapToNIDs)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"SHA-256", 672}, {"sha256", 672},   {"RSA-SHA256", 672}, {"pgp-sha256", 672}, {"MD5", 4},
        {"rsa-md5", 4},   {"Sha-1", 64},     {"rsa-sha-1", 64},   {"rsa-sha-384", 673}, {"sha224", 675},
        {"SHA512", 674},  {"sha_256", 0},    {"sha256WithRSAEncryption", 0},           {"pgp-rsa-sha1", 0},
        {"sha", 0},       {"sha-", 0},       {"sha1 ", 0},        {"", 0},             {"whirlpool", 0},
        {"sha--256", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookupHashAlgorithmNID(View(c.first)), c.second) << c.first;

    EXPECT_EQ(Text(LookupHashAlgorithmName(64)), "sha1");
    EXPECT_EQ(Text(LookupHashAlgorithmName(675)), "sha224");
    try {
        LookupHashAlgorithmName(0);
        ADD_FAILURE();
    } catch (const InvalidHashAlgorithmNID& error) {
        EXPECT_EQ(Text(error.uwhat()), "Invalid hash algorithm NID (0)");
    }
    EXPECT_FALSE(IsValidHashAlgorithmNID(5));
    EXPECT_TRUE(IsValidHashAlgorithmName(View("rsa-sha512")));
    EXPECT_EQ(GetNID(65), 64);
    EXPECT_EQ(GetNID(115), 64);
    EXPECT_EQ(GetNID(668), 672);
    EXPECT_EQ(GetNID(669), 673);
    EXPECT_EQ(GetNID(670), 670);
}

TEST(HashAlgorithmSet, SetOperations)
{
    EXPECT_EQ(HashAlgorithmSet(64, 0).Size(), 1u);
    HashAlgorithmSet both(64, 672);
    both &= HashAlgorithmSet(672, 674);
    EXPECT_EQ(both, HashAlgorithmSet(672));
    HashAlgorithmSet same(64, 672);
    same &= HashAlgorithmSet(64);
    EXPECT_EQ(same, HashAlgorithmSet(64));
    HashAlgorithmSet joined(672, 64);
    joined |= HashAlgorithmSet(672, 674);
    EXPECT_EQ(joined, HashAlgorithmSet(64, 672, 674));
    EXPECT_EQ(*joined.begin(), 64);
    joined.Erase(64);
    EXPECT_FALSE(joined.Contains(64));
    joined.Clear();
    EXPECT_TRUE(joined.Empty());
}

TEST(HashAlgorithmList, KeepsSpellingAndComparesByAlgorithm)
{
    HashAlgorithms list;
    list.push_back(View("sha-256"));
    list.push_back(View("SHA1"));
    EXPECT_EQ(Text(list.ToString().Ref()), "sha-256,SHA1");
    EXPECT_EQ(Text(HashAlgorithms().ToString().Ref()), "");
    try {
        list.push_back(View("whirlpool"));
        ADD_FAILURE();
    } catch (const InvalidHashAlgorithmName& error) {
        EXPECT_EQ(Text(error.uwhat()), "Invalid hash algorithm name (whirlpool)");
    }
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(Text(list.at(0).Ref()), "sha-256");
    EXPECT_EQ(Text(list.at(1).Ref()), "SHA1");
    EXPECT_THROW(list.at(2), std::out_of_range);
    EXPECT_THROW(HashAlgorithms().at(0), std::out_of_range);
    EXPECT_TRUE(list == List({"SHA256", "rsa-sha-1"}));
    EXPECT_FALSE(list == List({"sha1", "sha256"}));
    EXPECT_FALSE(list == List({"sha256"}));
}

TEST_F(HashAlgorithmsTest, AllowListsStartAtTheDefaultAndDropUnknownNames)
{
    AllowableHashAlgorithms& allowed = AllowableHashAlgorithms::The();
    EXPECT_EQ(Names(allowed.GetDownloadAlgorithms()), (std::vector<std::string>{"sha256", "sha1"}));
    EXPECT_TRUE(allowed.IsDownloadAlgorithm(View("SHA256")));
    EXPECT_FALSE(allowed.IsSignatureAlgorithm(View("sha384")));
    EXPECT_FALSE(allowed.IsDownloadAlgorithm(View("sha-256"))) << "by text, not by algorithm";

    // "pgp-sha256" is in the system's table but not a name the library knows.
    EXPECT_TRUE(AllowableHashAlgorithms::IsValidHashAlgorithm(View("sha512")));
    EXPECT_FALSE(AllowableHashAlgorithms::IsValidHashAlgorithm(View("pgp-sha256")));
    allowed.SetAlgorithms(List({"sha512", "pgp-sha256", "sha256"}), HashAlgorithms());
    EXPECT_EQ(Names(allowed.GetDownloadAlgorithms()), (std::vector<std::string>{"sha512", "sha256"}));
    EXPECT_TRUE(allowed.GetSignatureAlgorithms().empty());
    EXPECT_EQ(GetBestSignatureMD(), nullptr);
    EXPECT_EQ(GetBestDownloadMD(), EVPDigests::SHA512());

    const OpenSSLHashValue sha256(ConstData("0123456789abcdef0123456789abcdef"), kNID_sha256);
    EXPECT_EQ(GetDownloadMD(sha256), EVPDigests::SHA256());
    EXPECT_EQ(GetSignatureMD(sha256), nullptr);
    EXPECT_THROW(allowed.IsDownloadAlgorithm(OpenSSLHashValue()), InvalidHashAlgorithmNID);
}

TEST_F(HashAlgorithmsTest, ChoosingBetweenAlgorithmsFollowsTheList)
{
    const HashAlgorithms defaults = List({"sha256", "sha1"});
    const OpenSSLHashValue a(ConstData("aaaaaaaaaaaaaaaaaaaa"), kNID_sha1);
    const OpenSSLHashValue b(ConstData("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), kNID_sha256);
    const OpenSSLHashValue c(ConstData("cccccccccccccccccccccccccccccccc"), kNID_sha256);
    const std::vector<OpenSSLHashValue> values{a, b, c};
    EXPECT_EQ(AllowableHashAlgorithms::ChooseBestHash(defaults, values), &values[1]);
    const std::vector<OpenSSLHashValue> others{OpenSSLHashValue(ConstData("m"), kNID_md5)};
    EXPECT_EQ(AllowableHashAlgorithms::ChooseBestHash(defaults, others), nullptr);
    EXPECT_THROW(AllowableHashAlgorithms::ChooseBestHash(defaults, {OpenSSLHashValue()}), InvalidHashAlgorithmNID);

    EXPECT_EQ(Text(AllowableHashAlgorithms::StrongestHashAlgorithmFromList(defaults).Ref()), "sha256");
    EXPECT_EQ(Text(AllowableHashAlgorithms::WeakestHashAlgorithmFromList(defaults).Ref()), "sha1");
    EXPECT_EQ(Text(AllowableHashAlgorithms::WeakestHashAlgorithmFromList(List({"sha512", "sha384"})).Ref()),
              "sha384");
    EXPECT_EQ(Text(AllowableHashAlgorithms::WeakestHashAlgorithmFromList(HashAlgorithms()).Ref()), "sha1");
    EXPECT_EQ(Text(AllowableHashAlgorithms::StrongestHashAlgorithmFromList(List({"pgp-sha512", "SHA384"})).Ref()),
              "SHA384");

    uint32_t position = 0;
    EXPECT_TRUE(AllowableHashAlgorithms::IsInWhiteList(defaults, View("SHA1"), position));
    EXPECT_EQ(position, 1u);
    EXPECT_FALSE(AllowableHashAlgorithms::IsInWhiteList(defaults, View("md5"), position));
    EXPECT_EQ(position, 1u);

    // Walking candidates keeps the strongest, or with the flag false the weakest.
    position = 2;
    EXPECT_TRUE(AllowableHashAlgorithms::UseThisHash(defaults, View(" sha1 :abcdef"), true, position));
    EXPECT_EQ(position, 1u);
    EXPECT_TRUE(AllowableHashAlgorithms::UseThisHash(defaults, View("sha256:0123"), true, position));
    EXPECT_EQ(position, 0u);
    EXPECT_FALSE(AllowableHashAlgorithms::UseThisHash(defaults, View("sha1:0123"), true, position));
    EXPECT_FALSE(AllowableHashAlgorithms::UseThisHash(defaults, View(":0123"), true, position));
    EXPECT_FALSE(AllowableHashAlgorithms::UseThisHash(defaults, View("md5:0123"), false, position));
    EXPECT_TRUE(AllowableHashAlgorithms::UseThisHash(defaults, View("sha1"), false, position));
    EXPECT_EQ(position, 1u);
    EXPECT_TRUE(AllowableHashAlgorithms::UseThisHash(defaults, View("sha1"), false, position));
    EXPECT_FALSE(AllowableHashAlgorithms::UseThisHash(defaults, View("sha256"), false, position));
}

TEST_F(HashAlgorithmsTest, ValueChecks)
{
    EXPECT_FALSE(IsSHA1(OpenSSLHashValue(kNID_sha1)));
    EXPECT_TRUE(IsSHA1(OpenSSLHashValue(ConstData("x"), kNID_sha1)));
    EXPECT_FALSE(IsSHA256(OpenSSLHashValue(ConstData("x"), kNID_sha1)));
    EXPECT_TRUE(IsSHA256(NullOr<OpenSSLHashValue>(OpenSSLHashValue(ConstData("x"), kNID_sha256))));
    EXPECT_FALSE(IsSHA1(NullOr<OpenSSLHashValue>()));
}

} // namespace
