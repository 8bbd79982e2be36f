#include <gtest/gtest.h>

#include "http/client/ParentRelayConfiguration.h"
#include "http/client/ParentTestSupport.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/client/ScriptedServer.h"
#include "http/server/HTTPText.h"
#include "settings/ConfigurationType.h"
#include "settings/RegistrySimulator.h"

using namespace clienttest;

namespace {

std::string Str(const AutoUString<UTF8>& text) { return HTTPText::Std(text.Ref()); }

const char* const cTrennavar = "Trennavar Server";

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        SetUpClientStorage(root.Path(), false);
    }
    std::string Proxy(const char* name) { return Text(cConfigurationClient, cTrennavar, "ClientRegister", name); }
    void SetProxy(const char* name, const std::string& value)
    {
        SetText(cConfigurationClient, cTrennavar, "ClientRegister", name, value);
    }

    TemporaryRoot root;
    FakeSecrets secrets;
};

TEST_F(ProxyTest, ClearPasswordMovesIntoThePasswordFile)
{
    // Written straight into the relay's settings file, as an administrator would.
    const std::string file = root.Path() + "/var/opt/KIVRelay/kivrelay.config";
    WriteFileText(file, ReadFileText(file) +
                            "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_Trennavar Server_ClientRegister_ProxyPass]\n"
                            "value = p%40ss word\n");
    EXPECT_EQ(Proxy("ProxyPass"), "p@ss word");
    {
        const ParentRelayConfiguration configuration;
        EXPECT_EQ(Str(configuration.GetProxyPass()), "p@ss word");
    }
    EXPECT_EQ(Proxy("ProxyPass"), "");
    EXPECT_EQ(secrets.Stored(cRelayPasswordFile, "Proxy_Password"), "{obf}p@ss word");
    EXPECT_EQ(ReadFileText(root.Path() + "/var/opt/KIVRelay/kivrelay.config").find("ss word"), std::string::npos);
    const ParentRelayConfiguration later;
    EXPECT_EQ(Str(later.GetProxyPass()), "p@ss word");
}

// The stored password is looked up in the password files only when a proxy text needs it, once per
// configuration, and a password stored after one configuration is the next one's.
TEST_F(ProxyTest, StoredPasswordIsLookedUpOnlyForAProxyThatNeedsIt)
{
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://parent.example.test/")), false)), "");
    EXPECT_EQ(secrets.Retrievals(), 0);
    SetProxy("ProxyServer", "proxy.example.test");
    SetProxy("ProxyPort", "3128");
    SetProxy("ProxyUser", "relay");
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://parent.example.test/")), false)), "proxy.example.test:3128");
    EXPECT_EQ(secrets.Retrievals(), 1);
    SetProxy("ProxyPass", "first");
    const ParentRelayConfiguration moved;
    EXPECT_EQ(Str(moved.GetProxyPass()), "first");
    const ParentRelayConfiguration fromFiles;
    const int before = secrets.Retrievals();
    EXPECT_EQ(Str(fromFiles.GetProxyPass()), "first");
    EXPECT_EQ(Str(fromFiles.GetProxyPass()), "first");
    EXPECT_EQ(secrets.Retrievals(), before + 1);
}

TEST_F(ProxyTest, ProxyTextAndDownstreamRule)
{
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://parent.example.test/")), false)), "");
    SetProxy("ProxyServer", "proxy.example.test");
    SetProxy("ProxyPort", "3128");
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://parent.example.test/")), false)), "proxy.example.test:3128");
    SetProxy("ProxyUser", "relay user");
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://parent.example.test/")), false)), "proxy.example.test:3128");
    SetProxy("ProxyPass", "s3cret");
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://parent.example.test/")), false)),
              "relay%20user:s3cret@proxy.example.test:3128");
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://child.example.test/")), true)), "");
    SetNumber(cTrennavar, "ClientRegister", "ProxyUseForDownstreamComm", 1);
    EXPECT_EQ(Str(ProxyConfiguration(URL(U8("http://child.example.test/")), true)),
              "relay%20user:s3cret@proxy.example.test:3128");
}

