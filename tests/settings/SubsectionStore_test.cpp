/*
 * Checks the typed getters and setters of a subsection store against the text of the settings
 * files. Tests either write a section by hand and read it through the store, or set values and
 * look for them by reading back or in the relay file's raw text. The fixture supplies a fresh root
 * for each test, so no setting carries over from one test to the next.
 */
#include "settings/SubsectionStore.h"

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "settings/RegistrySimulator.h"

using namespace settingstest;

namespace {

class SubsectionStoreTest : public SettingsTest {
protected:
    // Constructed together with the fixture, so before SetUp has pointed KIV_ROOT at the temporary
    // directory; it is first used after that.
    UnixPlatform::UnixKIVSubsectionStore store{0, U8("Software\\Tavrix\\Trennavar Server\\GatherService")};

    void Store(const std::string& lines)
    {
        // Replaces the whole relay file, so a second call would drop the lines of the first.
        WriteFile(RelayFile(), "[Software\\Tavrix\\Trennavar Server\\GatherService]\n" + lines);
    }
};

}  // namespace

TEST_F(SubsectionStoreTest, RangesAndDefaultsNeverWriteBack)
{
    Store("low = 5\nhigh = 10\nbelow = 4\nabove = 11\n");
    const std::string before = RelayText();
    // Both bounds belong to the range: 5 and 10 are returned as stored. The neighbours 4 and 11
    // are not clamped to a bound but give the default 99, just as a missing name does.
    EXPECT_EQ(store.GetUInt32WithMinMaxDefault(U8("low"), 5, 10, 99), 5u);
    EXPECT_EQ(store.GetUInt32WithMinMaxDefault(U8("high"), 5, 10, 99), 10u);
    EXPECT_EQ(store.GetUInt32WithMinMaxDefault(U8("below"), 5, 10, 99), 99u);
    EXPECT_EQ(store.GetUInt32WithMinMaxDefault(U8("above"), 5, 10, 99), 99u);
    EXPECT_EQ(store.GetUInt32WithMinMaxDefault(U8("none"), 5, 10, 99), 99u);
    EXPECT_EQ(store.GetUInt64WithMinMaxDefault(U8("above"), 5, 10, 98), 98u);
    EXPECT_EQ(store.GetInt64WithMinMaxDefault(U8("low"), -5, 5, 0), 5);
    EXPECT_EQ(store.GetUInt32WithDefault(U8("none"), 3), 3u);
    EXPECT_EQ(Str(store.GetStringWithDefault(U8("none"), U8("dflt"))), "dflt");
    EXPECT_EQ(Str(store.GetStringWithDefault(U8("low"), U8("dflt"))), "5");
    EXPECT_EQ(RelayText(), before);
}

TEST_F(SubsectionStoreTest, TypedValuesRoundTrip)
{
    ASSERT_TRUE(store.SetBool(U8("b"), true));
    ASSERT_TRUE(store.SetInt64(U8("neg"), -9));
    // The largest 64-bit unsigned value, which would not survive a detour through a signed type.
    ASSERT_TRUE(store.SetUInt64(U8("max"), 18446744073709551615ull));
    ASSERT_TRUE(store.SetString(U8("s"), U8("text with spaces")));
    ASSERT_TRUE(store.SetFileLocation(U8("dir"), FileLocation(U8("/var/opt/KIVRelay"))));
    bool found = false;
    EXPECT_TRUE(store.GetBool(U8("b"), found));
    EXPECT_TRUE(found);
    EXPECT_EQ(store.GetInt64(U8("neg"), found, 0), -9);
    EXPECT_EQ(store.GetUInt64(U8("max"), found, 0), 18446744073709551615ull);
    EXPECT_EQ(Str(store.GetString(U8("s"), found)), "text with spaces");
    EXPECT_EQ(Str(store.GetFileLocation(U8("dir"), found).PathRef()), "/var/opt/KIVRelay");
    EXPECT_TRUE(store.Flush(U8("s")));
    EXPECT_TRUE(store.Flush());
    EXPECT_TRUE(store.ResetDates());
}

