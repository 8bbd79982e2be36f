// "OpenPersistentConnection" on loopback servers, plain and TLS. The TLS server stands in for the relay's
// request policy: it marks a connection's certificate valid when the request says so.
#include <string>
#include <vector>

#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/ServerFixture.h"
#include "notify/PersistentConnectionPlugIn.h"
#include "http/server/TLSTestFixture.h"
#include "NotifyTestSupport.h"
#include "TLSTestClient.h"

using namespace notifytest;

namespace {

// Runs the plug-in on a plain HTTP server. The plug-in's first callback notes each ID it is given
// in opened, so an empty opened shows that a request was turned away before that point.
class PersistentConnectionPlugInTest : public NotifyTest {
protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        registry.Register(new PersistentConnectionPlugIn(
            [this](const URL&, uint64_t id) { opened.push_back(id); },
            [] { return URL(U8("https://parent.example.test:52311")); }));
        server = std::make_unique<RunningServer>(TestConfiguration(root.Path()), registry);
    }
    void TearDown() override
    {
        // The plug-in's callback writes to this fixture, so the server has to stop before the
        // fixture's state and KIV_ROOT go away.
        server.reset();
        NotifyTest::TearDown();
    }
    std::string Request(const std::string& method)
    {
        Client client(server->Port());
        client.Send(method + " /OpenPersistentConnection?computer-id=12 HTTP/1.1\r\nHost: relay:52311\r\n\r\n");
        return client.ReadResponse(30000);
    }

    TempDir root;
    HTTPPlugInRegistry registry;
    std::unique_ptr<RunningServer> server;
    std::vector<uint64_t> opened;
};

TEST_F(PersistentConnectionPlugInTest, RefusesPostsAndRedirectsPlainRequests)
{
    const std::string post = Request("POST");
    // Comparing with position 0 demands the status line at the very start; finding it somewhere
    // later would not do.
    EXPECT_EQ(0u, post.find("HTTP/1.1 405")) << post;
    const std::string get = Request("GET");
    EXPECT_EQ(0u, get.find("HTTP/1.1 301")) << get;
    EXPECT_NE(std::string::npos, get.find("https://")) << get;
    EXPECT_TRUE(opened.empty());
}

class MarkingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    RequestAllowedErrorCode AllowRequest(const HTTPRequestPtr& request, HTTPPlugIn*) override
    {
        // The test below gets 403 with mark 2 and passes the certificate check with mark 1. The
        // request itself is let through either way, so a refusal comes from the plug-in.
        request->connection.SetCertificateMark(request->headers.Has(U8("x-test-valid-certificate")) ? 1 : 2);
        return Allowed;
    }
};

class PersistentConnectionPlugInTLSTest : public PersistentConnectionPlugInTest {
protected:
    void SetUp() override
    {
        PersistentConnectionPlugInTest::SetUp();
        tlstest::StartOpenSSL();
        const tlstest::Credentials credentials = tlstest::MakeCredentials(root.Path(), "KIV Test Relay");
        HTTPServerConfiguration configuration = TestConfiguration(root.Path());
        configuration.UseSSLFlag = true;
        configuration.SSLCertificateFilePath = FileLocation(credentials.certificate.c_str());
        configuration.SSLPrivateKeyFilePath = FileLocation(credentials.key.c_str());
        // The base has already started a plain server. It is stopped here and replaced by an empty
        // runner with the TLS configuration, in which MarkingServer is launched on the same
        // plug-in registry.
        server.reset();
        server = RunningServer::Empty(configuration);
        server->Launch(std::make_unique<MarkingServer>(server->configuration, registry, server->stopEvent,
                                                       &server->Sockets()));
    }
    std::string TLSRequest(const std::string& query, bool valid)
    {
        TLSTestClient client("127.0.0.2", server->Port());
        // EXPECT rather than ASSERT, because the fatal gtest macros only compile in functions that
        // return void.
        EXPECT_TRUE(client.Connected());
        client.Write("GET /OpenPersistentConnection" + query + " HTTP/1.1\r\nHost: relay\r\n" +
                     (valid ? "x-test-valid-certificate: 1\r\n" : "") + "\r\n");
        const std::string head = client.ReadHead();
        return head + client.Read(ContentLength(head));
    }
    // The offset 16 is the length of the searched text, and stoul stops at the CR:
    // "Content-Length: 19" gives 19. A head without the field gives 0, so no body is waited for.
    static size_t ContentLength(const std::string& head)
    {
        const size_t at = head.find("Content-Length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    }
};

TEST_F(PersistentConnectionPlugInTLSTest, ChecksTheCertificateAndTheComputerID)
{
    // Each refusal has a single cause: here the ID is good and the certificate isn't, next it is
    // the other way round.
    const std::string invalid = TLSRequest("?computer-id=12", false);
    EXPECT_EQ(0u, invalid.find("HTTP/1.1 403")) << invalid;
    EXPECT_NE(std::string::npos, invalid.find("\r\n\r\nInvalid certificate")) << invalid;
    const std::string missing = TLSRequest("", true);
    EXPECT_EQ(0u, missing.find("HTTP/1.1 400")) << missing;
    // The first two line ends close the head; the third already belongs to the body.
    EXPECT_NE(std::string::npos, missing.find("\r\n\r\n\r\nError: no computer ID specified\r\n")) << missing;
    EXPECT_TRUE(opened.empty());
    const struct {
        const char* query;
        // An ID that isn't a number is accepted and reported as 0, while a missing one is refused
        // above.
        uint64_t id;
    } cases[] = {{"?computer-id=12", 12}, {"?computer-id=abc", 0}};
    for (const auto& c : cases) {
        const std::string ok = TLSRequest(c.query, true);
        EXPECT_EQ(0u, ok.find("HTTP/1.1 200")) << ok;
        // opened grows from case to case, so back() is the newest entry; it must not be called on
        // an empty vector.
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(c.id, opened.back());
    }
}

}  // namespace
