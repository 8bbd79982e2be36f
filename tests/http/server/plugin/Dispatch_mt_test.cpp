// The request policy's answers through the server's hooks, and the requester's version they depend on.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../PolicyServer.h"
#include "../ServerFixture.h"
#include "formats/URLInfo.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/PlugInAnswers.h"
#include "http/server/plugin/HttpHandlerBase.h"

namespace {

// A plug-in that answers with the files below its path, as the plug-ins that serve files do.
class FileServingPlugIn : public HTTPPlugIn {
public:
    // Run stays empty because the answer is given from ProcessRequest, through the PlugInAnswers
    // the caller passes in.
    FileServingPlugIn() : HTTPPlugIn(U8("files"), ServerThread) {}
    void Run(std::unique_ptr<HTTPPlugInInterface>) override {}
    void ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers, const std::atomic<bool>&,
                        const HTTPServerConfiguration&, ThreadGroup&) override
    {
        answers.ServeFile(request, URLInfo(request->url).Path(), IANANamedTextEncoding(ConstData("utf-8")));
    }
};

// Makes one connection for one request. An empty agent leaves the User-Agent line out altogether,
// which is how the cases below present a client that states no version. The Host value is fixed,
// as the redirect's Location is expected to repeat it, port included.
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
        // Only a redirect has a Location to check. It must keep the path and the query as they
        // were asked, with just the scheme changed.
        if (std::string(c.status).find("301") != std::string::npos) {
            EXPECT_EQ(HeaderValue(r, "Location"), "https://relay:52311/tls/x?a=1");
        }
    }
    EXPECT_EQ(StatusLine(Ask(port, "/refused", "")), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Body(Ask(port, "/external", "")), "hook");
    EXPECT_EQ(Body(Ask(port, "/ok.txt", "")), "ok");
    // Waited for, since the client may have its answer before the server has written the line.
    EXPECT_TRUE(log.logger.WaitFor("D: /ok.txt - 127.0.0.1"));
}

TEST(DispatchTest, StaticFilesSwitchedOffAre501)
{
    LoggerScope log;
    TempDir root;
    root.Write("ok.txt", "ok");
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.ServeStaticFiles = false;
    RunningServer server(c);
    // The file exists, so the 501 comes from the setting and not from a failed lookup.
    EXPECT_EQ(StatusLine(Ask(server.Port(), "/ok.txt", "")), "HTTP/1.1 501 Not Implemented");
}

// The dispatch's own file road and a plug-in's pass the same preamble: the setting, the method, and a body,
// which is not read, so that its bytes end the connection instead of being taken for the next request.
TEST(DispatchTest, TheDispatchAndAFileServingPlugInShareTheStaticPreamble)
{
    LoggerScope log;
    TempDir root;
    root.Write("ok.txt", "ok");
    ASSERT_EQ(0, ::mkdir((root.Path() + "/files").c_str(), 0755));
    root.Write("files/ok.txt", "ok");
    for (const bool served : {true, false}) {
        HTTPServerConfiguration c = TestConfiguration(root.Path());
        c.ServeStaticFiles = served;
        // Declared ahead of the server, so it is destroyed after it: the plug-in's registry
        // outlives the server that was given it.
        HTTPPlugInRegistry registry;
        registry.Register(new FileServingPlugIn);
        RunningServer server(c, registry);
        // The first target is answered by the dispatch itself, the second lies below the path of
        // the plug-in named "files". Both must give the same results.
        for (const std::string target : {"/ok.txt", "/files/ok.txt"}) {
            SCOPED_TRACE(target + (served ? " served" : " not served"));
            const std::string get = "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
            if (!served) {
                Client client(server.Port());
                client.Send(get);
                EXPECT_EQ(StatusLine(client.ReadResponse()), "HTTP/1.1 501 Not Implemented");
                continue;
            }
            {
                Client client(server.Port());
                client.Send(get);
                EXPECT_EQ(Body(client.ReadResponse()), "ok");
                // Sent on the connection that just carried the GET, so an answer here also shows
                // that a served file keeps the connection. The length of 0 leaves the method as
                // the only reason to refuse.
                client.Send("POST " + target + " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
                EXPECT_EQ(StatusLine(client.ReadResponse()), "HTTP/1.1 405 Method Not Allowed");
            }
            // The body's bytes spell a request: answered, it would be a second answer.
            Client client(server.Port());
            // For /ok.txt the inner request is 33 bytes long, so the outer one states
            // Content-Length: 33 and carries those bytes as its body.
            client.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(get.size()) +
                        "\r\n\r\n" + get);
            const std::string all = client.ReadAll();
            EXPECT_EQ(StatusLine(all), "HTTP/1.1 200 OK");
            EXPECT_EQ(HeaderValue(all, "Connection"), "close");
            // The search starts at 1 to pass over the status line at 0; a further match would be a
            // second answer.
            EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << all;
        }
    }
}

