#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "settings/ConfigurationNumber.h"
#include "settings/IniParser.h"
#include "SecretsTestSupport.h"
#include "trust/ConfigObfuscator.h"
#include "trust/IVHistory.h"
#include "trust/SettingsSecretHooks.h"
#include "trust/StartupSecretMaintenance.h"
#include "trust/SystemDerivedKey.h"
#include "trust/TextObfuscator.h"

using secretstest::ReadFile;
using secretstest::Ref;
using secretstest::Str;
using secretstest::WriteFile;

namespace {

const char kClientKey[] = "Software\\Tavrix\\TrennavarClient\\Settings\\Client\\";

std::string Encoded(const std::string& value)
{
    std::vector<char> out(kIniValueBufferSize);
    EncodeToFileFormat(value.c_str(), out.data(), kIniValueBufferSize);
    return out.data();
}

std::string ClientSetting(const std::string& name, const std::string& value)
{
    return "[" + std::string(kClientKey) + name + "]\nvalue = " + Encoded(value) + "\n";
}

std::string Setting(ConfigurationType type, const char* component, const char* section, const char* name)
{
    ConfigurationString setting(type, Ref(component), Ref(section), Ref(name), U8("unset"));
    return Str(setting.value.Ref());
}

std::string Clear(const std::string& stored) { return Str(textobfuscator::Unobfuscate(Ref(stored))); }

std::string Stored(const char* key) { return Str(configobfuscator::RetrievePasswordFromFile(Ref(key), true)); }

}  // namespace

class StartupSecrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process-wide key is this root's, so the tests share it and clean up after each other.
        root = secretstest::ProcessRoot();
        InstallProtectedSecretsHooks();
        ::unlink(RelayObf().c_str());
        ::unlink(ClientObf().c_str());
        WriteFile(Config(), "");
    }
    std::string Config() const { return root + "/var/opt/KIVRelay/kivrelay.config"; }
    std::string RelayObf() const { return root + "/var/opt/KIVRelay/kivrelay.obf"; }
    std::string ClientObf() const { return root + "/var/opt/KIVClient/kivclient.obf"; }
    std::string root;
};

TEST_F(StartupSecrets, MovesUpgradesAndReencryptsThenFindsNothingMore)
{
    const std::string current = Str(textobfuscator::Obfuscate(U8("cert-update")));
    WriteFile(Config(), ClientSetting("_KIVRelay_Comm_KeyExchangePassword", "exchange") +
                            ClientSetting("_KIVRelay_Diagnostics_Password", "{obf}YWJj") +
                            ClientSetting("_KIVRelay_Comm_ClientCertUpdatePassword", current) +
                            "[Software\\Tavrix\\Trennavar Server\\KIVWebUI]\nEmailServerPassword = mail\n");
    // Values of the password file: a legacy one, and one made under an earlier host name.
    SystemDerivedKeyEncryptor old(U8("renamed-host.example.test"));
    AddIVToFile(U8("renamed-host.example.test"), U8("Relay"));
    const std::string oldValue = "{aes,1}" + Str(old.EncryptUString(U8("replication")));
    ASSERT_TRUE(configobfuscator::UpdateComponentPasswordFile(U8("Proxy_Password"), U8("{obf}cHJveHk=")));
    ASSERT_TRUE(configobfuscator::UpdateComponentPasswordFile(U8("Replication_Database_Password"), Ref(oldValue)));

    RunStartupSecretMaintenance();

    EXPECT_EQ(Clear(Stored("KIVRelay_Comm_KeyExchangePassword")), "exchange");
    EXPECT_EQ(Clear(Stored("KIVRelay_Diagnostics_Password")), "abc");
    EXPECT_EQ(textobfuscator::GetObfuscationStatus(Ref(Stored("KIVRelay_Diagnostics_Password"))),
              textobfuscator::cCurrentMethod);
    EXPECT_EQ(Stored("KIVRelay_Comm_ClientCertUpdatePassword"), current);
    EXPECT_EQ(Clear(Stored("EmailServerPassword")), "mail");
    EXPECT_EQ(Clear(Stored("Proxy_Password")), "proxy");
    const std::string renewed = Stored("Replication_Database_Password");
    EXPECT_NE(renewed, oldValue);
    EXPECT_EQ(Str(textobfuscator::CheckAndReencryptPassword(Ref(renewed))), "");  // current now
    EXPECT_EQ(Clear(renewed), "replication");

    EXPECT_EQ(Setting(cConfigurationClient, "KIVRelay", "Comm", "KeyExchangePassword"), "");
    EXPECT_EQ(Setting(cConfigurationClient, "KIVRelay", "Diagnostics", "Password"), "");
    EXPECT_EQ(Setting(cConfigurationClient, "KIVRelay", "Comm", "ClientCertUpdatePassword"), "");
    EXPECT_EQ(Setting(cConfigurationServer, "Trennavar Server", "KIVWebUI", "EmailServerPassword"), "");
    EXPECT_EQ(ReadFile(Config()).find("exchange"), std::string::npos);

    for (const IVHistory& record : GetIVHistory()) {
        if (Str(record.ivBase) != "renamed-host.example.test") continue;
        for (const auto& component : record.components) EXPECT_NE(Str(component), "Relay");
    }
    // Emptying the settings put nothing into the client's password file.
    EXPECT_FALSE(secretstest::Exists(ClientObf()));
    EXPECT_EQ(secretstest::ModeOf(RelayObf()), 0600u);

    const std::string after = ReadFile(RelayObf());
    const std::string settings = ReadFile(Config());
    RunStartupSecretMaintenance();
    EXPECT_EQ(ReadFile(RelayObf()), after);
    EXPECT_EQ(ReadFile(Config()), settings);
}

