// The certificate-update plug-ins through a real server (plain and TLS on 127.0.0.1, the child at 127.0.0.2) and
// a stub parent: the checks in their order, the manual path's Basic credentials (configured password, one-time
// passwords used once), what goes upstream, and no or an unreachable parent.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>

#include "PlugInsTestSupport.h"
#include "StubParent.h"
#include "http/client/RelayHTTPRequester.h"
#include "plugins/ClientCertUpdatePlugIn.h"
#include "plugins/PeerAttemptLimit.h"
#include "settings/ConfigurationNumber.h"
#include "settings/ProtectedSecrets.h"
#include "text/MakeUString.h"

using namespace pluginstest;

namespace {

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(p, p + text.size());
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The relay's password file as a map; values stored obfuscated as "{test}" + the clear text.
class MemorySecrets : public ProtectedSecretsHooks {
public:
    MemorySecrets() : m_previous(SetProtectedSecretsHooks(this)) {}
    ~MemorySecrets() override { SetProtectedSecretsHooks(m_previous); }
    AutoUString<UTF8> Obfuscate(const UStringRef<UTF8>& text) override
    {
        return MakeUString(Ref("{test}" + std::string(text.begin(), text.end())));
    }
    bool UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& key, const UStringRef<UTF8>& value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        (file == cRelayPasswordFile ? m_values : m_clientValues)[std::string(key.begin(), key.end())] =
            std::string(value.begin(), value.end());
        return true;
    }
    std::string Stored(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values[key];
    }
    AutoUString<UTF8> Unobfuscate(const UStringRef<UTF8>& stored) override
    {
        const std::string text(stored.begin(), stored.end());
        return MakeUString(Ref(text.rfind("{test}", 0) == 0 ? text.substr(6) : text));
    }
    AutoUString<UTF8> RetrievePasswordFromFile(const UStringRef<UTF8>& key) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return MakeUString(Ref(m_values[std::string(key.begin(), key.end())]));
    }

private:
    ProtectedSecretsHooks* m_previous;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;        // the relay's password file
    std::map<std::string, std::string> m_clientValues;  // the local client's
};

class ClientCertUpdateTest : public ::testing::Test {
protected:
    void Start(bool authenticating)
    {
        StartOpenSSL();
        storage = root.Path() + "/storage";
        ::mkdir(storage.c_str(), 0755);
        ConfigurationString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"), U8("StoragePath"), U8(""))
            .Set(Ref(storage));
        root.Write("www/.keep", "");
        registry.Register(std::make_unique<RelayClientCertUpdatePlugIn>(authenticating, &routes, requester));
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry, true);
    }
    // From 127.0.0.2 over TLS without a client certificate unless options say otherwise.
    Reply Get(const std::string& path, const std::string& options = "")
    {
        return Curl("--interface 127.0.0.2 " + options + " '" + server->Url(path, true) + "'");
    }
    void UseParent() { SetParentRelayURL("http://127.0.0.1:" + std::to_string(parent.Port()) + "/a/b?q=1#f"); }
    std::string OneTimeFile() const { return storage + "/ManualUpdateCertificatePasswords"; }

    KivRoot root;
    RouteTable routes;
    MemorySecrets secrets;
    std::string storage;
    StubParent parent;
    NoThrottle throttle;
    NoNotifications notifications;
    UnixPlatform::Event stop;
    RelayHTTPRequester requester{throttle, 1, notifications, stop};
    HTTPPlugInRegistry registry;
    std::unique_ptr<PlugInServer> server;
};

