// "DeleteExpiredDevices": the header set that goes to the parent, and the plug-in through a real server on
// 127.0.0.1 (plain and TLS on one port): POST only, the redirect to https, the certificate check, no parent,
// a parent reached over https whatever its configured scheme, and the body cap.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "PlugInsTestSupport.h"
#include "StubParent.h"
#include "core/IPAddressText.h"
#include "http/client/RelayHTTPRequester.h"
#include "plugins/DeleteExpiredDevicesPlugin.h"

using namespace pluginstest;

namespace {

// Checks how a device-deletion request is passed up to the parent relay, first as a plain header
// transformation, then end to end. The header test calls DeviceDeletionHeaders directly and needs
// no server. The other tests share a fixture that registers the plug-in, builds a server on that
// registry and sends requests with curl through Post. A test makes the parent reachable by calling
// SetParentRelayURL, then reads StubParent to see what arrived.
std::string Std(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(p, p + text.size());
}

TEST(DeviceDeletionHeaders, DropsConnectionAndCredentialFieldsAndAppendsTheSender)
{
    HTTPHeaders child;
    // X-Hop goes because the Connection value names it, not because of its own name.
    for (const auto& field : std::vector<std::pair<std::string, std::string>>{
             {"Host", "relay.example.test"}, {"Content-Length", "4"}, {"Connection", "keep-alive, X-Hop"},
             {"Keep-Alive", "timeout=5"}, {"X-Hop", "1"}, {"Authorization", "Basic dTpw"}, {"Cookie", "s=1"},
             {"Proxy-Authorization", "x"}, {"Upgrade", "h2c"}, {"TE", "trailers"}, {"Content-Type", "application/json"},
             {"x-tavrix-itclient", "10.0.7.1"}})
        child.Add(Ref(field.first), Ref(field.second));
    const IPAddressUnified sender = TryUTextToIPAddress(U8("127.0.0.2"));
    HTTPHeaders sent = DeviceDeletionHeaders(child, sender);
    std::string all;
    for (auto field = sent.begin(); field != sent.end(); ++field) all += Std(field.Name()) + ": " + Std(field.Value()) + "\n";
    // The exact comparison fixes order as well as content: of the twelve fields put in, two
    // survive, with the sender's address between them.
    EXPECT_EQ(all, "Content-Type: application/json\nX-Forwarded-For: 127.0.0.2\nx-tavrix-itclient: 10.0.7.1\n");

    child.Add(U8("X-Forwarded-For"), U8("10.1.2.3"));
    EXPECT_EQ(Std(DeviceDeletionHeaders(child, sender).ValueOrEmpty(U8("X-Forwarded-For"))), "10.1.2.3, 127.0.0.2");
    EXPECT_EQ(Std(DeviceDeletionHeaders(HTTPHeaders(), TryUTextToIPAddress(U8("::1"))).ValueOrEmpty(U8("X-Forwarded-For"))),
              "::1");
}

class DeleteExpiredDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        root.Write("www/.keep", "");
        registry.Register(std::make_unique<RelayDeleteExpiredDevicesPlugin>(requester));
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry, true);
        client = root.Path() + "/client-pair";
        // -nodes leaves the key unencrypted, so curl loads it without a passphrase. A fatal
        // failure in SetUp keeps the test body from running without the pair.
        ASSERT_EQ(std::system(("mkdir -p '" + client + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                               "-subj '/CN=KIV Test Client' -keyout '" + client + "/key.pem' -out '" + client +
                               "/cert.pem' 2>/dev/null").c_str()),
                  0);
    }
    // The method comes from options: -d and --data-binary make curl send a POST, -X GET a GET.
    Reply Post(const std::string& options, bool https = true, bool certificate = true)
    {
        const std::string pair = certificate ? "--cert '" + client + "/cert.pem' --key '" + client + "/key.pem' " : "";
        return Curl(pair + options + " '" + server->Url("DeleteExpiredDevices", https) + "'");
    }

    KivRoot root;
    CapturingLog log;
    StubParent parent;
    NoThrottle throttle;
    NoNotifications notifications;
    UnixPlatform::Event stop;
    // Built from the three members above it, and used in turn by the plug-in in registry. Members
    // are destroyed in reverse order, so the server goes before all of these.
    RelayHTTPRequester requester{throttle, 1, notifications, stop};
    HTTPPlugInRegistry registry;
    std::unique_ptr<PlugInServer> server;
    std::string client;
};

TEST_F(DeleteExpiredDevicesTest, TheRelaysOwnAnswers)
{
    Reply reply = Post("-X GET");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "Only POSTs are allowed");
    EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "0");

    // Sent without a certificate yet answered 301, so the redirect comes before the certificate
    // check; the 403 below, with no parent set, puts that check before the parent's.
    reply = Post("-d devices=1", false, false);
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.Header("Location"), "https://127.0.0.1:" + std::to_string(server->Port()) + "/DeleteExpiredDevices");
    EXPECT_TRUE(log.WaitFor("debug", "DeleteExpiredDevicesPlugin: Redirect to HTTPS"));

    reply = Post("-d devices=1", true, false);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "Invalid certificate");
    EXPECT_TRUE(log.WaitFor("debug", "DeleteExpiredDevicesPlugin: Invalid certificate error"));

    reply = Post("-d devices=1");
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "DeleteExpiredDevices: No parent relay is configured");
    EXPECT_TRUE(parent.Seen().empty());
    EXPECT_TRUE(registry.Lookup(URLPath(U8("/DeleteExpiredDevices")))->AcceptOnlyHttpsConnections());
}

TEST_F(DeleteExpiredDevicesTest, TheParentIsAskedOverHttpsWhateverItsScheme)
{
    SetParentRelayURL("http://127.0.0.1:" + std::to_string(parent.Port()) + "/cgi-bin/x?q=1#f");
    const Reply reply = Post("-d devices=1");
    EXPECT_EQ(reply.status, 500);
    // Only the prefix is compared, since rfind from position 0 can match nowhere else; the rest of
    // the message is left open.
    EXPECT_EQ(reply.body.rfind("DeleteExpiredDevices: Unable to forward delete device request: ", 0), 0u) << reply.body;
    EXPECT_TRUE(log.WaitFor("debug", reply.body));
    ASSERT_FALSE(parent.Seen().empty());
    EXPECT_EQ(parent.Seen().front().line, "TLS");
}

TEST_F(DeleteExpiredDevicesTest, ABodyPastTheCapIsRefusedUnsent)
{
    SetParentRelayURL("http://127.0.0.1:" + std::to_string(parent.Port()) + "/");
    const std::string big = root.Path() + "/big.bin";
    // The temporary stream is flushed and closed at the end of this statement, before curl reads
    // the file. One byte past the cap is the smallest body that must be refused.
    std::ofstream(big, std::ios::binary) << std::string(RelayDeleteExpiredDevicesPlugin::cMaximumBodySize + 1, 'd');
    const Reply reply = Post("--data-binary @'" + big + "'");
    EXPECT_EQ(reply.status, 413);
    EXPECT_TRUE(parent.Seen().empty());
}

}  // namespace