TEST_F(SubsectionStoreTest, BooleansAndSignedReinterpretation)
{
    Store("two = 2\nword = yes\nzero = 0\nallones = 18446744073709551615\n");
    bool found = false;
    EXPECT_TRUE(store.GetBool(U8("two"), found));
    EXPECT_TRUE(found);
    EXPECT_FALSE(store.GetBool(U8("zero"), found));
    EXPECT_TRUE(found);
    // Only found is checked: a word that is no number counts as not found, which is also why the
    // default is used below.
    store.GetBool(U8("word"), found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(store.GetBoolWithDefault(U8("word"), true));

    // 18446744073709551615 is above the signed maximum, so a plain signed read reports it as not
    // found. With the flag the same 64 bits are taken as signed, and all ones become -1.
    store.GetInt64(U8("allones"), found, 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(store.GetInt64(U8("allones"), found, cSubsectionUnsignedAsSigned), -1);
    EXPECT_TRUE(found);
}

TEST_F(SubsectionStoreTest, ClientFileFlagAndDefaultLocations)
{
    WriteFile(ClientFile(), "[Software\\Tavrix\\Trennavar Server\\GatherService]\nfromclient = c\n");
    Store("fromrelay = r\n");
    bool found = false;
    // Starts at a value neither read may leave behind, so a result of 1 for the client's file or 0
    // for the relay's must have been written by the call.
    int32_t flags = -1;
    store.GetString(U8("fromclient"), found, &flags);
    EXPECT_EQ(flags, 1);
    store.GetString(U8("fromrelay"), found, &flags);
    EXPECT_EQ(flags, 0);

    const FileLocation dflt(U8("/default/dir"));
    // The last argument decides whether a default is stored. With false it is only returned, and
    // an empty default is not stored even with true. The storing call comes last because the
    // earlier checks need "loc" to be absent from the file.
    EXPECT_EQ(Str(store.GetFileLocationWithDefault(U8("loc"), dflt, false).PathRef()), "/default/dir");
    EXPECT_EQ(RelayText().find("loc"), std::string::npos);
    EXPECT_TRUE(store.GetFileLocationWithDefault(U8("loc"), FileLocation(), true).IsEmpty());
    EXPECT_EQ(RelayText().find("loc"), std::string::npos);
    EXPECT_EQ(Str(store.GetFileLocationWithDefault(U8("loc"), dflt, true).PathRef()), "/default/dir");
    EXPECT_NE(RelayText().find("loc                            = /default/dir"), std::string::npos);
}

TEST_F(SubsectionStoreTest, ProcessWideStoresAndSecretsInServerStyleKeys)
{
    ASSERT_TRUE(UnixPlatform::KIVGlobalOptionStore().SetString(U8("StoragePath"), U8("/s")));
    EXPECT_NE(RelayText().find("[Software\\Tavrix\\TrennavarClient\\GlobalOptions]"), std::string::npos);
    ASSERT_TRUE(UnixPlatform::PropServerSettingStore().SetUInt32(U8("N"), 1));
    EXPECT_NE(RelayText().find("[Software\\Tavrix\\Trennavar Server\\PropServer]"), std::string::npos);
    // Equal addresses show that repeated calls return one shared store.
    EXPECT_EQ(&UnixPlatform::GatherServiceSettingStore(), &UnixPlatform::GatherServiceSettingStore());

    // "ProxyPass" of the server's ClientRegister key is the table's "_Trennavar Server_ClientRegister_ProxyPass".
    UnixPlatform::UnixKIVSubsectionStore clientRegister(0, U8("Software\\Tavrix\\Trennavar Server\\ClientRegister"));
    EXPECT_FALSE(clientRegister.SetString(U8("ProxyPass"), U8("hunter2")));  // no hooks: never in clear
    EXPECT_EQ(RelayText().find("hunter2"), std::string::npos);
    // From here to the end of the test the hooks are installed, so the call refused above now
    // succeeds.
    FakeProtectedSecrets secrets;
    ASSERT_TRUE(clientRegister.SetString(U8("ProxyPass"), U8("hunter2")));
    EXPECT_EQ(RelayText().find("hunter2"), std::string::npos);
    ASSERT_EQ(secrets.writes.size(), 1u);
    // The password file gets the key under its own name, Proxy_Password, not the setting's name
    // ProxyPass. The value recorded is "{obf}2retnuh", and the clear text still appears nowhere in
    // the relay file.
    EXPECT_EQ(secrets.writes[0].key, "Proxy_Password");
    EXPECT_EQ(secrets.writes[0].obfuscated, FakeProtectedSecrets::Obfuscated("hunter2"));
    EXPECT_EQ(secrets.writes[0].file, 2);
}