TEST_F(ProxyTest, ParentRequestsGoThroughTheProxyWithBasicCredentials)
{
    ScriptedServer proxy([](const Request& request, Connection& connection) {
        if (!request.HasField("Proxy-Authorization"))
            connection.Write(Response(407, "Proxy Authentication Required", "", "Proxy-Authenticate: Basic realm=\"kiv\"\r\n"));
        else
            connection.Write(Response(200, "OK", "via proxy"));
    });
    ScriptedServer child([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "direct")); });
    SetProxy("ProxyServer", "127.0.0.1");
    SetProxy("ProxyPort", std::to_string(proxy.Port()));
    SetProxy("ProxyUser", "relay");
    SetProxy("ProxyPass", "s3cret");
    SetProxy("ProxyExceptionList", "");
    SetText(cConfigurationClientPrivate, "Relay", "Control", "Server1", "http://parent.example.test:52311/");
    FixedThrottle throttle;
    RecordingSink sink;
    UnixPlatform::Event stop;
    RelayHTTPRequester requester(throttle, 1, sink, stop);
    const HTTPRequestOptions options;
    EXPECT_EQ(requester.Get(URL(U8("http://parent.example.test:52311/cgi-bin/x")), false, HTTPHeaders(), options).body,
              "via proxy");
    const std::vector<Request> seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "http://parent.example.test:52311/cgi-bin/x");
    EXPECT_EQ(seen[1].Field("Proxy-Authorization"), "Basic cmVsYXk6czNjcmV0");
    // The pool keeps the connection, so no "Connection: close" on the parent path.
    EXPECT_EQ(seen[1].Field("Connection"), "");

    // A downstream request bypasses the proxy unless the settings allow it.
    EXPECT_EQ(requester.Get(URL(HTTPText::Ref(child.URL("/notify"))), true, HTTPHeaders(), options).body, "direct");
    EXPECT_EQ(proxy.Requests().size(), 2u);
}

TEST_F(ProxyTest, LegacyProxyEntryMigrates)
{
    SetText(cConfigurationServer, cTrennavar, "Proxy", "Proxy", "olduser:oldpw@legacy.example.test:8080");
    SetText(cConfigurationServer, cTrennavar, "Proxy", "ProxyExceptionList", " 127.0.0.1, localhost ");
    SetNumber(cTrennavar, "ClientRegister", "ProxyUseForDownstreamComm", 1);
    MigrateRelayProxyKeys();
    EXPECT_EQ(Proxy("ProxyServer"), "legacy.example.test");
    EXPECT_EQ(Proxy("ProxyPort"), "8080");
    EXPECT_EQ(Proxy("ProxyUser"), "olduser");
    EXPECT_EQ(Proxy("ProxyPass"), "");
    EXPECT_EQ(Proxy("ProxyExceptionList"), "127.0.0.1, localhost");
    EXPECT_EQ(secrets.Stored(cRelayPasswordFile, "Proxy_Password"), "{obf}oldpw");
    EXPECT_EQ(Str(ParentRelayConfiguration().GetProxyPass()), "oldpw");
    EXPECT_FALSE(ParentRelayConfiguration().GetProxyUseForDownstream());
    for (const char* name : {"Proxy", "ProxyUser", "ProxyPass", "ProxyExceptionList"})
        EXPECT_EQ(Text(cConfigurationServer, cTrennavar, "Proxy", name), "") << name;

    // Done once: a second run finds nothing to migrate and keeps the settings.
    SetText(cConfigurationServer, cTrennavar, "Proxy", "ProxyExceptionList", "copied.example.test");
    MigrateRelayProxyKeys();
    EXPECT_EQ(Proxy("ProxyServer"), "legacy.example.test");
    EXPECT_EQ(Proxy("ProxyExceptionList"), "copied.example.test");
    EXPECT_EQ(Text(cConfigurationServer, cTrennavar, "Proxy", "ProxyExceptionList"), "");
}

