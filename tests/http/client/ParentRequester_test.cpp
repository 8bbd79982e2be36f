#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "http/client/ClientAuthCredentials.h"
#include "http/client/ParentTestSupport.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/client/ScriptedServer.h"
#include "http/server/HTTPText.h"
#include "settings/ConfigurationType.h"
#include "settings/RegistrySimulator.h"

using namespace clienttest;

namespace {

URL Url(const std::string& text) { return URL(HTTPText::Ref(text)); }

class ParentRequesterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        SetUpClientStorage(root.Path(), false);
    }
    void SetParent(const std::string& url) { SetText(cConfigurationClientPrivate, "Relay", "Control", "Server1", url); }

    HTTPResponse Get(RelayHTTPRequester& requester, const std::string& url,
                     const HTTPRequestOptions& options = HTTPRequestOptions())
    {
        HTTPResponse response;
        HTTPResponseMaker maker;
        requester.Get(Url(url), maker(response), HTTPHeaders(), NullOrConstRef<Interruptor>(), false, options);
        return response;
    }

    TemporaryRoot root;
    FixedThrottle throttle;
    RecordingSink sink;
    UnixPlatform::Event stop;
};

TEST_F(ParentRequesterTest, PoolSharesOneConnectionAndIdleCleanupClosesIt)
{
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "x")); });
    SetParent(parent.URL("/"));
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    EXPECT_FALSE(requester.UseHttps());
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/b?q=1")).status, 200u);
    EXPECT_EQ(parent.Accepts(), 1);
    EXPECT_EQ(requester.PooledConnections(), 1u);
    EXPECT_EQ(parent.Requests().at(0).Field("User-Agent"), "KIVRelay 10.0.0.0");

    requester.GarbageCollect(Instant::Now());
    EXPECT_EQ(requester.PooledConnections(), 1u);
    requester.GarbageCollect(Instant::Now() + 61 * TimeInterval::Second());
    EXPECT_EQ(requester.PooledConnections(), 0u);
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/c")).status, 200u);
    EXPECT_EQ(parent.Accepts(), 2);

    // Not the parent: no pool, the gather User-Agent.
    ScriptedServer other([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "")); });
    const std::string elsewhere = "http://localhost:" + std::to_string(other.Port()) + "/file";
    Get(requester, elsewhere);
    Get(requester, elsewhere);
    EXPECT_EQ(other.Accepts(), 2);
    EXPECT_EQ(other.Requests().at(0).Field("User-Agent"), "Tavrix 10.0.0.0");
    EXPECT_EQ(requester.PooledConnections(), 1u);
}

// The User-Agent override names the agent of every request but the parent's on the pool's path, which always
// says it comes from the relay.
// A parent request's URL is parsed when a thread first meets its scheme and authority, the parent's URL when a
// thread first meets it, and a pooled connection's URL when the connection is made, not at every look into the
// pool.
TEST_F(ParentRequesterTest, EachRequestParsesItsURLAndTheParentsOnce)
{
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "x")); });
    SetParent(parent.URL("/"));
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    const uint64_t first = URLAuthorityFacts::Parses();
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
    EXPECT_EQ(URLAuthorityFacts::Parses() - first, 3u);  // with the new connection's
    const uint64_t before = URLAuthorityFacts::Parses();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/b?n=" + std::to_string(i))).status, 200u);
    // Requests to the same scheme and authority share their facts, whatever their paths and queries.
    EXPECT_EQ(URLAuthorityFacts::Parses() - before, 0u);
    EXPECT_EQ(parent.Accepts(), 1);
    // Another authority is parsed anew and has facts of its own: it is not the parent, so its connection is not
    // pooled, and the parent's next request is again known as the parent's.
    const uint64_t beforeOther = URLAuthorityFacts::Parses();
    EXPECT_EQ(Get(requester, "http://localhost:" + std::to_string(parent.Port()) + "/cgi-bin/c?n=1").status, 200u);
    EXPECT_GE(URLAuthorityFacts::Parses() - beforeOther, 1u);
    EXPECT_EQ(requester.PooledConnections(), 1u);
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/d")).status, 200u);
    EXPECT_EQ(requester.PooledConnections(), 1u);
    EXPECT_EQ(parent.Accepts(), 2);
}

