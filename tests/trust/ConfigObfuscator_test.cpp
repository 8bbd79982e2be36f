#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "SecretsTestSupport.h"
#include "trust/ConfigObfuscator.h"
#include "trust/TextObfuscator.h"

using namespace configobfuscator;
using secretstest::ReadFile;
using secretstest::Ref;
using secretstest::Str;
using secretstest::WriteFile;

class PasswordFiles : public ::testing::Test {
protected:
    // Each test starts without password files (the caches notice the new root).
    secretstest::ScopedRoot machine;
    std::string Relay() const { return machine.Path() + "/var/opt/KIVRelay/kivrelay.obf"; }
    std::string Client() const { return machine.Path() + "/var/opt/KIVClient/kivclient.obf"; }
};

TEST_F(PasswordFiles, FirstUpdateCreatesTheFileOwnerOnlyAndWholly)
{
    ASSERT_FALSE(secretstest::Exists(Relay()));
    EXPECT_TRUE(UpdatePasswordFile(cRelayPasswordFile, U8("KIVRelay_Comm_KeyExchangePassword"), U8("{aes,1}QUJD")));
    EXPECT_EQ(secretstest::ModeOf(Relay()), 0600u);
    const std::string text = ReadFile(Relay());
    EXPECT_NE(text.find("[KIVRelay_Comm_KeyExchangePassword]"), std::string::npos);
    EXPECT_NE(text.find("{aes,1}QUJD"), std::string::npos);
    // Nothing but the file and its lock files beside it.
    for (const std::string& name : secretstest::DirectoryEntries(machine.Path() + "/var/opt/KIVRelay")) {
        EXPECT_TRUE(name == "kivrelay.config" || name.rfind("kivrelay.obf", 0) == 0) << name;
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    EXPECT_EQ(secretstest::ModeOf(Relay() + ".write"), 0600u);
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("kivrelay_comm_keyexchangepassword"), true)), "{aes,1}QUJD");

    // A later save keeps the mode the file was given.
    ASSERT_EQ(::chmod(Relay().c_str(), 0640), 0);
    EXPECT_TRUE(UpdateComponentPasswordFile(U8("Other"), U8("x")));
    EXPECT_EQ(secretstest::ModeOf(Relay()), 0640u);

    EXPECT_FALSE(UpdatePasswordFile(cRelayPasswordFile, U8(""), U8("x")));
    EXPECT_FALSE(UpdatePasswordFile(static_cast<ConfigObfuscatorFile>(7), U8("k"), U8("x")));
    EXPECT_FALSE(UpdatePasswordFile(static_cast<ConfigObfuscatorFile>(-1), U8("k"), U8("x")));
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Other"), true)), "x");
}

TEST_F(PasswordFiles, LookUpOrderAndEmptyValues)
{
    WriteFile(Client(), "[Shared]\nvalue = from-client\n[EmptyInClient]\nvalue = \n");
    WriteFile(Relay(), "[shared]\nVALUE = from-relay\n[emptyinclient]\nvalue = from-relay\n");
    const std::string server = machine.Path() + "/var/opt/KIVServer";
    ASSERT_EQ(::mkdir(server.c_str(), 0700), 0);
    WriteFile(server + "/kivserver.obf", "[OnlyServer]\nvalue = from-server\n");
    for (bool fresh : {true, false}) {
        EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Shared"), fresh)), "from-client");
        EXPECT_EQ(Str(RetrievePasswordFromFile(U8("EmptyInClient"), fresh)), "from-relay");
        EXPECT_EQ(Str(RetrievePasswordFromFile(U8("OnlyServer"), fresh)), "from-server");
        EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Missing"), fresh)), "");
    }
    EXPECT_TRUE(ExistClientObfuscatedKey(U8("shared")));
    EXPECT_FALSE(ExistClientObfuscatedKey(U8("EmptyInClient")));
    EXPECT_TRUE(ExistsObfuscatorFile(cClientPasswordFile));
    EXPECT_FALSE(ExistsObfuscatorFile(cWebUIPasswordFile));
    EXPECT_FALSE(ExistsObfuscatorFile(cAgentPasswordFile));

    // The cache does not see another process's change; a fresh look-up does.
    WriteFile(Client(), "[Shared]\nvalue = changed\n");
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Shared"), false)), "from-client");
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Shared"), true)), "changed");
}

TEST_F(PasswordFiles, UpdateNeverWritesBackAStaleCache)
{
    EXPECT_TRUE(UpdateComponentPasswordFile(U8("First"), U8("1")));
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("First"), false)), "1");  // the cache holds the file now
    // Another process adds a secret of its own.
    WriteFile(Relay(), ReadFile(Relay()) + "[Theirs]\nvalue = 2\n");
    EXPECT_TRUE(UpdateComponentPasswordFile(U8("Third"), U8("3")));
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Theirs"), true)), "2");
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("First"), true)), "1");
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Third"), false)), "3");
}

TEST_F(PasswordFiles, RewriteUpgradesLegacyValuesOnly)
{
    const std::string current = Str(textobfuscator::Obfuscate(U8("kept")));
    WriteFile(Relay(), "[Legacy]\nvalue = {obf}YWJj\n[Current]\nvalue = " + current + "\n");
    CheckAndRewritePasswordFile(cRelayPasswordFile, textobfuscator::CheckAndUpgradeObfuscation);
    const std::string legacy = Str(RetrievePasswordFromFile(U8("Legacy"), true));
    EXPECT_EQ(legacy.compare(0, 7, "{aes,1}"), 0);
    EXPECT_EQ(Str(textobfuscator::Unobfuscate(Ref(legacy))), "abc");
    EXPECT_EQ(Str(RetrievePasswordFromFile(U8("Current"), true)), current);
    // A transformation that fails leaves the file as it was.
    const std::string before = ReadFile(Relay());
    EXPECT_THROW(CheckAndRewritePasswordFile(cRelayPasswordFile,
                                             [](const UStringRef<UTF8>&) -> AutoUString<UTF8> { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(Relay()), before);
}
