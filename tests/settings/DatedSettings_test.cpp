#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "settings/ClientObfSettingMapping.h"
#include "settings/ConfigurationNumber.h"
#include "settings/KIVSubsectionSettings.h"
#include "settings/RegistrySimulator.h"
#include "settings/UnixSettingStore.h"
#include "text/time/TextToTime.h"

using namespace settingstest;

namespace {

const std::string kRoot = "Software\\Tavrix\\TrennavarClient\\Settings";

Instant At(const char* text) { return Instant(TextToTime(Ref(text))); }

class DatedSettingsTest : public SettingsTest {
protected:
    SettingStore<UnixSettingIterator>& store = UnixPlatform::KIVSettingStore();

    UnixSetting Setting(const std::string& section, const std::string& name)
    {
        return UnixSetting(0, Ref(kRoot + "\\" + section), Ref(name));
    }
};

}  // namespace

TEST_F(DatedSettingsTest, AnOlderDateLosesAndLeavesTheFileUnchanged)
{
    const Instant noon = At("Mon, 21 Dec 2026 12:00:00 +0000");
    ASSERT_TRUE(store.Set(U8("Client"), U8("_A_B_C"), U8("first"), noon));
    const std::string written = RelayText();
    EXPECT_NE(written.find("value                          = first"), std::string::npos);
    EXPECT_NE(written.find("effective date                 = "), std::string::npos);

    bool older = false;
    EXPECT_FALSE(store.Set(U8("Client"), U8("_A_B_C"), U8("earlier"), At("Mon, 21 Dec 2026 11:59:59 +0000"), &older));
    EXPECT_TRUE(older);
    EXPECT_EQ(RelayText(), written);

    older = true;
    EXPECT_TRUE(store.Set(U8("Client"), U8("_A_B_C"), U8("same"), noon, &older));
    EXPECT_FALSE(older);
    EXPECT_EQ(Str(Setting("Client", "_A_B_C").Value()), "same");
    EXPECT_EQ(Setting("Client", "_A_B_C").Date(), noon);

    const std::string beforeClear = RelayText();
    EXPECT_TRUE(store.Clear(U8("Client"), U8("_A_B_C"), At("Mon, 21 Dec 2026 10:00:00 +0000"), &older));
    EXPECT_TRUE(older);
    EXPECT_EQ(RelayText(), beforeClear);

    const Instant later = At("Mon, 21 Dec 2026 13:00:00 -0500");
    EXPECT_TRUE(store.Clear(U8("Client"), U8("_A_B_C"), later, &older));
    EXPECT_FALSE(older);
    UnixSetting cleared = Setting("Client", "_A_B_C");
    EXPECT_TRUE(cleared.Exists());
    EXPECT_TRUE(cleared.Deleted());
    EXPECT_EQ(Str(cleared.Value()), "");
    EXPECT_EQ(cleared.Date(), later);
}

TEST_F(DatedSettingsTest, ExistenceOfUndatedAndMissingSettings)
{
    WriteFile(RelayFile(), "[" + kRoot + "\\Client\\undated]\nvalue = v\n");
    UnixSetting undated = Setting("Client", "undated");
    EXPECT_TRUE(undated.Exists());
    EXPECT_FALSE(undated.Deleted());
    EXPECT_FALSE(undated.HasDate());
    UnixSetting missing = Setting("Client", "missing");
    EXPECT_FALSE(missing.Exists());
    EXPECT_TRUE(store.RemoveSetting(U8("Client"), U8("missing")));

    WriteFile(RelayFile(), "[" + kRoot + "\\Client\\baddate]\nvalue = v\neffective date = not a date\n");
    EXPECT_FALSE(Setting("Client", "baddate").HasDate());
}