// The settings the parent test reads at every request (the parent's URL, the local notification port for a
// parent on 127.0.0.1) are read once while the settings store stands, and a change is seen at the next request.
TEST_F(ParentRequesterTest, TheParentTestsSettingsAreKeptWhileTheStoreStands)
{
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "x")); });
    SetParent(parent.URL("/"));
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    const int cRequests = 20;
    {
        const SettingsReadScope scope;
        const uint64_t before = UpstreamSettingsReads();
        for (int i = 0; i < cRequests; ++i)
            EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/r?n=" + std::to_string(i))).status, 200u);
        // Two at the first request, two again whenever the scope's trust runs out (a second on a slow machine).
        EXPECT_LT(UpstreamSettingsReads() - before, uint64_t(cRequests)) << "read at every request";
    }
    EXPECT_EQ(requester.PooledConnections(), 1u);
    // The parent moves elsewhere and 127.0.0.1 on this port becomes the local notification port: the next request
    // there is no parent request, so its connection is not pooled.
    SetParent("http://parent.example.test/");
    SetNumber("ProxyAgent", "Notifications", "PortOverride", parent.Port());
    const SettingsReadScope scope;
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/r")).status, 200u);
    EXPECT_EQ(requester.PooledConnections(), 1u);
    EXPECT_EQ(parent.Accepts(), 2);
}

TEST_F(ParentRequesterTest, UserAgentOverrideAppliesOffTheParentsPathOnly)
{
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "")); });
    ScriptedServer other([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "")); });
    SetParent(parent.URL("/"));
    SetText(cConfigurationClient, "GatherService", "ForwardGet", "UserAgentOverride", "Agent Under Test");
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    Get(requester, parent.URL("/cgi-bin/a"));
    Get(requester, "http://localhost:" + std::to_string(other.Port()) + "/file");
    // A second parent request takes the pooled connection with the options of its own.
    Get(requester, parent.URL("/cgi-bin/b"));
    ASSERT_EQ(parent.Requests().size(), 2u);
    EXPECT_EQ(parent.Requests().at(0).Field("User-Agent"), "KIVRelay 10.0.0.0");
    EXPECT_EQ(parent.Requests().at(1).Field("User-Agent"), "KIVRelay 10.0.0.0");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests().at(0).Field("User-Agent"), "Agent Under Test");
}

// Parallel parent requests each need a connection of their own; when they are all answered the pool keeps its
// bound's worth, the most recently returned, and closes the rest at once instead of at the idle clean-up.
TEST_F(ParentRequesterTest, PoolKeepsAtMostItsBoundAfterABurstOfParallelRequests)
{
    const size_t bound = RelayHTTPRequester::cMaxPooledConnections;
    const size_t burst = bound + 24;
    // Every request is held until the whole burst has arrived, so that each has its own connection.
    std::mutex mutex;
    std::condition_variable arrived;
    size_t waiting = 0;
    ScriptedServer parent([&](const Request&, Connection& connection) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            arrived.notify_all();
            arrived.wait_for(lock, std::chrono::seconds(60), [&] { return waiting >= burst; });
        }
        connection.Write(Response(200, "OK", "x"));
    });
    SetParent(parent.URL("/"));
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    std::vector<std::thread> threads;
    std::atomic<size_t> answered{0};
    for (size_t i = 0; i < burst; ++i)
        threads.emplace_back([&, i] {
            if (Get(requester, parent.URL("/cgi-bin/r?n=" + std::to_string(i))).status == 200) ++answered;
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), burst);
    EXPECT_EQ(static_cast<size_t>(parent.Accepts()), burst);
    EXPECT_EQ(requester.PooledConnections(), bound);

    // The kept ones still serve: as many sequential requests again open nothing new.
    for (size_t i = 0; i < bound; ++i) EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/again")).status, 200u);
    EXPECT_EQ(static_cast<size_t>(parent.Accepts()), burst);
    EXPECT_EQ(requester.PooledConnections(), bound);
}