TEST_F(ProxyTest, LegacyProxyWithSchemeKeepsIt)
{
    SetProxyKeys(U8("http://legacy.example.test:8080"), U8(""), U8(""), U8(""), U8(""), U8(""), U8(""));
    EXPECT_EQ(Proxy("ProxyServer"), "http://legacy.example.test");
    EXPECT_EQ(Proxy("ProxyPort"), "8080");
    SetProxyKeys(U8("http://legacy.example.test"), U8(""), U8(""), U8(""), U8("TRUE"), U8("basic"), U8("false"));
    EXPECT_EQ(Proxy("ProxyServer"), "http://legacy.example.test");
    EXPECT_EQ(Proxy("ProxyPort"), "");
    const ParentRelayConfiguration configuration;
    EXPECT_EQ(configuration.GetProxyPort(), 80);
    EXPECT_TRUE(configuration.GetProxyUseSecureTunnel());
    EXPECT_EQ(HTTPText::Std(configuration.GetProxyAuthMethod()), "basic");
}

}  // namespace

// The proxy settings are read once while the store stands unchanged in read scopes, and at every request outside
// one or while a proxy is used (its password is looked up each time); a proxy set through the store is used by the
// next request.
TEST_F(ProxyTest, ProxySettingsAreReadOnceWhileTheStoreStandsAndAChangeIsSeenAtOnce)
{
    ScriptedServer proxy([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "via proxy")); });
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "direct")); });
    SetText(cConfigurationClientPrivate, "Relay", "Control", "Server1", parent.URL("/"));
    FixedThrottle throttle;
    RecordingSink sink;
    UnixPlatform::Event stop;
    RelayHTTPRequester requester(throttle, 1, sink, stop);
    const HTTPRequestOptions options;
    const URL direct(HTTPText::Ref(parent.URL("/cgi-bin/x")));

    EXPECT_EQ(requester.Get(direct, false, HTTPHeaders(), options).body, "direct");
    EXPECT_EQ(requester.Get(direct, false, HTTPHeaders(), options).body, "direct");
    EXPECT_EQ(requester.ProxySettingsReads(), 2u);  // outside a scope nothing is trusted
    for (int i = 0; i < 5; ++i) {
        const SettingsReadScope scope;
        EXPECT_EQ(requester.Get(direct, false, HTTPHeaders(), options).body, "direct");
        EXPECT_EQ(requester.Get(direct, true, HTTPHeaders(), options).body, "direct");
    }
    // Once for each downstream value; a scope whose trust ran out (a second on a slow machine) reads again.
    const uint64_t inScopes = requester.ProxySettingsReads() - 2;
    EXPECT_GE(inScopes, 2u);
    EXPECT_LE(inScopes, 5u) << "read at every request";
    EXPECT_EQ(parent.Requests().size(), 12u);

    const SettingsReadScope scope;
    EXPECT_EQ(requester.Get(direct, false, HTTPHeaders(), options).body, "direct");
    SetProxy("ProxyServer", "127.0.0.1");
    SetProxy("ProxyPort", std::to_string(proxy.Port()));
    SetProxy("ProxyExceptionList", "");
    const uint64_t beforeProxy = requester.ProxySettingsReads();
    const URL behind(U8("http://parent.example.test:52311/cgi-bin/y"));
    EXPECT_EQ(requester.Get(behind, false, HTTPHeaders(), options).body, "via proxy");
    EXPECT_EQ(requester.Get(behind, false, HTTPHeaders(), options).body, "via proxy");
    EXPECT_EQ(requester.ProxySettingsReads() - beforeProxy, 2u);
    ASSERT_EQ(proxy.Requests().size(), 2u);
    EXPECT_EQ(proxy.Requests()[0].target, "http://parent.example.test:52311/cgi-bin/y");
}