TEST_F(DatedSettingsTest, SecretsGoToThePasswordFileOnlyAfterTheDateCheck)
{
    const Instant noon = At("Mon, 21 Dec 2026 12:00:00 +0000");
    const UStringRef<UTF8> name = U8("_KIVRelay_Comm_KeyExchangePassword");
    EXPECT_FALSE(store.Set(U8("Client"), name, U8("s3cret"), noon));  // no hooks installed
    EXPECT_EQ(RelayText(), "");

    FakeProtectedSecrets secrets;
    ASSERT_TRUE(store.Set(U8("Client"), name, U8("s3cret"), noon));
    EXPECT_EQ(RelayText().find("s3cret"), std::string::npos);
    EXPECT_NE(RelayText().find("value                          = \"\"\n"), std::string::npos);
    EXPECT_TRUE(Setting("Client", "_KIVRelay_Comm_KeyExchangePassword").HasDate());
    ASSERT_EQ(secrets.writes.size(), 1u);
    EXPECT_EQ(secrets.writes[0].key, "KIVRelay_Comm_KeyExchangePassword");
    EXPECT_EQ(secrets.writes[0].obfuscated, FakeProtectedSecrets::Obfuscated("s3cret"));

    // An older write reaches neither file.
    bool older = false;
    EXPECT_FALSE(store.Set(U8("Client"), name, U8("stale"), At("Mon, 21 Dec 2026 09:00:00 +0000"), &older));
    EXPECT_TRUE(older);
    EXPECT_EQ(secrets.writes.size(), 1u);

    // A failed password-file write writes nothing, not even the date.
    secrets.fail = true;
    const std::string before = RelayText();
    EXPECT_FALSE(store.Set(U8("Client"), name, U8("new"), At("Mon, 21 Dec 2026 14:00:00 +0000")));
    EXPECT_FALSE(store.Clear(U8("Client"), name, At("Mon, 21 Dec 2026 14:00:00 +0000")));
    EXPECT_EQ(RelayText(), before);
    secrets.fail = false;

    // Writes that skip the dated path are routed as well.
    EXPECT_TRUE(store.SetValueOnly(U8("Client"), name, U8("bypass1")));
    ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("Comm"), U8("KeyExchangePassword"), U8(""))
        .Set(U8("bypass2"));
    UnixPlatform::UnixKIVSubsectionStore plain(0, U8("Software\\Tavrix\\Anything"));
    EXPECT_TRUE(plain.SetString(U8("EmailServerPassword"), U8("bypass3")));
    for (const char* clear : {"bypass1", "bypass2", "bypass3"}) EXPECT_EQ(RelayText().find(clear), std::string::npos);
    ASSERT_EQ(secrets.writes.size(), 4u);
    EXPECT_EQ(secrets.writes[3].key, "EmailServerPassword");

    EXPECT_TRUE(store.Clear(U8("Client"), name, At("Mon, 21 Dec 2026 15:00:00 +0000")));
    ASSERT_EQ(secrets.writes.size(), 5u);
    EXPECT_EQ(secrets.writes[4].obfuscated, FakeProtectedSecrets::Obfuscated(""));
}

TEST_F(DatedSettingsTest, TheSecretsTable)
{
    const ClientObfSettingMapping& table = ClientObfSettingMapping::The();
    EXPECT_TRUE(table.DoesRequireObfuscation(U8("_KIVRelay_Comm_KeyExchangePassword")));
    EXPECT_FALSE(table.DoesRequireObfuscation(U8("_kivrelay_comm_keyexchangepassword")));
    EXPECT_FALSE(table.DoesRequireObfuscation(U8("KIVRelay_Comm_KeyExchangePassword")));
    EXPECT_EQ(Str(table.GetObfKeyName(U8("_Trennavar Server_ClientRegister_ProxyPass"))), "Proxy_Password");
    EXPECT_EQ(Str(table.GetObfKeyName(U8("_KIVClient_SecureRegistration"))), "_KIVClient_SecureRegistration");
    EXPECT_EQ(&table, &ClientObfSettingMapping::The());
}

TEST_F(DatedSettingsTest, WalksYieldTheSettingsTwoLevelsBelowTheRoot)
{
    WriteFile(ClientFile(), "[" + kRoot + "\\Client\\_First]\nvalue = c\n");
    WriteFile(RelayFile(), "[" + kRoot + "\\Client]\nx = 1\n"
                           "[" + kRoot + "\\Client\\_Second]\nvalue = r\n"
                           "[" + kRoot + "\\Sites\\S\\Deep]\nvalue = d\n"
                           "[" + kRoot + "\\Other\\One]\nvalue = o\n"
                           "[" + kRoot + "X\\Client\\Nope]\nvalue = n\n");
    std::vector<std::string> all;
    for (UnixSettingIterator it(0, Ref(kRoot)); !it.AtEnd(); ++it) {
        all.push_back(Str(it.Setting().KeyPath()) + "|" + Str(it.Name()) + "|" + std::to_string(it.PlatformFlags()));
    }
    EXPECT_EQ(all, (std::vector<std::string>{kRoot + "\\Client\\_First|_First|1", kRoot + "\\Client\\_Second|_Second|0",
                                             kRoot + "\\Other\\One|One|0"}));

    std::vector<std::string> client;
    for (UnixSettingIterator it = UnixPlatform::UnixSettingStore(0, Ref(kRoot)).IteratorForSection(U8("Client"));
         !it.AtEnd(); ++it) {
        client.push_back(Str(it.Name()));
    }
    EXPECT_EQ(client, (std::vector<std::string>{"_First", "_Second"}));
}

