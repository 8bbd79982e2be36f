#include "settings/ConfigurationNumber.h"

#include <gtest/gtest.h>

#include <thread>

#include "SettingsTestSupport.h"
#include "settings/RegistrySimulator.h"
#include "settings/ConfigurationType.h"
#include "text/MakeUString.h"

using namespace settingstest;

namespace {

class ConfigurationNumberTest : public SettingsTest {
protected:
    void StorePort(const std::string& text)
    {
        WriteFile(RelayFile(), "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_HTTPServer_PortNumber]\n"
                               "value = " + text + "\n");
    }
};

std::string KeyOf(int32_t type, const char* app, const char* mod, const char* var)
{
    AutoUString<UTF8> path = MakeUString(U8("unchanged"));
    AutoUString<UTF8> entry = MakeUString(U8("unchanged"));
    const bool known = RegistryImplementation::MakeKeyName(static_cast<ConfigurationType>(type), Ref(app), Ref(mod),
                                                           Ref(var), path, entry);
    return (known ? "" : "unknown:") + Str(path) + "|" + Str(entry);
}

}  // namespace

TEST_F(ConfigurationNumberTest, KeyNamesOfEveryFamily)
{
    EXPECT_EQ(KeyOf(0, "Trennavar Server", "", "TrennavarServerFolder"),
              "Software\\Tavrix\\Trennavar Server|TrennavarServerFolder");
    EXPECT_EQ(KeyOf(1, "Trennavar Server", "GlobalOptions", "StoragePath"),
              "Software\\Tavrix\\Trennavar Server\\GlobalOptions|StoragePath");
    EXPECT_EQ(KeyOf(2, "KIVRelay", "HTTPServer", "PortNumber"),
              "Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_HTTPServer_PortNumber|value");
    EXPECT_EQ(KeyOf(3, "KIVRelay", "HTTPServer", "PortNumber"),
              "Software\\Tavrix\\TrennavarClient\\Settings\\Client\\__KIVRelay_HTTPServer_PortNumber|value");
    EXPECT_EQ(KeyOf(4, "a", "b", "c"), "unknown:unchanged|unchanged");
    EXPECT_EQ(KeyOf(-1, "a", "b", "c"), "unknown:unchanged|unchanged");
}

TEST_F(ConfigurationNumberTest, StoredTextReplacesTheDefaultOnlyWhenItIsANumeralThatFits)
{
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"8080", 8080}, {"80a0", 52311}, {"\"\"", 52311}, {"4294967295", 4294967295u}, {"4294967296", 52311},
        {"-1", 52311}, {"+5", 52311}, {"%205", 52311}};
    for (const auto& c : cases) {
        StorePort(c.first);
        ConfigurationNumber port(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 52311);
        EXPECT_EQ(port.value, c.second) << c.first;
        // In a scope the second read is parsed from the answer the first one kept: the same rule.
        const SettingsReadScope scope;
        for (int read = 0; read < 2; ++read) {
            ConfigurationNumber scoped(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"),
                                       52311);
            EXPECT_EQ(scoped.value, c.second) << c.first << ", read " << read;
        }
    }
    WriteFile(RelayFile(), "");
    ConfigurationNumber absent(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 52311);
    EXPECT_EQ(absent.value, 52311u);

    StorePort("12ab");
    ConfigurationNumber64 big(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 9);
    EXPECT_EQ(big.value, 9u);
    StorePort("18446744073709551615");
    big.Load();
    EXPECT_EQ(big.value, 18446744073709551615ull);
}

TEST_F(ConfigurationNumberTest, WritesAndReadsOfEachAccessor)
{
    ConfigurationNumber server(cConfigurationServer, U8("App"), U8(""), U8("Count"), 1);
    server.Set(77);
    EXPECT_NE(RelayText().find("[Software\\Tavrix\\App]\nCount"), std::string::npos);
    EXPECT_EQ(ConfigurationNumber(cConfigurationServer, U8("App"), U8(""), U8("Count"), 1).value, 77u);

    ConfigurationNumber64 client(cConfigurationClient, U8("App"), U8("Mod"), U8("Big"), 0);
    client.Set(1ull << 40);
    EXPECT_EQ(ConfigurationNumber64(cConfigurationClient, U8("App"), U8("Mod"), U8("Big"), 0).value, 1ull << 40);

    ConfigurationString text(cConfigurationClientPrivate, U8("App"), U8("Mod"), U8("Name"), U8("default"));
    EXPECT_EQ(Str(text.value), "default");
    text.Set(U8("stored"));
    EXPECT_EQ(Str(ConfigurationString(cConfigurationClientPrivate, U8("App"), U8("Mod"), U8("Name"), U8("d")).value),
              "stored");

    // Integer writes of type 3 are refused; unknown types refuse everything.
    ConfigurationNumber privateNumber(cConfigurationClientPrivate, U8("App"), U8("Mod"), U8("N"), 5);
    EXPECT_THROW(privateNumber.Set(6), ConfigurationNumberWriteError);
    EXPECT_EQ(privateNumber.value, 5u);
    ConfigurationNumber unknown(static_cast<ConfigurationType>(9), U8("App"), U8("Mod"), U8("N"), 5);
    EXPECT_THROW(unknown.Set(6), ConfigurationNumberWriteError);
    ConfigurationString unknownText(static_cast<ConfigurationType>(9), U8("App"), U8("Mod"), U8("N"), U8("x"));
    EXPECT_THROW(unknownText.Set(U8("y")), ConfigurationStringWriteError);
    EXPECT_EQ(Str(unknownText.value), "x");

    // Without a relay file to write, Set throws and keeps the value.
    std::remove(RelayFile().c_str());
    testing::internal::CaptureStderr();
    EXPECT_THROW(server.Set(78), ConfigurationNumberWriteError);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.value, 77u);
}