// The version is worked out at the first call and kept, so the headers must be in place before
// anyone asks for it.
TEST(RequesterVersionTest, LastTokenOfAProductUserAgentComputedOnce)
{
    HTTPRequestParameters request{ConnectedSocket()};
    request.headers.Add(U8("User-Agent"), U8("KIVRelay 9.5.12.68"));
    const WinVersion& v = request.RequestTavrixVersion();
    EXPECT_EQ(v, WinVersion(9, 5, 12, 68, 4));
    request.headers = HTTPHeaders();
    EXPECT_EQ(request.RequestTavrixVersion(), WinVersion(9, 5, 12, 68, 4));  // stored, not read again
}

TEST(ConfigurationTest, Defaults)
{
    HTTPServerConfiguration c;
    // Set before SetDefaults and checked after it: a path already given must not be replaced.
    c.ContentTypeFilePath = FileLocation(U8("/x/ContentTypeHeaders.txt"));
    c.SetDefaults();
    EXPECT_EQ(c.PortNumber, 52311u);
    EXPECT_EQ(c.MaxConnections, 2048u);
    EXPECT_EQ(c.MaxRequestLineLength, 32768u);
    // Intervals count microseconds: 60000000 is 60 seconds, and the 300000000 below is five
    // minutes.
    EXPECT_EQ(c.ReadTimeOut, TimeInterval(60000000));
    EXPECT_EQ(c.WriteTimeOut, TimeInterval(300000000));
    EXPECT_TRUE(c.UseKeepAlive);
    EXPECT_TRUE(c.ServeStaticFiles);
    EXPECT_TRUE(c.RequestClientCertificate);
    EXPECT_FALSE(c.HttpLogDirectoryPath);
    EXPECT_EQ(c.CipherList, "HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1");
    EXPECT_EQ(c.ContentTypeFilePath.LibPath(), "/x/ContentTypeHeaders.txt");
    EXPECT_NE(c.ServerRootPath.LibPath().find("/var/opt/KIVRelay/wwwrootkiv"), std::string::npos);
}

TEST(HttpHandlerBaseTest, HeaderValueMatchesOnlyAtALineStart)
{
    // The first line holds "Content-Length: 5" inside another header's value. A plain search would
    // stop there and give 5 instead of 12.
    const UStringRef<UTF8> text = U8("X-Info: Content-Length: 5\r\nContent-Length: 12\r\nX-Fold: a\r\n b\r\n");
    // The value begins right after the colon, so its leading space is kept and callers must allow
    // for it.
    EXPECT_EQ(HTTPText::Std(HttpHandlerBase::ExtractHeaderValue(text, U8("Content-Length"))), " 12");
    // Here the name is passed with its colon. The folded continuation belongs to the line, while
    // the line end after it is left off.
    EXPECT_EQ(HTTPText::Std(HttpHandlerBase::ExtractHeaderLine(text, U8("X-Fold:"))), "X-Fold: a\r\n b");
    EXPECT_EQ(HTTPText::Std(HttpHandlerBase::ExtractHeaderValue(text, U8("Missing"))), "");
}

}  // namespace
