/*
 * Checks how stored HTTPServer settings become fields of the server configuration. A test writes
 * settings as text into the relay's settings file, gives the configuration its starting values,
 * runs the loader and compares the fields. The starting values matter because the loader uses a
 * field's current value when its setting is absent or unusable. The tests cover an empty store, a
 * store with nearly all settings, bad numbers, and starting values that do not survive the
 * loader's conversions unchanged.
 */
#include "http/config/RelayHTTPServerConfigurationLoader.h"

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"

using namespace configtest;

namespace {

class LoaderTest : public RootTest {
protected:
    // SetDefaults must come before the loader, which falls back on whatever the fields hold. The
    // settings file is replaced on each call, so nothing carries over from an earlier Load in the
    // same test.
    HTTPServerConfiguration Load(const std::map<std::string, std::string>& settings)
    {
        StoreHTTPServerSettings(settings);
        HTTPServerConfiguration configuration;
        configuration.SetDefaults();
        RelayHTTPServerConfigurationLoader(U8("KIVRelay")).LoadImplementation(configuration);
        return configuration;
    }
};

TEST_F(LoaderTest, NothingStoredGivesTheDefaults)
{
    const HTTPServerConfiguration c = Load({});
    EXPECT_TRUE(c.IsEnabled);
    EXPECT_EQ(c.PortNumber, 52311u);
    EXPECT_EQ(c.MaxConnections, 2048u);
    EXPECT_EQ(Str(c.HostName.Ref()), "");
    // Default paths lie under the test's root, whereas a stored absolute path is taken as written,
    // as the next test shows.
    EXPECT_EQ(Str(c.LogFilePath.PathRef()), Root() + "/var/log/KIVRelay.log");
    // 50 * 1024 * 1024 = 52428800.
    EXPECT_EQ(c.LogFileSizeLimit, 52428800u);
    EXPECT_EQ(c.LogFileRotationLimit, 10u);
    EXPECT_EQ(c.MaxRequestLineLength, 32768u);
    // Time-outs are held in microseconds, so 60 seconds is 60 * 1000000.
    EXPECT_EQ(c.ReadTimeOut.Microseconds(), 60000000);
    EXPECT_EQ(c.WriteTimeOut.Microseconds(), 300000000);
    EXPECT_EQ(c.MinBodyBytesPerSecond, 256u);
    EXPECT_EQ(c.MaxThreadSharePerAddress, 25u);
    EXPECT_EQ(Str(c.ServerRootPath.PathRef()), Root() + "/var/opt/KIVRelay/wwwrootkiv");
    EXPECT_EQ(c.ThrottleKBPS, 0u);
    EXPECT_FALSE(c.UseSSLFlag);
    EXPECT_FALSE(c.RequireTLS12);
    EXPECT_FALSE(c.AllowSSLMixedMode);
    EXPECT_EQ(Str(c.SSLCertificateFilePath.PathRef()), Root() + "/var/opt/KIVRelay/certfile.pem");
    EXPECT_EQ(Str(c.SSLPrivateKeyFilePath.PathRef()), Root() + "/var/opt/KIVRelay/private.key");
    EXPECT_FALSE(c.DynamicThrottleEnabled);
    EXPECT_EQ(c.DynamicThrottlePercentage, 0.0);
    // Null, not an empty path, stands for a directory that was not configured.
    EXPECT_TRUE(c.HttpLogDirectoryPath.IsNull());
    EXPECT_EQ(c.HttpLogExpirationDays, 0u);
    EXPECT_EQ(Str(c.BindAddressList.Ref()), "");
    EXPECT_TRUE(c.UseKeepAlive);
    EXPECT_TRUE(c.RequestClientCertificate);
    EXPECT_TRUE(c.ServeStaticFiles);
    EXPECT_EQ(c.CipherList, "HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1");
}

TEST_F(LoaderTest, EverySettingIsReadWithItsConversion)
{
    // The stored values differ from the defaults checked above, so a setting the loader failed to
    // read would show up as a default. "UseSSLFlag" is stored as "2" to show that any nonzero
    // number, not just 1, counts as true.
    const HTTPServerConfiguration c = Load({{"IsEnabled", "0"},
                                            {"PortNumber", "8080"},
                                            {"MaxConnections", "7"},
                                            {"HostName", "relay.example"},
                                            {"LogFilePath", "/logs/relay.log"},
                                            {"LogFileSizeLimit", "1000"},
                                            {"LogFileRotationLimit", "3"},
                                            {"MaxRequestLineLength", "512"},
                                            {"ReadTimeOut", "90"},
                                            {"WriteTimeOut", "0"},
                                            {"MinBodyBytesPerSecond", "4096"},
                                            {"MaxThreadSharePerAddress", "50"},
                                            {"ServerRootPath", "/srv/www"},
                                            {"ThrottleKBPS", "64"},
                                            {"UseSSLFlag", "2"},
                                            {"RequireTLS12", "1"},
                                            {"AllowSSLMixedMode", "1"},
                                            {"SSLCertificateFilePath", "/tls/cert.pem"},
                                            {"SSLPrivateKeyFilePath", "/tls/key.pem"},
                                            {"DynamicThrottleEnabled", "1"},
                                            {"DynamicThrottleMaxKBPS", "900"},
                                            {"DynamicThrottleMinKBPS", "10"},
                                            {"DynamicThrottlePercentage", "25"},
                                            {"HttpLogDirectoryPath", "/logs/access"},
                                            {"HttpLogExpirationDays", "14"},
                                            {"BindAddressList", "127.0.0.1;::1"},
                                            {"UseKeepAlive", "0"},
                                            {"RequestClientCertificate", "0"}});
    EXPECT_FALSE(c.IsEnabled);
    EXPECT_EQ(c.PortNumber, 8080u);
    EXPECT_EQ(c.MaxConnections, 7u);
    EXPECT_EQ(Str(c.HostName.Ref()), "relay.example");
    EXPECT_EQ(Str(c.LogFilePath.PathRef()), "/logs/relay.log");
    EXPECT_EQ(c.LogFileSizeLimit, 1000u);
    EXPECT_EQ(c.LogFileRotationLimit, 3u);
    EXPECT_EQ(c.MaxRequestLineLength, 512u);
    // Stored in seconds and held in microseconds: 90 becomes 90 * 1000000.
    EXPECT_EQ(c.ReadTimeOut.Microseconds(), 90000000);
    // A stored zero is a value in its own right and does not bring back the 300-second default.
    EXPECT_EQ(c.WriteTimeOut.Microseconds(), 0);
    EXPECT_EQ(c.MinBodyBytesPerSecond, 4096u);
    EXPECT_EQ(c.MaxThreadSharePerAddress, 50u);
    EXPECT_EQ(Str(c.ServerRootPath.PathRef()), "/srv/www");
    EXPECT_EQ(c.ThrottleKBPS, 64u);
    EXPECT_TRUE(c.UseSSLFlag);
    EXPECT_TRUE(c.RequireTLS12);
    EXPECT_TRUE(c.AllowSSLMixedMode);
    EXPECT_EQ(Str(c.SSLCertificateFilePath.PathRef()), "/tls/cert.pem");
    EXPECT_EQ(Str(c.SSLPrivateKeyFilePath.PathRef()), "/tls/key.pem");
    EXPECT_TRUE(c.DynamicThrottleEnabled);
    EXPECT_EQ(c.DynamicThrottleMaxKBPS, 900u);
    EXPECT_EQ(c.DynamicThrottleMinKBPS, 10u);
    // Stored as a whole percentage and held as a fraction: 25 / 100 = 0.25.
    EXPECT_DOUBLE_EQ(c.DynamicThrottlePercentage, 0.25);
    // An assertion, because Value() on the next line needs a path to be present.
    ASSERT_FALSE(c.HttpLogDirectoryPath.IsNull());
    EXPECT_EQ(Str(c.HttpLogDirectoryPath.Value().PathRef()), "/logs/access");
    EXPECT_EQ(c.HttpLogExpirationDays, 14u);
    EXPECT_EQ(Str(c.BindAddressList.Ref()), "127.0.0.1;::1");
    EXPECT_FALSE(c.UseKeepAlive);
    EXPECT_FALSE(c.RequestClientCertificate);
}

TEST_F(LoaderTest, BadNumbersKeepTheCurrentValue)
{
    // Text that is no number, 2^32 (one more than 32 bits can hold), a negative number and a
    // quoted empty string. Each is refused as a whole and not cut down to something that fits: a
    // wrapped 4294967296 would give port 0.
    for (const char* bad : {"letters", "4294967296", "-1", "\"\""}) {
        const HTTPServerConfiguration c = Load({{"PortNumber", bad}, {"ReadTimeOut", bad}, {"UseKeepAlive", bad}});
        EXPECT_EQ(c.PortNumber, 52311u) << bad;
        EXPECT_EQ(c.ReadTimeOut.Microseconds(), 60000000) << bad;
        EXPECT_TRUE(c.UseKeepAlive) << bad;
    }
    // 2^32 - 1 is the largest number accepted. The loader checks just the 32-bit range, so a
    // number far above any real port passes through.
    EXPECT_EQ(Load({{"PortNumber", "4294967295"}}).PortNumber, 4294967295u);
}

TEST_F(LoaderTest, DefaultsAreTheFieldsCurrentValues)
{
    StoreHTTPServerSettings({{"DynamicThrottlePercentage", "150"}});
    HTTPServerConfiguration c;
    c.SetDefaults();
    // The fallback passes through whole seconds: 2500000 microseconds becomes 2, and then 2000000.
    c.ReadTimeOut = TimeInterval(2500000);  // 2.5 s: an absent setting keeps whole seconds
    c.UseSSLFlag = true;
    c.PortNumber = 1234;
    // Unlike the other fields set here, this one loses its earlier value when the setting is
    // absent.
    c.HttpLogDirectoryPath = NullOr<FileLocation>(FileLocation("/was/set"));
    RelayHTTPServerConfigurationLoader(U8("KIVRelay")).LoadImplementation(c);
    EXPECT_EQ(c.ReadTimeOut.Microseconds(), 2000000);
    EXPECT_TRUE(c.UseSSLFlag);
    EXPECT_EQ(c.PortNumber, 1234u);
    // 150 / 100 = 1.5; the loader does not cap the fraction at 1.
    EXPECT_DOUBLE_EQ(c.DynamicThrottlePercentage, 1.5);
    EXPECT_TRUE(c.HttpLogDirectoryPath.IsNull()) << "the access-log directory has no default";

    // A setting stored as a quoted empty string also gives null. This call replaces the file, so
    // the stored percentage is gone and the fraction assigned below serves as the fallback.
    StoreHTTPServerSettings({{"HttpLogDirectoryPath", "\"\""}});
    c.DynamicThrottlePercentage = 0.257;
    RelayHTTPServerConfigurationLoader(U8("KIVRelay")).LoadImplementation(c);
    // The fallback fraction goes through a whole percentage and is cut, not rounded: 0.257 becomes
    // 25 and then 0.25, where rounding would give 0.26.
    EXPECT_DOUBLE_EQ(c.DynamicThrottlePercentage, 0.25);
    EXPECT_TRUE(c.HttpLogDirectoryPath.IsNull());
}

}  // namespace