TEST_F(DatedSettingsTest, RemovingAndResettingSettings)
{
    const Instant noon = At("Mon, 21 Dec 2026 12:00:00 +0000");
    ASSERT_TRUE(store.Set(U8("Client"), U8("_P_a"), U8("1"), noon));
    ASSERT_TRUE(store.Set(U8("Client"), U8("_P_b"), U8("2"), noon));
    ASSERT_TRUE(store.Set(U8("Client"), U8("_Q_c"), U8("3"), noon));
    ASSERT_TRUE(SetRegString(0, Ref(kRoot + "\\Client"), U8("_P_a"), U8("undated")));

    EXPECT_TRUE(store.RemoveSettingsWithPrefix(U8("Client"), U8("_P_")));
    EXPECT_FALSE(Setting("Client", "_P_a").Exists());
    EXPECT_FALSE(Setting("Client", "_P_b").Exists());
    EXPECT_TRUE(Setting("Client", "_Q_c").Exists());
    EXPECT_EQ(RelayText().find("undated"), std::string::npos);

    EXPECT_TRUE(store.ResetDates());
    EXPECT_FALSE(Setting("Client", "_Q_c").HasDate());
    EXPECT_EQ(Str(Setting("Client", "_Q_c").Value()), "3");

    EXPECT_TRUE(store.RemoveSettings());
    EXPECT_EQ(RelayText(), "\n");
}

TEST_F(DatedSettingsTest, DatedSubsectionStore)
{
    SubsectionStore& client = KIVClientSettingStore();
    ASSERT_TRUE(client.SetInt64(U8("_A_B_Neg"), -1));
    bool found = false;
    EXPECT_EQ(Str(client.GetString(U8("_A_B_Neg"), found)), "18446744073709551615");
    client.GetInt64(U8("_A_B_Neg"), found, 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(client.GetInt64(U8("_A_B_Neg"), found, cSubsectionUnsignedAsSigned), -1);
    EXPECT_TRUE(found);

    ASSERT_TRUE(client.SetUInt32(U8("_A_B_Two"), 2));
    client.GetBool(U8("_A_B_Two"), found);
    EXPECT_FALSE(found);
    ASSERT_TRUE(client.SetBool(U8("_A_B_One"), true));
    EXPECT_TRUE(client.GetBool(U8("_A_B_One"), found));
    EXPECT_TRUE(found);
    ASSERT_TRUE(client.SetBool(U8("_A_B_One"), false));
    EXPECT_FALSE(client.GetBool(U8("_A_B_One"), found));
    EXPECT_TRUE(found);

    ASSERT_TRUE(store.Clear(U8("Client"), U8("_A_B_Two"), Instant::Now()));
    client.GetString(U8("_A_B_Two"), found);
    EXPECT_FALSE(found);

    // A stored date in the future makes every dated setter lose; the value-only write does not.
    ASSERT_TRUE(store.Set(U8("Client"), U8("_A_B_Future"), U8("kept"), At("Fri, 01 Jan 2100 00:00:00 +0000")));
    EXPECT_FALSE(client.SetString(U8("_A_B_Future"), U8("lost")));
    EXPECT_EQ(Str(client.GetString(U8("_A_B_Future"), found)), "kept");
    EXPECT_TRUE(client.SetStringValueOnly(U8("_A_B_Future"), U8("forced")));
    EXPECT_EQ(Str(client.GetString(U8("_A_B_Future"), found)), "forced");
    EXPECT_TRUE(Setting("Client", "_A_B_Future").HasDate());

    ASSERT_TRUE(KIVAdministratorsSettingStore().SetString(U8("admin"), U8("x")));
    EXPECT_NE(RelayText().find("[" + kRoot + "\\Administrators\\admin]"), std::string::npos);
    EXPECT_TRUE(client.Flush() && client.Flush(U8("x")) && client.ResetDates());
}
