// "relay-chain-version" and the forward it shares, through a real server on 127.0.0.1 and a stub parent: the
// checks answered here (method, certificate, version), the upstream URL built from the parent URL, the
// parent's status and body passed back without its headers, and no parent or an unreachable one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "PlugInsTestSupport.h"
#include "StubParent.h"
#include "http/client/RelayHTTPRequester.h"
#include "plugins/RelayChainVersionPlugIn.h"

using namespace pluginstest;

namespace {

class RelayChainVersionTest : public ::testing::Test {
protected:
    void Start(bool authenticating = false, bool tls = false)
    {
        if (tls) StartOpenSSL();
        root.Write("www/.keep", "");
        registry.Register(std::make_unique<RelayChainVersionPlugIn>(GetKIVServiceType(), authenticating, requester));
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry, tls);
    }
    Reply Get(const std::string& query, const std::string& options = "", bool https = false)
    {
        return Curl(options + " '" + server->Url("relay-chain-version" + query, https) + "'");
    }
    std::string Parent(const std::string& rest) const { return "http://127.0.0.1:" + std::to_string(parent.Port()) + rest; }

    KivRoot root;
    CapturingLog log;
    StubParent parent;
    NoThrottle throttle;
    NoNotifications notifications;
    UnixPlatform::Event stop;
    RelayHTTPRequester requester{throttle, 1, notifications, stop};
    HTTPPlugInRegistry registry;
    std::unique_ptr<PlugInServer> server;
};

TEST_F(RelayChainVersionTest, ChecksMadeHereNeverReachTheParent)
{
    SetParentRelayURL(Parent("/"));
    Start();
    const struct {
        const char* options;
        const char* query;
        int status;
        const char* body;
    } cases[] = {
        {"-X POST -d x=1", "?Version=1", 405, ""},
        {"", "", 400, "\r\nError: no version specified\r\n"},
        {"", "?version=1", 400, "\r\nError: no version specified\r\n"},
        // The request's parameters hold no empty values: an empty "Version" is none.
        {"", "?Version=", 400, "\r\nError: no version specified\r\n"},
        {"", "?Version=65536", 400, "\r\nError: invalid version specified\r\n"},
        {"", "?Version=1.2.3.4.5", 400, "\r\nError: invalid version specified\r\n"},
        {"", "?Version=1a", 400, "\r\nError: invalid version specified\r\n"},
        {"", "?Version=1&Version=1", 400, "\r\nError: invalid version specified\r\n"},
        {"", "?Version=11", 501, ""},
        {"", "?Version=10.0.0.1", 501, ""},
        {"", "?Version=10,0,1", 501, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + c.query);
        const Reply reply = Get(c.query, c.options);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "0");
    }
    EXPECT_TRUE(parent.Seen().empty());
}

TEST_F(RelayChainVersionTest, OlderOrEqualVersionsGoUpWithTheParentURLsQuery)
{
    SetParentRelayURL(Parent("/cgi-bin/kivgather.exe/x?site=a%20b&n=1#part"));
    parent.Answer(200, "chain ok", "X-Parent-Only: yes\r\n");
    Start();
    const struct {
        const char* query;
        const char* upstream;
    } cases[] = {
        {"?Version=1.0.0.0", "GET /relay-chain-version?site=a%20b&n=1&Version=1.0.0.0 HTTP/1.1"},
        {"?Version=1", "GET /relay-chain-version?site=a%20b&n=1&Version=1 HTTP/1.1"},
        {"?Version=0.65535.9.9", "GET /relay-chain-version?site=a%20b&n=1&Version=0.65535.9.9 HTTP/1.1"},
        {"?Version=0,9", "GET /relay-chain-version?site=a%20b&n=1&Version=0,9 HTTP/1.1"},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Reply reply = Get(c.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "chain ok");
        EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "1");
        EXPECT_EQ(reply.Header("X-Parent-Only"), "");
        const auto requests = parent.Seen();
        ASSERT_EQ(requests.size(), ++seen);
        EXPECT_EQ(requests.back().line, c.upstream);
    }
}

TEST_F(RelayChainVersionTest, TheParentsAnswerOrItsAbsenceComesBack)
{
    Start();
    Reply reply = Get("?Version=1");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "No parent relay is configured");
    EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "0");

    SetParentRelayURL(Parent(""));
    parent.Answer(404, "not here", "X-Parent-Only: yes\r\n");
    reply = Get("?Version=1");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "not here");
    EXPECT_EQ(reply.Header("X-Parent-Only"), "");
    EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "0");
    ASSERT_EQ(parent.Seen().size(), 1u);
    EXPECT_EQ(parent.Seen()[0].line, "GET /relay-chain-version?Version=1 HTTP/1.1");

    // A closed port: 500 with the failure's text, the same line in "debug".
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    SetParentRelayURL("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    reply = Get("?Version=1");
    ::close(closed);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.rfind("Unable to forward relay-chain-version: ", 0), 0u) << reply.body;
    EXPECT_GT(reply.body.size(), std::string("Unable to forward relay-chain-version: ").size());
    EXPECT_TRUE(log.WaitFor("debug", reply.body));
}

TEST_F(RelayChainVersionTest, AuthenticatingModeChecksTheCertificateBeforeTheParameters)
{
    SetParentRelayURL(Parent("/"));
    Start(true, true);
    Reply reply = Get("", "", true);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "Invalid certificate");
    EXPECT_EQ(Get("?Version=1", "-X POST -d x=1", true).status, 405);

    const std::string client = root.Path() + "/client-pair";
    ASSERT_EQ(std::system(("mkdir -p '" + client + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                           "-subj '/CN=KIV Test Client' -keyout '" + client + "/key.pem' -out '" + client +
                           "/cert.pem' 2>/dev/null").c_str()),
              0);
    reply = Get("?Version=1", "--cert '" + client + "/cert.pem' --key '" + client + "/key.pem'", true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(parent.Seen().size(), 1u);
    EXPECT_FALSE(registry.Lookup(URLPath(U8("/relay-chain-version")))->RequireValidClientCertificate());
}

}  // namespace