TEST_F(ClientCertUpdateTest, OutsideAuthenticatingModeBothPathsForwardWithTheRefreshFlag)
{
    Start(false);
    UseParent();
    const struct {
        const char* request;
        int status;
        const char* upstream;
    } cases[] = {
        {"update-client-certificate?computer-id=5", 200, "GET /update-client-certificate?computer-id=5 HTTP/1.1"},
        {"manual-update-client-certificate?computer-id=5&CertificateRefreshCapable=False", 200,
         "GET /update-client-certificate?computer-id=5&CertificateRefreshCapable=1 HTTP/1.1"},
        {"update-client-certificate?computer-id=a%20%26%3D%2B&CertificateRefreshCapable=0", 200,
         "GET /update-client-certificate?computer-id=a+%26%3d%2b HTTP/1.1"},
        {"update-client-certificate?computer-id=5&CertificateRefreshCapable=false", 200,
         "GET /update-client-certificate?computer-id=5 HTTP/1.1"},
        {"update-client-certificate?computer-id=5&CertificateRefreshCapable=", 200,
         "GET /update-client-certificate?computer-id=5 HTTP/1.1"},
    };
    parent.Answer(200, "certificate");
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Reply reply = Get(c.request, "-H 'Authorization: Basic dG92ZWs6eA=='");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "certificate");
        EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "1");
        const auto requests = parent.Seen();
        ASSERT_EQ(requests.size(), ++seen);
        EXPECT_EQ(requests.back().line, c.upstream);
        EXPECT_EQ(requests.back().head.find("Authorization"), std::string::npos);
    }

    const struct {
        const char* options;
        const char* request;
        int status;
        const char* body;
    } refusals[] = {
        {"-X POST -d x=1", "update-client-certificate", 400, "\r\nError: no computer ID specified\r\n"},
        {"-X POST -d x=1", "update-client-certificate?computer-id=5", 405, "Only GETs are allowed"},
        {"", "update-client-certificate?computer-id=5&computer-id=6", 400, "\r\nError: invalid request parameters\r\n"},
        {"", "update-client-certificate?computer-id=5&CertificateRefreshCapable=1&CertificateRefreshCapable=1", 400,
         "\r\nError: invalid request parameters\r\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.request);
        const Reply reply = Get(c.request, c.options);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(parent.Seen().size(), seen);
}

TEST_F(ClientCertUpdateTest, AuthenticatingModeWantsACertificateOrTheManualPathsCredentials)
{
    Start(true);
    UseParent();
    Reply reply = Get("update-client-certificate?computer-id=5", "-u tovek:secret");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "Manual update certificate is required");
    reply = Get("manual-update-client-certificate?computer-id=5", "-u tovek:secret");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "Manual update certificate is not allowed on this relay");

    // From the relay's own machine no credentials are asked for.
    EXPECT_EQ(Curl("'" + server->Url("update-client-certificate?computer-id=5", true) + "'").status, 200);

    root.Write("storage/ManualUpdateCertificatePasswords", "one-time\nother\none-time\n");
    // The configured password, kept in the relay's password file.
    secrets.UpdatePasswordFile(cRelayPasswordFile, U8("KIVRelay_Comm_ClientCertUpdatePassword"), U8("{test}configured"));
    const size_t before = parent.Seen().size();
    const struct {
        const char* credentials;
        int status;
    } cases[] = {
        {"-u tovek:configured", 200},
        {"-u tovek:configured", 200},
        {"-u Tovek:configured", 401},
        {"-u tovek:wrong", 401},
        {"-H 'Authorization: basic dG92ZWs6Y29uZmlndXJlZA=='", 401},
        {"-H 'Authorization: Basic dG92ZWtjb25maWd1cmVk'", 401},
        {"-H 'Authorization: Basic %%%'", 401},
        {"", 401},
        {"-u tovek:one-time", 200},
        {"-u tovek:one-time", 401},
        {"-u tovek:other", 200},
    };
    size_t forwarded = before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.credentials);
        reply = Get("manual-update-client-certificate?computer-id=5", c.credentials);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(reply.body, "Invalid manual-update-client-certificate authentication");
            EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"Manual Client Certificate Update\"");
        } else {
            ++forwarded;
        }
        EXPECT_EQ(parent.Seen().size(), forwarded);
        if (!parent.Seen().empty()) {
            EXPECT_EQ(parent.Seen().back().head.find("Authorization"), std::string::npos);
        }
    }
    EXPECT_EQ(ReadText(OneTimeFile()), "");
    struct stat info;
    ASSERT_EQ(::stat(OneTimeFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // With a certificate the normal path needs nothing more, for that computer or one below it only.
    const std::string client = root.Path() + "/client-pair";
    const std::string anonymous = root.Path() + "/anonymous-pair";
    MakeClientPair(client, "5");
    MakeClientPair(anonymous, "");
    routes.hops[8] = ClientRoute(ThroughRelay, 5);
    routes.hops[9] = ClientRoute(ThroughRelay, 6);
    routes.hops[6] = ClientRoute(Direct, 6);
    const struct {
        const std::string* pair;
        const char* id;
        int status;
    } certified[] = {
        {&client, "5", 200}, {&client, "8", 200}, {&client, "9", 403}, {&client, "6", 403},
        {&client, "5x", 403}, {&client, "18446744073709551621", 403}, {&anonymous, "5", 403},
    };
    for (const auto& c : certified) {
        SCOPED_TRACE(c.id);
        const size_t seen = parent.Seen().size();
        reply = Get(std::string("update-client-certificate?computer-id=") + c.id,
                    "--cert '" + *c.pair + "/cert.pem' --key '" + *c.pair + "/key.pem'");
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "Invalid certificate");
            EXPECT_EQ(parent.Seen().size(), seen);
        }
    }
}

