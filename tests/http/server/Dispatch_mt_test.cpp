// The request policy's answers through the server's hooks, and the requester's version they depend on.

#include <gtest/gtest.h>

#include "PolicyServer.h"
#include "ServerFixture.h"
#include "http/server/HTTPText.h"
#include "http/server/WritingHTTPConnection.h"

namespace {

// Opens a new connection for each request. An empty agent leaves the User-Agent header out
// altogether and does not send an empty one.
std::string Ask(uint16_t port, const std::string& target, const std::string& agent)
{
    Client client(port);
    client.Send("GET " + target + " HTTP/1.1\r\nHost: relay:52311\r\n" +
                (agent.empty() ? "" : "User-Agent: " + agent + "\r\n") + "\r\n");
    return client.ReadResponse();
}

TEST(DispatchTest, TLSRequiredRedirectsNewOrUnstatedClientsAndRefusesOldOnes)
{
    LoggerScope log;
    TempDir root;
    root.Write("ok.txt", "ok");
    auto server = RunningServer::With<PolicyServer>(TestConfiguration(root.Path()));
    const uint16_t port = server->Port();
    struct Case {
        const char* agent;
        const char* status;
    } cases[] = {
        {"", "HTTP/1.1 301 Moved Permanently"},
        {"Mozilla/5.0", "HTTP/1.1 301 Moved Permanently"},
        {"KIVRelay 9.5.12.68", "HTTP/1.1 403 Forbidden"},
        {"KIVRelay 10.0.7.0", "HTTP/1.1 301 Moved Permanently"},
        {"Tavrix Client (10.0.9.21)", "HTTP/1.1 301 Moved Permanently"},
        {"Tavrix Client (9.0.0.1)", "HTTP/1.1 403 Forbidden"},
    };
    for (const auto& c : cases) {
        const std::string r = Ask(port, "/tls/x?a=1", c.agent);
        EXPECT_EQ(StatusLine(r), c.status) << c.agent;
        if (std::string(c.status).find("301") != std::string::npos) {
            // The redirect repeats the host and port that Ask puts in the Host header, and keeps
            // the path and query.
            EXPECT_EQ(HeaderValue(r, "Location"), "https://relay:52311/tls/x?a=1");
        }
    }
    // The remaining answers in turn: a refusal without redirect, a body supplied by a hook, and an
    // ordinary file from the root.
    EXPECT_EQ(StatusLine(Ask(port, "/refused", "")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Body(Ask(port, "/external", "")), "hook");
    EXPECT_EQ(Body(Ask(port, "/ok.txt", "")), "ok");
    // Waits for the line because the server's thread may log after the client already has its
    // response.
    EXPECT_TRUE(log.logger.WaitFor("D: /ok.txt - 127.0.0.1"));
}

TEST(DispatchTest, StaticFilesSwitchedOffAre501)
{
    LoggerScope log;
    TempDir root;
    root.Write("ok.txt", "ok");
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    // The file exists, so the 501 comes from this switch and not from a failed lookup.
    c.ServeStaticFiles = false;
    RunningServer server(c);
    EXPECT_EQ(StatusLine(Ask(server.Port(), "/ok.txt", "")), "HTTP/1.1 501 Not Implemented");
}

TEST(RequesterVersionTest, LastTokenOfAProductUserAgentComputedOnce)
{
    HTTPRequestParameters request{ConnectedSocket()};
    request.headers.Add(U8("User-Agent"), U8("KIVRelay 9.5.12.68"));
    const WinVersion& v = request.RequestTavrixVersion();
    EXPECT_EQ(v, WinVersion(9, 5, 12, 68, 4));
    // Clearing the headers proves that the second call uses the stored result. The headers must
    // therefore be in place before the first call.
    request.headers = HTTPHeaders();
    EXPECT_EQ(request.RequestTavrixVersion(), WinVersion(9, 5, 12, 68, 4));  // stored, not read again
}

TEST(ConfigurationTest, Defaults)
{
    HTTPServerConfiguration c;
    // Set before SetDefaults to show that the call leaves this path alone.
    c.ContentTypeFilePath = FileLocation(U8("/x/ContentTypeHeaders.txt"));
    c.SetDefaults();
    EXPECT_EQ(c.PortNumber, 52311u);
    EXPECT_EQ(c.MaxConnections, 2048u);
    EXPECT_EQ(c.MaxRequestLineLength, 32768u);
    EXPECT_EQ(c.ReadTimeOut, TimeInterval(60000000));
    EXPECT_EQ(c.WriteTimeOut, TimeInterval(300000000));
    EXPECT_TRUE(c.UseKeepAlive);
    EXPECT_TRUE(c.ServeStaticFiles);
    EXPECT_TRUE(c.RequestClientCertificate);
    EXPECT_FALSE(c.HttpLogDirectoryPath);
    EXPECT_EQ(c.CipherList, "HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1");
    EXPECT_EQ(c.ContentTypeFilePath.LibPath(), "/x/ContentTypeHeaders.txt");
    // Searched for and not compared whole, because the default may begin with a root directory
    // that depends on the environment.
    EXPECT_NE(c.ServerRootPath.LibPath().find("/var/opt/KIVRelay/wwwrootkiv"), std::string::npos);
}

TEST(HttpHandlerBaseTest, HeaderValueMatchesOnlyAtALineStart)
{
    // The first "Content-Length: 5" is part of the X-Info value and must be passed over; the real
    // header starts the second line and gives 12. The value keeps the space after the colon.
    const UStringRef<UTF8> text = U8("X-Info: Content-Length: 5\r\nContent-Length: 12\r\nX-Fold: a\r\n b\r\n");
    EXPECT_EQ(HTTPText::Std(HttpHandlerBase::ExtractHeaderValue(text, U8("Content-Length"))), " 12");
    // A line that starts with a space continues the header before it, so the result holds both
    // lines and their inner break but not the final one. Here the name is passed with its colon,
    // unlike for ExtractHeaderValue.
    EXPECT_EQ(HTTPText::Std(HttpHandlerBase::ExtractHeaderLine(text, U8("X-Fold:"))), "X-Fold: a\r\n b");
    EXPECT_EQ(HTTPText::Std(HttpHandlerBase::ExtractHeaderValue(text, U8("Missing"))), "");
}

}  // namespace
