// The request target, field values and "Host" checked as the head is read, on a real server on loopback:
// control bytes in the target or a value, a "Host" that is not host[:port] and a second "Host" are answered 400
// (and the connection closed); the https redirect carries only a checked authority.

#include <gtest/gtest.h>

#include <string>

#include "../ServerFixture.h"
#include "http/server/HTTPText.h"

namespace {

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

class RedirectingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    RequestAllowedErrorCode AllowRequest(const HTTPRequestPtr& request, HTTPPlugIn*) override
    {
        const std::string path = HTTPText::Std(request->url.UTextWithFragment());
        return path.rfind("/tls", 0) == 0 ? TLSRequired : Allowed;
    }
};

class HeadFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.Write("a.txt", "A");
        server = RunningServer::Empty(TestConfiguration(root.Path()));
        server->Launch(std::make_unique<RedirectingServer>(server->configuration, HTTPPlugInDispatch::None(),
                                                           server->stopEvent, &server->Sockets()));
    }
    // The answer to a head of the request line and the given field lines.
    std::string Ask(const std::string& target, const std::string& fields)
    {
        Client client(server->Port());
        client.Send("GET " + target + " HTTP/1.1\r\n" + fields + "\r\n");
        std::string r = client.ReadResponse(30000);
        if (StatusLine(r) == "HTTP/1.1 400 Bad Request") {
            EXPECT_EQ(HeaderValue(r, "Connection"), "close") << fields;
            EXPECT_TRUE(client.ClosedWithin(30000)) << fields;
        }
        return r;
    }

    LoggerScope logs;
    TempDir root;
    std::unique_ptr<RunningServer> server;
};

TEST_F(HeadFieldTest, ControlBytesInAFieldValueAre400AndTabIsAllowed)
{
    const std::string refused[] = {
        Bytes("Host: h\r\nX-Id: 12\0" "34\r\n"),
        "Host: h\r\nX-Id: a\x01z\r\n",
        "Host: h\r\nX-Id: a\x1bz\r\n",
        "Host: h\r\nX-Id: a\x7fz\r\n",
        "Host: h\r\nX-Id: a\x0bz\r\n",
        "Host: h\r\nX-Id: \x0c\r\n",
        "Host: h\r\nX-Id: one\r\n \x01two\r\n",  // in a continuation line
        Bytes("Host: h\0.example\r\n"),
    };
    for (const std::string& fields : refused)
        EXPECT_EQ(StatusLine(Ask("/a.txt", fields)), "HTTP/1.1 400 Bad Request") << fields;
    for (const char* fields : {"Host: h\r\nX-Id: a\tz\r\n", "Host: h\r\nX-Id: caf\xc3\xa9\r\n",
                               "Host: h\r\nX-Id: one\r\n\ttwo\r\n", "Host: h\r\nX-Id:\r\n"})
        EXPECT_EQ(Body(Ask("/a.txt", fields)), "A") << fields;
}

TEST_F(HeadFieldTest, ControlBytesInTheTargetAre400)
{
    const std::string refused[] = {"/a\x01.txt", "/a.txt?x=\x1b", "/a\x7f.txt", "/a.txt\t", Bytes("/a.txt\0")};
    for (const std::string& target : refused)
        EXPECT_EQ(StatusLine(Ask(target, "Host: h\r\n")), "HTTP/1.1 400 Bad Request") << target;
    for (const char* target : {"/a.txt", "/a.txt?x=%01", "/a%2etxt"})
        EXPECT_EQ(Body(Ask(target, "Host: h\r\n")), "A") << target;
}

TEST_F(HeadFieldTest, AHostThatIsNotHostAndPortIsRefused)
{
    for (const char* host : {"evil.example\"><b>x", "a b", "a\tb", "user@relay", "user:pw@relay:52311",
                             "relay:", "relay:99999", "relay:8a", "relay:-1", "relay:52311:1", "[::1", "[::1]x",
                             "[zz::]:80", "[v1.x]", "::1", "relay/x", "relay?x", "relay#x", "%72elay", "re<lay",
                             "relay,other", "r'elay", "(relay)", "relay;x"})
        EXPECT_EQ(StatusLine(Ask("/a.txt", std::string("Host: ") + host + "\r\n")), "HTTP/1.1 400 Bad Request")
            << host;
    for (const char* host : {"relay", "relay.example.", "relay-1.example:52311", "127.0.0.1", "127.0.0.1:0",
                             "[::1]", "[2001:db8::1]:65535", "RELAY_x~y", ""})
        EXPECT_EQ(Body(Ask("/a.txt", std::string("Host: ") + host + "\r\n")), "A") << host;
    // Blanks around the value are not part of it.
    EXPECT_EQ(Body(Ask("/a.txt", "Host: \t relay:1 \t\r\n")), "A");
}

TEST_F(HeadFieldTest, ASecondHostIsRefusedEvenWhenItRepeatsTheFirst)
{
    for (const char* fields : {"Host: a\r\nHost: b\r\n", "Host: a\r\nHost: a\r\n", "Host: a\r\nhOST: a\r\n",
                               "Host: a\r\nX: y\r\nHost:\r\n"})
        EXPECT_EQ(StatusLine(Ask("/a.txt", fields)), "HTTP/1.1 400 Bad Request") << fields;
}

TEST_F(HeadFieldTest, TheHttpsRedirectCarriesOnlyACheckedAuthority)
{
    const struct {
        const char* host;
        const char* location;
    } redirected[] = {
        {"relay.example:52311", "https://relay.example:52311/tls/x?a=1"},
        {"127.0.0.1", "https://127.0.0.1/tls/x?a=1"},
        {"[::1]:8080", "https://[::1]:8080/tls/x?a=1"},
    };
    for (const auto& c : redirected) {
        const std::string r = Ask("/tls/x?a=1", std::string("Host: ") + c.host + "\r\n");
        EXPECT_EQ(StatusLine(r), "HTTP/1.1 301 Moved Permanently") << c.host;
        EXPECT_EQ(HeaderValue(r, "Location"), c.location) << c.host;
    }
    // What is not an authority is neither redirected to nor shown back.
    const std::string reflected = Ask("/tls/x", "Host: evil.example\"><b>x\r\n");
    EXPECT_EQ(StatusLine(reflected), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reflected.find("evil"), std::string::npos) << reflected;
    EXPECT_EQ(StatusLine(Ask("/tls/x", "Host: good.example@evil.example\r\n")), "HTTP/1.1 400 Bad Request");
    // Without an authority there is nowhere to send the client.
    for (const char* fields : {"X-Id: 1\r\n", "Host:\r\n"}) {
        const std::string r = Ask("/tls/x", fields);
        EXPECT_EQ(StatusLine(r), "HTTP/1.1 400 Bad Request") << fields;
        EXPECT_EQ(HeaderValue(r, "Location"), "") << fields;
    }
}

}  // namespace