// The throttle's values are settings reads: it counts those the request should not need.
class CountingThrottle : public FixedThrottle {
public:
    CopiedUString<UTF8> GetThrottleGroup() const override
    {
        ++unneeded[0];
        return FixedThrottle::GetThrottleGroup();
    }
    uint64_t GetDynamicThrottleMaxBytesPerSecond() const override
    {
        ++unneeded[1];
        return FixedThrottle::GetDynamicThrottleMaxBytesPerSecond();
    }
    uint64_t GetDynamicThrottleMinBytesPerSecond() const override
    {
        ++unneeded[2];
        return FixedThrottle::GetDynamicThrottleMinBytesPerSecond();
    }
    uint32_t GetDynamicThrottlePercentage() const override
    {
        ++unneeded[3];
        return FixedThrottle::GetDynamicThrottlePercentage();
    }
    mutable int unneeded[4] = {0, 0, 0, 0};
};

TEST_F(ParentRequesterTest, ThrottleHeadersCarryWhatIsSwitchedOnAndNothingElseIsRead)
{
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "x")); });
    SetParent(parent.URL("/"));
    const struct {
        uint64_t rate;
        bool dynamic;
        const char* bytesPerSecond;  // expected header values, "" for absent
        const char* group;
        const char* maximum;
        const char* percentage;
        int groupReads;
        int dynamicReads;
    } cases[] = {
        {0, false, "", "", "", "", 0, 0},
        {5000, false, "5000", "ipaddress", "", "", 1, 0},
        {0, true, "", "", "9000", "100", 0, 1},
    };
    for (const auto& c : cases) {
        CountingThrottle counting;
        counting.rate = c.rate;
        counting.dynamic = c.dynamic;
        RelayHTTPRequester requester(counting, 7, sink, stop);
        EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
        const Request seen = parent.Requests().back();
        EXPECT_EQ(seen.Field("x-kiv-download-bytespersecond"), c.bytesPerSecond) << c.rate << c.dynamic;
        EXPECT_EQ(seen.Field("x-kiv-download-throttlegroup"), c.group) << c.rate << c.dynamic;
        EXPECT_EQ(seen.Field("x-kiv-dynamic-maxbytespersecond"), c.maximum) << c.rate << c.dynamic;
        EXPECT_EQ(seen.Field("x-kiv-dynamic-percentage"), c.percentage) << c.rate << c.dynamic;
        EXPECT_EQ(counting.unneeded[0], c.groupReads) << c.rate << c.dynamic;
        for (int i = 1; i < 4; ++i) EXPECT_EQ(counting.unneeded[i], c.dynamicReads) << c.rate << c.dynamic;
    }
}

// The throttle's values are read once while the settings store stands in read scopes, at every request outside
// one, and again after a write through the store; the headers they make are the same each time.
TEST_F(ParentRequesterTest, ThrottleValuesAreReadOnceWhileTheStoreStands)
{
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "x")); });
    SetParent(parent.URL("/"));
    CountingThrottle counting;
    counting.rate = 5000;
    RelayHTTPRequester requester(counting, 7, sink, stop);
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
    EXPECT_EQ(requester.ThrottleSettingsReads(), 2u);  // outside a scope nothing is trusted
    for (int i = 0; i < 5; ++i) {
        const SettingsReadScope scope;
        EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
        EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
    }
    // Once; a scope whose trust ran out (a second on a slow machine) reads again.
    const uint64_t inScopes = requester.ThrottleSettingsReads() - 2;
    EXPECT_GE(inScopes, 1u);
    EXPECT_LE(inScopes, 5u) << "read at every request";
    EXPECT_EQ(counting.unneeded[0], static_cast<int>(2 + inScopes));

    const SettingsReadScope scope;
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
    const uint64_t beforeWrite = requester.ThrottleSettingsReads();
    SetNumber("KIVRelay", "HTTPRequester", "ParentConnectionCleanupIntervalSeconds", 61);
    EXPECT_EQ(Get(requester, parent.URL("/cgi-bin/a")).status, 200u);
    EXPECT_EQ(requester.ThrottleSettingsReads() - beforeWrite, 1u) << "a write through the store was not seen";
    const std::vector<Request> seen = parent.Requests();
    ASSERT_EQ(seen.size(), 14u);
    for (const Request& request : seen) {
        EXPECT_EQ(request.Field("x-kiv-download-bytespersecond"), "5000");
        EXPECT_EQ(request.Field("x-kiv-download-throttlegroup"), "ipaddress");
    }
}