// Failed checks from one address are throttled; the right password from another still works.
TEST_F(ClientCertUpdateTest, FailedManualChecksAreThrottledPerAddress)
{
    Start(true);
    UseParent();
    parent.Answer(200, "certificate");
    secrets.UpdatePasswordFile(cRelayPasswordFile, U8("KIVRelay_Comm_ClientCertUpdatePassword"), U8("{test}configured"));
    for (uint32_t i = 0; i < PeerAttemptLimit::cMaxAttempts; ++i)
        EXPECT_EQ(Get("manual-update-client-certificate?computer-id=5", "-u tovek:guess" + std::to_string(i)).status,
                  401);
    Reply reply = Get("manual-update-client-certificate?computer-id=5", "-u tovek:configured");
    EXPECT_EQ(reply.status, 429);
    EXPECT_EQ(reply.Header("Retry-After"), "60");
    EXPECT_EQ(parent.Seen().size(), 0u);
    reply = Curl("--interface 127.0.0.3 -u tovek:configured '" +
                 server->Url("manual-update-client-certificate?computer-id=5", true) + "'");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(parent.Seen().size(), 1u);
}

TEST(PeerAttemptLimit, CountsAttemptsInTheWindowPerAddress)
{
    PeerAttemptLimit throttle;
    const IPAddressUnified a(127, 0, 0, 2), b(127, 0, 0, 3);
    const int64_t second = 1000000;
    for (uint32_t i = 0; i < PeerAttemptLimit::cMaxAttempts; ++i) {
        EXPECT_TRUE(throttle.Allows(a, TimeMark(i * second)));
        throttle.Record(a, TimeMark(i * second));
    }
    EXPECT_FALSE(throttle.Allows(a, TimeMark(30 * second)));
    EXPECT_TRUE(throttle.Allows(b, TimeMark(30 * second)));
    // The first attempt leaves the window exactly 60 s after it.
    EXPECT_FALSE(throttle.Allows(a, TimeMark(60 * second - 1)));
    EXPECT_TRUE(throttle.Allows(a, TimeMark(60 * second)));
    // Admit counts what it lets through (the diagnostics login posts) and not what it refuses.
    for (uint32_t i = 0; i < PeerAttemptLimit::cMaxAttempts; ++i) EXPECT_TRUE(throttle.Admit(b, TimeMark(100 * second)));
    EXPECT_FALSE(throttle.Admit(b, TimeMark(100 * second)));
    EXPECT_TRUE(throttle.Admit(b, TimeMark(160 * second)));
}

// A clear-text password typed into the relay's settings moves into its password file at its first use.
TEST_F(ClientCertUpdateTest, TypedPasswordMovesIntoThePasswordFile)
{
    Start(true);
    UseParent();
    parent.Answer(200, "certificate");
    const std::string config = root.Path() + "/var/opt/KIVRelay/kivrelay.config";
    const std::string section =
        "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_Comm_ClientCertUpdatePassword]\n";
    std::ofstream(config, std::ios::app) << "\n" << section << "value = typed\n";
    EXPECT_EQ(Get("manual-update-client-certificate?computer-id=5", "-u tovek:typed").status, 200);
    EXPECT_EQ(secrets.Stored("KIVRelay_Comm_ClientCertUpdatePassword"), "{test}typed");
    EXPECT_EQ(ReadText(config).find("value = typed"), std::string::npos);
    EXPECT_EQ(Get("manual-update-client-certificate?computer-id=5", "-u tovek:typed").status, 200);
    EXPECT_EQ(parent.Seen().size(), 2u);
}

TEST_F(ClientCertUpdateTest, NoParentOrAnUnreachableOne)
{
    Start(false);
    Reply reply = Get("update-client-certificate?computer-id=5");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "No parent relay is configured");
    SetParentRelayURL("http://127.0.0.1:1/");
    reply = Get("update-client-certificate?computer-id=5");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.rfind("Unable to forward update-client-certificate:: ", 0), 0u) << reply.body;
}

}  // namespace