TEST_F(ConfigurationNumberTest, FileLocationsAndExistenceTests)
{
    UnixPlatform::FileLocation location(U8("/passed/in"));
    RegistryImplementation::ReadFileLocation(cConfigurationClient, U8("App"), U8("Mod"), U8("Dir"), location);
    EXPECT_TRUE(location.IsEmpty());

    ASSERT_TRUE(RegistryImplementation::WriteFileLocation(cConfigurationClient, U8("App"), U8("Mod"), U8("Dir"),
                                                          UnixPlatform::FileLocation(U8("/var/opt/x y"))));
    RegistryImplementation::ReadFileLocation(cConfigurationClient, U8("App"), U8("Mod"), U8("Dir"), location);
    EXPECT_EQ(Str(location.PathRef()), "/var/opt/x y");

    AutoUString<UTF8> value;
    EXPECT_TRUE(RegistryImplementation::ExistsComponentString(cConfigurationClient, U8("App"), U8("Mod"), U8("Dir"),
                                                              value));
    EXPECT_EQ(Str(value), "/var/opt/x y");
    EXPECT_FALSE(RegistryImplementation::ExistClientString(cConfigurationClient, U8("App"), U8("Mod"), U8("Dir")));
    WriteFile(ClientFile(), "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_App_Mod_Dir]\nvalue = /c\n");
    ReparseConfigFile();
    EXPECT_TRUE(RegistryImplementation::ExistClientString(cConfigurationClient, U8("App"), U8("Mod"), U8("Dir")));
    EXPECT_FALSE(RegistryImplementation::ExistClientString(static_cast<ConfigurationType>(7), U8("App"), U8("Mod"),
                                                           U8("Dir")));
}

// A request reads its settings anew at each use: in a read scope a setting read again costs neither a key built
// nor a dictionary lookup, yet what the store writes is read at once and a file changed on disk by the next
// scope; names that differ only in where their parts end are told apart.
TEST_F(ConfigurationNumberTest, ReadsInAScopeBuildEachKeyOnceAndStillSeeEveryChange)
{
    StorePort("8080");
    WriteFile(ClientFile(), "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_ab_c_d]\nvalue = 1\n"
                            "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_a_bc_d]\nvalue = 2\n");
    const auto port = [] {
        return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 1).value;
    };
    const auto number = [](const char* app, const char* mod, const char* var) {
        return ConfigurationNumber(cConfigurationClient, Ref(app), Ref(mod), Ref(var), 0).value;
    };
    {
        const SettingsReadScope scope;
        ASSERT_EQ(port(), 8080u);
        const uint64_t keys = RegistryImplementation::KeysBuiltOnThisThread();
        const uint64_t looks = SettingsLooksOnThisThread();
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(port(), 8080u);
        EXPECT_EQ(RegistryImplementation::KeysBuiltOnThisThread(), keys);
        EXPECT_LE(SettingsLooksOnThisThread(), looks + 1);

        // Names whose parts run together alike are different settings.
        EXPECT_EQ(number("ab", "c", "d"), 1u);
        EXPECT_EQ(number("a", "bc", "d"), 2u);
        EXPECT_EQ(number("a", "b", "cd"), 0u);
        EXPECT_EQ(number("ab", "c", "d"), 1u);

        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 1).Set(9090);
        EXPECT_EQ(port(), 9090u);
        std::thread([] {
            ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), U8(""))
                .Set(U8("9191"));
        }).join();
        EXPECT_EQ(port(), 9191u);  // another thread's write through the store: at once, in this scope too
        EXPECT_EQ(Str(ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"),
                                          U8("none"))
                          .value.Ref()),
                  "9191");
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 1).Set(9090);
        EXPECT_EQ(port(), 9090u);
        StorePort("7070");  // on disk, behind the store's back: seen from the next scope
    }
    {
        const SettingsReadScope scope;
        EXPECT_EQ(port(), 7070u);
        const uint64_t looks = SettingsLooksOnThisThread();
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(port(), 7070u);
        EXPECT_LE(SettingsLooksOnThisThread(), looks + 1);
    }
    {
        // Nothing changed since: the next scope looks at the files once and answers from the same snapshot.
        const SettingsReadScope scope;
        const uint64_t looks = SettingsLooksOnThisThread();
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(port(), 7070u);
        EXPECT_LE(SettingsLooksOnThisThread(), looks + 2);
    }
    StorePort("6060");
    EXPECT_EQ(port(), 6060u);  // outside a scope every read examines the files
}