TEST_F(ParentRequesterTest, WithoutThePoolEachRequestHasItsOwnConnection)
{
    SetNumber("KIVRelay", "HTTPRequester", "EnableParentConnectionPool", 0);
    ScriptedServer parent([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "x")); });
    SetParent(parent.URL("/"));
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    Get(requester, parent.URL("/a"));
    Get(requester, parent.URL("/b"));
    EXPECT_EQ(parent.Accepts(), 2);
    EXPECT_EQ(requester.PooledConnections(), 0u);
    EXPECT_EQ(parent.Requests().at(1).Field("User-Agent"), "KIVRelay 10.0.0.0");
}

TEST_F(ParentRequesterTest, HttpsSwitchFollowsTheParent)
{
    ScriptedServer parent(
        [](const Request& request, Connection& connection) {
            if (!request.tls)
                connection.Write(Response(301, "Moved Permanently", "", "Location: https://elsewhere.example.test/\r\n"));
            else if (request.target == "/upper")
                connection.Write(Response(200, "OK", "", "x-tavrix-authenticating: FALSE\r\n"));
            else
                connection.Write(Response(200, "OK", "", "x-tavrix-authenticating: false\r\n"));
        },
        ServerContext());
    SetParent(parent.URL("/"));
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    HTTPRequestOptions options;
    options.SetTrustedCertificate(FileLocation(HTTPText::Ref(TestPKI().caCert)));

    const HTTPResponse moved = Get(requester, parent.URL("/cgi-bin/register"), options);
    EXPECT_EQ(moved.status, 301u);
    EXPECT_EQ(HTTPText::Std(moved.headers.ValueOrEmpty(U8("Location"))), "https://elsewhere.example.test/");
    EXPECT_TRUE(requester.UseHttps());

    EXPECT_EQ(Get(requester, parent.URL("/upper"), options).status, 200u);
    EXPECT_TRUE(requester.UseHttps());
    EXPECT_EQ(Get(requester, parent.URL("/lower"), options).status, 200u);
    EXPECT_FALSE(requester.UseHttps());

    const std::vector<Request> seen = parent.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].tls);
    EXPECT_TRUE(seen[1].tls);
    EXPECT_EQ(seen[1].target, "/upper");
    EXPECT_TRUE(seen[2].tls);
}

TEST_F(ParentRequesterTest, ClientCredentialsAreLoadedAndPresented)
{
    EXPECT_EQ(LoadClientAuthCredentials(), nullptr);
    EXPECT_EQ(LoadLegacyClientAuthCredentials(), nullptr);
    SetUpClientStorage(root.Path(), true);
    const std::unique_ptr<ClientAuthCredentials> credentials = LoadClientAuthCredentials();
    ASSERT_NE(credentials, nullptr);
    EXPECT_NE(credentials->certificate.Get(), nullptr);
    EXPECT_NE(credentials->caCertificate.Get(), nullptr);
    EXPECT_NE(credentials->privateKey.Get(), nullptr);
    // Only a legacy certificate without its CA file: the current pair is used.
    WriteFileText(root.Path() + "/client/KeyStorage/__ClientCertLegacy.crt", ReadFileText(TestPKI().caCert));
    const std::unique_ptr<ClientAuthCredentials> legacy = LoadLegacyClientAuthCredentials();
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(X509_cmp(legacy->certificate.Get(), credentials->certificate.Get()), 0);

    // Credentials make the parent https from the start, trusted through their CA certificate.
    const PKI& pki = TestPKI();
    SServer parent("-cert " + pki.serverCert + " -key " + pki.serverKey + " -CAfile " + pki.caCert + " -Verify 1 -www");
    SetParent("http://127.0.0.1:" + std::to_string(parent.Port()) + "/");
    RelayHTTPRequester requester(throttle, 7, sink, stop);
    EXPECT_TRUE(requester.UseHttps());
    const HTTPResponse response = Get(requester, "http://127.0.0.1:" + std::to_string(parent.Port()) + "/");
    EXPECT_EQ(response.status, 200u);
    EXPECT_NE((response.body + parent.Output()).find("kivrelay.example.test"), std::string::npos);
}

}  // namespace