TEST_F(StartupSecrets, FailedPasswordFileWriteKeepsTheSetting)
{
    WriteFile(Config(), ClientSetting("_KIVRelay_Comm_KeyExchangePassword", "exchange"));
    ASSERT_EQ(::mkdir(RelayObf().c_str(), 0700), 0);  // nothing can be renamed over it
    RunStartupSecretMaintenance();
    ::rmdir(RelayObf().c_str());
    EXPECT_EQ(Setting(cConfigurationClient, "KIVRelay", "Comm", "KeyExchangePassword"), "exchange");
}

TEST_F(StartupSecrets, SettingsStoreHandsSecretsToTheClientPasswordFile)
{
    ConfigurationString setting(cConfigurationClient, U8("KIVRelay"), U8("Diagnostics"), U8("Password"), U8(""));
    setting.Set(U8("diagnostics"));
    EXPECT_EQ(Setting(cConfigurationClient, "KIVRelay", "Diagnostics", "Password"), "");
    EXPECT_EQ(secretstest::ModeOf(ClientObf()), 0600u);
    const std::string stored = Stored("KIVRelay_Diagnostics_Password");
    EXPECT_EQ(stored.compare(0, 7, "{aes,1}"), 0);
    EXPECT_EQ(Clear(stored), "diagnostics");
    // A legacy value is upgraded on the way.
    setting.Set(U8("{obf}YWJj"));
    EXPECT_EQ(Clear(Stored("KIVRelay_Diagnostics_Password")), "abc");
    EXPECT_EQ(ReadFile(ClientObf()).find("{obf}"), std::string::npos);
}

TEST_F(StartupSecrets, SettingsSeamReadsPasswordsBackThroughTheRealHooks)
{
    ASSERT_TRUE(StoreProtectedPassword(cRelayPasswordFile, U8("KIVRelay_Proxy_Password"), U8("p@ss")));
    const std::string stored = Str(RetrieveProtectedPassword(U8("KIVRelay_Proxy_Password")));
    EXPECT_EQ(stored.compare(0, 7, "{aes,1}"), 0);
    EXPECT_EQ(Str(UnobfuscateProtected(Ref(stored))), "p@ss");
    EXPECT_EQ(Str(UnobfuscateProtected(U8("{obf}YWJj"))), "abc");
    EXPECT_EQ(Str(UnobfuscateProtected(U8("plain"))), "plain");
    EXPECT_EQ(Str(RetrieveProtectedPassword(U8("KIVRelay_No_Such_Password"))), "");
}
