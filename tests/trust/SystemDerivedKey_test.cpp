#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Base64Decoder.h"
#include "platform/Base64Encoder.h"
#include "platform/FileErrors.h"
#include "SecretsTestSupport.h"
#include "trust/IVHistory.h"
#include "trust/SystemDerivedKey.h"
#include "trust/SystemDerivedSources.h"
#include "trust/TextObfuscator.h"

using secretstest::Ref;
using secretstest::Str;

namespace {

std::string Hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string AES1(const UStringRef<UTF8>& body)
{
    return "{aes,1}" + Str(body);
}

}  // namespace

class SystemDerivedKeyTest : public ::testing::Test {
protected:
    void SetUp() override { secretstest::ProcessRoot(); }
};

TEST_F(SystemDerivedKeyTest, DerivationIsDeterministicAndReadableWithTheOpenSSLCommand)
{
    SystemDerivedKeyEncryptor a(U8("123"), U8("base"), U8("host"));
    SystemDerivedKeyEncryptor b(U8("123"), U8("base"), U8("host"));
    SystemDerivedKeyEncryptor otherHost(U8("123"), U8("base"), U8("other"));
    EXPECT_EQ(a.KeyAndIV().key, b.KeyAndIV().key);
    EXPECT_EQ(a.KeyAndIV().iv, b.KeyAndIV().iv);
    // The host name moves only the IV.
    EXPECT_EQ(a.KeyAndIV().key, otherHost.KeyAndIV().key);
    EXPECT_NE(a.KeyAndIV().iv, otherHost.KeyAndIV().iv);

    const AutoUString<UTF8> encrypted = SystemDerivedKeyEncryptor::EncryptUString(U8("the secret"), a.KeyAndIV());
    const std::vector<unsigned char> cipher = Base64Decode(ConstData(encrypted.begin(), encrypted.SizeInUnits()));
    const std::string path = secretstest::ProcessRoot() + "/secret.bin";
    secretstest::WriteFile(path, std::string(cipher.begin(), cipher.end()));
    int status = 0;
    const std::string plain = secretstest::Run("openssl enc -d -aes-256-cbc -K " + Hex(a.KeyAndIV().key) + " -iv " +
                                                 Hex(a.KeyAndIV().iv) + " -in " + path,
                                             &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(plain.size(), 4u + 12u + 10u);
    EXPECT_EQ(plain.substr(16), "the secret");
    EXPECT_EQ(Str(SystemDerivedKeyEncryptor::DecryptUString(encrypted.Ref(), b.KeyAndIV())), "the secret");
}

TEST_F(SystemDerivedKeyTest, ShortOrForeignPlainTextsFailAsOpenSSLErrors)
{
    SystemDerivedKeyEncryptor key(U8("1"), U8("base"), U8("host"));
    SystemDerivedKeyEncryptor otherHost(U8("1"), U8("base"), U8("other"));
    const auto encryptRaw = [&](const std::string& plain) {
        const std::vector<unsigned char> cipher = Encrypt(ConstData(plain.data(), plain.size()), key.KeyAndIV());
        return Base64Encode(ConstData(cipher.data(), cipher.size()));
    };
    EXPECT_THROW(SystemDerivedKeyEncryptor::DecryptUString(Ref(encryptRaw("KIV")), key.KeyAndIV()),
                 NoPrefixInDecryptedString);
    EXPECT_THROW(SystemDerivedKeyEncryptor::DecryptUString(Ref(encryptRaw("KIVs0123456")), key.KeyAndIV()),
                 DecryptedStringHasNoSaltAndPrefix);
    const AutoUString<UTF8> made = SystemDerivedKeyEncryptor::EncryptUString(U8("x"), key.KeyAndIV());
    EXPECT_THROW(SystemDerivedKeyEncryptor::DecryptUString(made.Ref(), otherHost.KeyAndIV()), PlainTextPrefixDoesNotMatch);
}

TEST_F(SystemDerivedKeyTest, HostNameChangeIsBridgedByTheHistoryUntilPurged)
{
    SystemDerivedKeyEncryptor& current = SystemDerivedKeyEncryptor::The();
    SystemDerivedKeyEncryptor old(U8("old-host.example.test"));
    const std::string value = AES1(old.EncryptUString(U8("kept")).Ref());
    const UStringRef<UTF8> body(Ref(value).begin() + 7, Ref(value).end());

    EXPECT_THROW(SystemDerivedKeyEncryptor::DecryptUString(body, current.KeyAndIV()), PlainTextPrefixDoesNotMatch);
    EXPECT_THROW(current.DecryptUString(body), PlainTextPrefixDoesNotMatch);
    EXPECT_EQ(Str(textobfuscator::CheckAndReencryptPassword(Ref(value))), "");

    AddIVToFile(U8("old-host.example.test"), U8("Relay"));
    EXPECT_EQ(Str(current.DecryptUString(body)), "kept");
    EXPECT_EQ(Str(textobfuscator::Unobfuscate(Ref(value))), "kept");
    const std::string renewed = Str(textobfuscator::CheckAndReencryptPassword(Ref(value)));
    ASSERT_EQ(renewed.compare(0, 7, "{aes,1}"), 0);
    EXPECT_EQ(Str(textobfuscator::CheckAndReencryptPassword(Ref(renewed))), "");

    PurgeIVHistory();
    EXPECT_EQ(Str(textobfuscator::Unobfuscate(Ref(renewed))), "kept");
    try {
        textobfuscator::Unobfuscate(Ref(value));
        ADD_FAILURE() << "an old value decrypted after the purge";
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(Str(e.uwhat()), "Unable to decrypt {aes,1} encrypted string");
    }
}

TEST_F(SystemDerivedKeyTest, DamagedKeyMaterialIsNotReplaced)
{
    {
        secretstest::ScopedRoot machine;
        const std::string common = machine.Path() + "/var/opt/KIVCommon";
        SystemDerivedKeyEncryptor first;
        const std::string salt = Str(first.GetSalt());
        ASSERT_EQ(::chmod(common.c_str(), 0700), 0);
        ASSERT_EQ(::unlink((common + "/KIVLib.id").c_str()), 0);
        EXPECT_THROW(SystemDerivedKeyEncryptor(), FileNotFoundError);
        EXPECT_FALSE(secretstest::Exists(common + "/KIVLib.id"));
    }
    {
        secretstest::ScopedRoot machine;
        const std::string common = machine.Path() + "/var/opt/KIVCommon";
        SystemDerivedKeyEncryptor first;
        ASSERT_EQ(::chmod((common + "/KIVKeyBase.id").c_str(), 0600), 0);
        secretstest::WriteFile(common + "/KIVKeyBase.id", "short");
        EXPECT_THROW(SystemDerivedKeyEncryptor(), SystemDerivedKeyBaseDamaged);
        EXPECT_EQ(secretstest::ReadFile(common + "/KIVKeyBase.id"), "short");
    }
}

TEST_F(SystemDerivedKeyTest, FixingPermissionsRestoresTheModes)
{
    secretstest::ScopedRoot machine;
    const std::string common = machine.Path() + "/var/opt/KIVCommon";
    SystemDerivedKeyEncryptor key;
    for (const char* name : {"KIVComm.id", "KIVKeyBase.id", "KIVHostname.id", ".IDAccess.write", ".HostIDAccess.write"}) {
        ASSERT_EQ(::chmod((common + "/" + name).c_str(), 0666), 0);
    }
    ASSERT_EQ(::chmod(common.c_str(), 0777), 0);
    FixPermissionOfSaltFiles();
    FixPermissionOfIVHistoryFiles();
    EXPECT_EQ(secretstest::ModeOf(common), 0500u);
    EXPECT_EQ(secretstest::ModeOf(common + "/KIVComm.id"), 0400u);
    EXPECT_EQ(secretstest::ModeOf(common + "/KIVKeyBase.id"), 0400u);
    EXPECT_EQ(secretstest::ModeOf(common + "/KIVHostname.id"), 0600u);
    EXPECT_EQ(secretstest::ModeOf(common + "/.IDAccess.write"), 0600u);
    EXPECT_EQ(secretstest::ModeOf(common + "/.HostIDAccess.write"), 0600u);
}
