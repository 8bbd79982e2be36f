#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "http/client/HTTPRequester.h"
#include "http/client/ScriptedServer.h"
#include "http/client/TransferStop.h"
#include "http/server/HTTPText.h"
#include "logging/RequirementFailure.h"
#include "platform/Event.h"
#include "platform/ThreadInterruptor.h"
#include "settings/ConfigurationNumber.h"

using clienttest::Connection;
using clienttest::Request;
using clienttest::Response;
using clienttest::ScriptedServer;

namespace {

std::string Str(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }

std::string RandomBytes(size_t n)
{
    std::mt19937 generator(7);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

struct Result {
    HTTP::StatusCode status = 0;
    std::string headers;
    std::string body;
};

Result Send(HTTPRequestSender& sender, const HTTPMethod& method, const std::string& url, const std::string& body = "",
            const HTTPHeaders& headers = HTTPHeaders(), const HTTPRequestOptions* options = nullptr)
{
    HTTPRequestReceiver& request = sender.StartRequest();
    request.Start(method, URL(HTTPText::Ref(url)));
    PutAllFields(request, headers);
    ConstDataReader reader(HTTPText::Bytes(body));
    ReadReader(reader, request.StartBody(body.size()));
    request.ReceiveEnd();
    static_cast<void>(options);
    Result result;
    result.status = sender.ReadResponse().StatusCode();
    result.headers = Str(sender.ReadResponse().Headers());
    result.body = ReadReader(sender.ReadResponse().Body());
    return result;
}

// A plain libcurl handle given the whole URL, the sender's reference.
CURL* WholeURLEasy(const std::string& url, const std::string& proxy, bool followRedirects)
{
    CURL* easy = ::curl_easy_init();
    if (easy == nullptr) return nullptr;
    ::curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    ::curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    ::curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    ::curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    return easy;
}

class SenderTest : public ::testing::Test {
protected:
    clienttest::TemporaryRoot root;
};

TEST_F(SenderTest, PostIsResentWholeAfterRedirectAndProxyChallenge)
{
    const std::string body = RandomBytes(200000);
    ScriptedServer server([](const Request& request, Connection& connection) {
        if (request.target == "/first") {
            connection.Write(Response(307, "Temporary Redirect", "", "Location: /second\r\n"));
        } else {
            // A server that will close because the client asked it to says so, as a proxy does.
            const std::string closing = request.Field("Connection") == "close" ? "Connection: close\r\n" : "";
            if (request.target.find("/proxied") != std::string::npos && !request.HasField("Proxy-Authorization"))
                connection.Write(Response(407, "Proxy Authentication Required", "",
                                          "Proxy-Authenticate: Basic realm=\"kiv\"\r\n" + closing));
            else
                connection.Write(Response(200, "OK", "got " + std::to_string(request.body.size()), closing));
        }
    });
    HTTPRequestOptions options;
    HTTPRequestSender sender(options);
    const Result redirected = Send(sender, HTTPMethod::POST, server.URL("/first"), body);
    EXPECT_EQ(redirected.status, 200u);
    EXPECT_EQ(redirected.body, "got 200000");

    options.proxy = ProxyString(U8("us er"), U8("p@ss"), HTTPText::Ref("127.0.0.1:" + std::to_string(server.Port())));
    const Result proxied = Send(sender, HTTPMethod::POST, "http://origin.example.test/proxied", body);
    EXPECT_EQ(proxied.status, 200u);

    const std::vector<Request> seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const Request& request : seen) EXPECT_EQ(request.body, body) << request.target;
    EXPECT_EQ(seen[1].target, "/second");
    EXPECT_EQ(seen[2].target, "http://origin.example.test/proxied");
    EXPECT_EQ(seen[3].Field("Proxy-Authorization"), "Basic dXMgZXI6cEBzcw==");
    // Without reuse, a proxied request asks the proxy to close.
    EXPECT_EQ(seen[3].Field("Connection"), "close");
    EXPECT_EQ(seen[0].Field("Connection"), "");
}

TEST_F(SenderTest, BodyBeyondTheRewindBufferCannotBeResent)
{
    ConfigurationNumber(cConfigurationClient, U8("HTTPRequestSender"), U8("PostBuffer"), U8("Bytes"), 1048576).Set(1000);
    ScriptedServer server([](const Request& request, Connection& connection) {
        if (request.target == "/first")
            connection.Write(Response(307, "Temporary Redirect", "", "Location: /second\r\n"));
        else
            connection.Write(Response(200, "OK", ""));
    });
    HTTPRequestOptions options;
    HTTPRequestSender sender(options);
    // Up to the buffer's size minus one byte the body can still be sent again.
    EXPECT_EQ(Send(sender, HTTPMethod::POST, server.URL("/first"), std::string(999, 'a')).status, 200u);
    try {
        Send(sender, HTTPMethod::POST, server.URL("/first"), std::string(1000, 'b'));
        FAIL() << "resent";
    } catch (const curl::Error& error) {
        EXPECT_EQ(error.Code(), 65);
        EXPECT_EQ(Str(error.uwhat()).rfind("HTTP Error 65: Send failed since rewinding of the data stream failed", 0), 0u)
            << Str(error.uwhat());
    }
}

TEST_F(SenderTest, StallAfterTheHeadTimesOutAndStopEndsAsStopRequest)
{
    // The server holds the stalled answer for two minutes or until the client hangs up: an end by the server
    // would be a different error, and the bound on the time only stops a client that never gives up.
    ScriptedServer server([](const Request&, Connection& connection) {
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        connection.ReadUntilClosed(120000);
        connection.close = true;
    });
    HTTPRequestOptions options;
    options.inactivityTimeout = TimeInterval::Second();
    {
        HTTPRequestSender sender(options);
        const auto start = std::chrono::steady_clock::now();
        try {
            Send(sender, HTTPMethod::GET, server.URL("/stall"));
            FAIL() << "no time-out";
        } catch (const curl::Error& error) {
            EXPECT_EQ(Str(error.uwhat()), "HTTP Error 28: Timeout was reached");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    }

    UnixPlatform::Event stop;
    EventInterruptor interruptor(stop);
    options.inactivityTimeout = HTTPRequestOptions::NoTimeout;
    options.interruptor = &interruptor;
    HTTPRequestSender sender(options);
    std::thread stopper([&] {
        server.WaitForRequests(2);
        UnixPlatform::SetEvent(stop);
    });
    EXPECT_THROW(Send(sender, HTTPMethod::GET, server.URL("/stall")), StopRequest);
    stopper.join();
}

// The process's stop cuts a transfer that has no stop of its own and waits on a server that took the request and
// answers nothing for five minutes; from then on every event and thread interruptor reports the stop, until it
// is allowed again.
TEST_F(SenderTest, TheProcessStopCutsAStalledTransferAndReachesEveryInterruptor)
{
    ScriptedServer server([](const Request&, Connection& connection) {
        connection.ReadUntilClosed(300000);
        connection.close = true;
    });
    HTTPRequestOptions options;
    options.inactivityTimeout = HTTPRequestOptions::NoTimeout;
    HTTPRequestSender sender(options);
    std::chrono::steady_clock::time_point cutAt;
    int woken = -1;
    std::thread stopper([&] {
        server.WaitForRequests(1);
        // Long enough for the sender to be in its wait for an answer, with nothing for libcurl to time.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cutAt = std::chrono::steady_clock::now();
        woken = TransferStop::CutAll();
    });
    EXPECT_THROW(Send(sender, HTTPMethod::GET, server.URL("/silent")), StopRequest);
    stopper.join();
    EXPECT_EQ(woken, 1) << "transfers the cut found waiting on their peers";
    // The cut wakes that wait: the transfer ends in well under the 10 s the sender waits at most between looks at
    // its stop (a stop seen only there takes up to that long), let alone the server's silence.
    const auto afterCut =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cutAt).count();
    EXPECT_LT(afterCut, 5000) << "ms from the cut to the transfer's end";

    UnixPlatform::Event unset;
    const EventInterruptor onEvent(unset);
    ThreadInterruptor onFlag;
    EXPECT_THROW(onEvent.ThrowOnStopRequest(), StopRequest);
    EXPECT_THROW(onFlag.ThrowOnStopRequest(), StopRequest);
    TransferStop::Allow();
    EXPECT_NO_THROW(onEvent.ThrowOnStopRequest());
    EXPECT_NO_THROW(onFlag.ThrowOnStopRequest());
    ScriptedServer answering([](const Request&, Connection& connection) { connection.Write(Response(200, "OK", "x")); });
    EXPECT_EQ(Send(sender, HTTPMethod::GET, answering.URL("/after")).body, "x");
}

TEST_F(SenderTest, InterimAnswerAndDecodedBody)
{
    std::string compressed(1024, '\0');
    const std::string plain(5000, 'z');
    {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = reinterpret_cast<Bytef*>(&compressed[0]);
        z.avail_out = static_cast<uInt>(compressed.size());
        deflate(&z, Z_FINISH);
        compressed.resize(z.total_out);
        deflateEnd(&z);
    }
    ScriptedServer server([&](const Request&, Connection& connection) {
        connection.Write("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n");
        connection.Write(Response(200, "Fine Thanks", compressed, "Content-Encoding: gzip\r\nX-Final: yes\r\n"));
    });
    HTTPRequestOptions options;
    HTTPRequestSender sender(options);
    HTTPHeaders headers;
    headers.Add(U8("Accept-Encoding"), U8("gzip"));
    const Result result = Send(sender, HTTPMethod::POST, server.URL("/decode"), "data", headers);
    EXPECT_EQ(result.status, 200u);
    EXPECT_EQ(Str(sender.ReasonPhrase()), "Fine Thanks");
    EXPECT_EQ(result.body, plain);
    EXPECT_EQ(result.headers, "Content-Encoding: gzip\r\nX-Final: yes\r\nContent-Length: " +
                                  std::to_string(compressed.size()) + "\r\n\r\n");
    const Request seen = server.Requests().at(0);
    EXPECT_EQ(seen.Field("Accept-Encoding"), "gzip");
    EXPECT_FALSE(seen.HasField("Expect"));
    EXPECT_EQ(seen.Field("Content-Type"), "application/octet-stream");
}

TEST_F(SenderTest, ReusedSenderKeepsTheConnectionButNotTheRange)
{
    ScriptedServer server([](const Request& request, Connection& connection) {
        connection.Write(Response(request.method == "HEAD" ? 200 : 206, "OK", request.method == "HEAD" ? "" : "0123456789"));
    });
    HTTPRequestOptions options;
    options.userName = U8("user");
    options.password = U8("secret");
    options.range = U8("0-9");
    HTTPRequestSender sender(options);
    EXPECT_EQ(Send(sender, HTTPMethod::GET, server.URL("/one")).body, "0123456789");
    options.range = CopiedUString<UTF8>();
    options.userName = CopiedUString<UTF8>();
    options.password = CopiedUString<UTF8>();
    HTTPRequestReceiver& head = sender.StartRequest();
    head.Start(HTTPMethod::HEAD, URL(HTTPText::Ref(server.URL("/head"))));
    head.StartBody(0);
    head.ReceiveEnd();
    EXPECT_EQ(sender.StatusCode(), 200u);
    EXPECT_TRUE(ReadReader(sender.Body()).empty());
    EXPECT_TRUE(sender.Finished());
    EXPECT_EQ(Send(sender, HTTPMethod::GET, server.URL("/two")).body, "0123456789");
    EXPECT_EQ(Send(sender, HTTPMethod(ConstData("DELETE")), server.URL("/three")).status, 206u);

    EXPECT_EQ(server.Accepts(), 1);
    const std::vector<Request> seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].Field("Range"), "bytes=0-9");
    EXPECT_TRUE(seen[0].HasField("Authorization"));
    EXPECT_EQ(seen[1].method, "HEAD");
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].HasField("Range")) << i;
        EXPECT_FALSE(seen[i].HasField("Authorization")) << i;
    }
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[3].method, "DELETE");
}

TEST_F(SenderTest, BackChannelRecordsArrivalsOnPlainConnections)
{
    const std::string body = RandomBytes(1524);
    std::promise<std::string> recorded;
    ScriptedServer server([&](const Request& request, Connection& connection) {
        connection.Write(Response(200, "OK", body, request.target == "/ask" ? "x-kiv-sendbackchannel: 1\r\n"
                                                                            : "X-KIV-SendBackChannel: 1\r\n"));
        if (request.target == "/ask") {
            recorded.set_value(connection.ReadUntilClosed(60000));  // ends when the client closes
            connection.close = true;
        }
    });
    HTTPRequestOptions options;
    options.throttleSettings.dynamic = DynamicThrottleSettings(true, 5000, 100, 50);
    {
        HTTPRequestSender sender(options);
        EXPECT_EQ(Send(sender, HTTPMethod::GET, server.URL("/other")).body, body);
        EXPECT_EQ(Send(sender, HTTPMethod::GET, server.URL("/ask")).body, body);
    }
    // The server has what it read once the client closed its connection.
    std::future<std::string> written = recorded.get_future();
    ASSERT_EQ(written.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const std::string channel = written.get();
    ASSERT_FALSE(channel.empty());
    EXPECT_EQ(channel[0], '\0');
    ASSERT_EQ((channel.size() - 1) % 8, 0u);
    uint64_t total = 0;
    for (size_t i = 1; i < channel.size(); i += 8) {
        const auto* p = reinterpret_cast<const unsigned char*>(channel.data() + i);
        total += (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    EXPECT_EQ(total, body.size());
    const std::vector<Request> seen = server.Requests();
    EXPECT_EQ(seen.at(0).Field("x-kiv-dynamic-enabled"), "");  // the sender alone adds no throttle fields
}

TEST_F(SenderTest, RefusesProxyWithoutUsableAuthMethodAndRefusedConnection)
{
    HTTPRequestOptions options;
    options.proxy = U8("127.0.0.1:9");
    options.proxyAuthMethods = U8("kerberos, , bogus");
    HTTPRequestSender sender(options);
    EXPECT_THROW(sender.StartRequest().Start(HTTPMethod::GET, URL(U8("http://127.0.0.1:1/"))), RequirementFailure);

    options.proxy = CopiedUString<UTF8>();
    try {
        Send(sender, HTTPMethod::GET, "http://127.0.0.1:" + std::to_string(clienttest::FreePort()) + "/");
        FAIL() << "connected";
    } catch (const curl::Error& error) {
        EXPECT_EQ(error.Code(), 7);
        EXPECT_EQ(Str(error.uwhat()).rfind("HTTP Error 7: Couldn't connect to server: ", 0), 0u) << Str(error.uwhat());
    }
}

// A refused connection is reported when it is refused, with a body to send or without: libcurl leaves a
// transfer whose connection it failed and closed running, with no socket and no time of its own to wait for, so a
// sender that then waited its longest step (10 s) reported every refusal that late.
TEST_F(SenderTest, ARefusedConnectionIsReportedAtOnceWithABodyOrWithout)
{
    for (const std::string& body : {std::string(), std::string("0\naid=1,index=1\n")}) {
        HTTPRequestOptions options;
        HTTPRequestSender sender(options);
        const auto start = std::chrono::steady_clock::now();
        try {
            Send(sender, body.empty() ? HTTPMethod::GET : HTTPMethod::POST,
                 "http://127.0.0.1:" + std::to_string(clienttest::FreePort()) + "/", body);
            FAIL() << "connected";
        } catch (const curl::Error& error) {
            EXPECT_EQ(error.Code(), 7) << Str(error.uwhat());
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 5000) << "ms to report the refusal, body of " << body.size() << " bytes";
    }
}


// A reused sender sets on libcurl only the options that changed since its last transfer; whatever a transfer set
// must still not reach the next one. Each step goes through one reused sender and through a fresh sender on a copy
// of the same options: the server must see the same request head and body from both, and the same answer return.
TEST_F(SenderTest, AReusedSenderSendsWhatAFreshSenderSends)
{
    ScriptedServer server([](const Request& request, Connection& connection) {
        if (request.target == "/moved")
            connection.Write(Response(307, "Temporary Redirect", "", "Location: /there\r\n"));
        else if (request.target == "/see-other")
            connection.Write(Response(303, "See Other", "", "Location: /there\r\n"));
        else
            connection.Write(Response(200, "OK", request.method == "HEAD" ? "" : "at " + request.target + " " + request.body));
    });
    const std::string origin = "http://origin.example.test";
    struct Step {
        const char* what;
        HTTPMethod method;
        std::string url;
        std::string body;
        std::vector<std::pair<std::string, std::string>> fields;
        std::function<void(HTTPRequestOptions&)> change;
    };
    const std::vector<Step> steps = {
        {"range, credentials, decoding, fields", HTTPMethod::GET, server.URL("/a"), "",
         {{"Accept-Encoding", "gzip"}, {"X-One", "1"}, {"X-Two", "2"}},
         [](HTTPRequestOptions& o) {
             o.range = U8("0-3");
             o.userName = U8("user");
             o.password = U8("secret");
         }},
        {"HEAD without any of them", HTTPMethod::HEAD, server.URL("/b"), "", {},
         [](HTTPRequestOptions& o) {
             o.range = CopiedUString<UTF8>();
             o.userName = CopiedUString<UTF8>();
             o.password = CopiedUString<UTF8>();
         }},
        {"GET after HEAD has a body", HTTPMethod::GET, server.URL("/c?x=1"), "", {}, nullptr},
        {"PUT with its own content type", HTTPMethod::PUT, server.URL("/d"), "put", {{"Content-Type", "text/plain"}},
         nullptr},
        {"custom method", HTTPMethod(ConstData("DELETE")), server.URL("/e"), "", {}, nullptr},
        {"POST with more fields than before", HTTPMethod::POST, server.URL("/f"), "xy",
         {{"X-A", "a"}, {"X-B", "b"}, {"X-C", "c"}, {"X-D", "folded\nvalue"}, {"X-E", "e"}}, nullptr},
        {"GET with fewer", HTTPMethod::GET, server.URL("/g"), "", {{"X-A", "a"}}, nullptr},
        {"through a proxy", HTTPMethod::GET, origin + "/h", "", {},
         [&server](HTTPRequestOptions& o) { o.proxy = HTTPText::Ref("127.0.0.1:" + std::to_string(server.Port())); }},
        {"proxy gone", HTTPMethod::GET, server.URL("/i"), "", {},
         [](HTTPRequestOptions& o) { o.proxy = CopiedUString<UTF8>(); }},
        {"redirect followed, other agent", HTTPMethod::GET, server.URL("/moved"), "", {},
         [](HTTPRequestOptions& o) {
             o.followRedirects = true;
             o.userAgent = U8("Agent/2");
         }},
        {"a POST followed as a GET after 303", HTTPMethod::POST, server.URL("/see-other"), "abc", {}, nullptr},
        {"a POST after it", HTTPMethod::POST, server.URL("/p"), "def", {}, nullptr},
        {"redirect not followed", HTTPMethod::GET, server.URL("/moved"), "", {},
         [](HTTPRequestOptions& o) { o.followRedirects = false; }},
    };
    HTTPRequestOptions options;
    HTTPRequestSender reused(options);
    for (const Step& step : steps) {
        if (step.change) step.change(options);
        HTTPHeaders headers;
        for (const auto& field : step.fields) headers.Add(HTTPText::Ref(field.first), HTTPText::Ref(field.second));
        const size_t before = server.Requests().size();
        const Result again = Send(reused, step.method, step.url, step.body, headers);
        const size_t middle = server.Requests().size();
        HTTPRequestOptions copy = options;
        HTTPRequestSender fresh(copy);
        const Result first = Send(fresh, step.method, step.url, step.body, headers);
        const std::vector<Request> seen = server.Requests();
        ASSERT_EQ(middle - before, seen.size() - middle) << step.what;
        for (size_t i = 0; before + i < middle; ++i) {
            EXPECT_EQ(seen[before + i].head, seen[middle + i].head) << step.what;
            EXPECT_EQ(seen[before + i].body, seen[middle + i].body) << step.what;
        }
        EXPECT_EQ(again.status, first.status) << step.what;
        EXPECT_EQ(again.headers, first.headers) << step.what;
        EXPECT_EQ(again.body, first.body) << step.what;
    }
    // The steps reached the server as asked (so the comparison above compares requests that differ).
    const std::vector<Request> seen = server.Requests();
    EXPECT_EQ(seen.front().Field("Range"), "bytes=0-3");
    EXPECT_EQ(seen.front().Field("Accept-Encoding"), "gzip");
    EXPECT_TRUE(seen.front().HasField("Authorization"));
    EXPECT_EQ(seen.back().target, "/moved");
    EXPECT_EQ(seen.back().Field("User-Agent"), "Agent/2");
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        if (seen[i].target != "/see-other") continue;
        EXPECT_EQ(seen[i + 1].method, "GET");  // the 303 followed
        EXPECT_EQ(seen[i + 1].target, "/there");
    }
    const auto after = std::find_if(seen.begin(), seen.end(), [](const Request& r) { return r.target == "/p"; });
    ASSERT_NE(after, seen.end());
    EXPECT_EQ(after->method, "POST");
    EXPECT_EQ(after->body, "def");
}

// The request line, the host and the credentials a URL makes, and the answer it gets, through the sender and
// through libcurl given the whole URL (the sender gives it the origin and the target apart where the two send the
// same).
TEST_F(SenderTest, EveryURLIsSentAsLibcurlSendsItWhole)
{
    ScriptedServer server([](const Request& request, Connection& connection) {
        if (request.target == "/moved")
            connection.Write(Response(307, "Temporary Redirect", "", "Location: /there?y=2\r\n"));
        else
            connection.Write(Response(200, "OK", "fine"));
    });
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string longQuery(600, 'q');
    struct Case {
        std::string url;
        bool proxied;
        bool followRedirects;
    };
    // Cases the target form takes alternate with cases it leaves to libcurl, through one reused sender.
    const std::vector<Case> cases = {
        {origin + "/cgi-bin/register.exe?a=1&b=%20two&c=http://y/z&d=" + longQuery, false, false},
        {origin + "/a/./b/../c?x=/./", false, false},
        {origin + "/plain#fragment", false, false},
        {origin + "/q?x=1#frag?ment", false, false},
        {origin + "/trailing/..", false, false},
        {origin + "/enc%2Fslash/%2e%2e/b?%41=%42", false, false},
        {origin + "/.hidden/file", false, false},
        {origin + "/a//b/?", false, false},
        {origin + "/with space?x=1", false, false},
        {origin + "/query?with space", false, false},
        {origin + "/tab\there", false, false},
        {origin + "/back\\slash?x=\\", false, false},
        {origin + "/caf\xc3\xa9?na\xc3\xafve", false, false},
        {origin + "/del\x7f", false, false},
        {origin + "?bare=query", false, false},
        {origin + "/dir/?", false, false},
        {origin, false, false},
        {"http://user:pa%20ss@127.0.0.1:" + std::to_string(server.Port()) + "/with/credentials?k=v", false, false},
        {"HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/upper/scheme", false, false},
        {"127.0.0.1:" + std::to_string(server.Port()) + "/no/scheme?u=http://y/z", false, false},
        {"h%74tp://127.0.0.1:" + std::to_string(server.Port()) + "/odd/scheme?u=http://y/z", false, false},
        {"http://origin.example.test/through/proxy?x=1", true, false},
        {origin + "/after/proxy?x=1", false, false},
        {origin + "/moved", false, true},
        {origin + "/moved?x=1", false, false},
    };
    const auto requestLines = [](const std::vector<Request>& seen, size_t from) {
        std::vector<std::string> lines;
        for (size_t i = from; i < seen.size(); ++i)
            lines.push_back(seen[i].method + " " + seen[i].target + " host " + seen[i].Field("Host") + " auth " +
                            seen[i].Field("Authorization"));
        return lines;
    };
    HTTPRequestOptions options;
    HTTPRequestSender sender(options);
    for (const Case& c : cases) {
        const std::string proxy = c.proxied ? "127.0.0.1:" + std::to_string(server.Port()) : "";
        options.proxy = HTTPText::Ref(proxy);
        options.followRedirects = c.followRedirects;
        const size_t before = server.Requests().size();
        bool sentWhole = true;
        Result result;
        try {
            result = Send(sender, HTTPMethod::GET, c.url);
        } catch (const std::exception&) {
            sentWhole = false;
        }
        const std::vector<std::string> sent = requestLines(server.Requests(), before);

        const size_t middle = server.Requests().size();
        CURL* easy = WholeURLEasy(c.url, proxy, c.followRedirects);
        ASSERT_NE(easy, nullptr);
        std::string body;
        ::curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        ::curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                           static_cast<size_t (*)(char*, size_t, size_t, void*)>(
                               [](char* bytes, size_t size, size_t count, void* to) {
                                   static_cast<std::string*>(to)->append(bytes, size * count);
                                   return size * count;
                               }));
        const bool libcurlSent = ::curl_easy_perform(easy) == CURLE_OK;
        long status = 0;
        ::curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        ::curl_easy_cleanup(easy);
        EXPECT_EQ(sentWhole, libcurlSent) << c.url;
        EXPECT_EQ(sent, requestLines(server.Requests(), middle)) << c.url;
        if (sentWhole && libcurlSent) {
            EXPECT_EQ(result.status, static_cast<HTTP::StatusCode>(status)) << c.url;
            EXPECT_EQ(result.body, body) << c.url;
        }
    }
    // The proxy was asked for the whole URL and the redirect was followed (so the table compares both forms).
    const std::vector<Request> seen = server.Requests();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Request& r) {
        return r.target == "http://origin.example.test/through/proxy?x=1";
    }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Request& r) { return r.target == "/there?y=2"; }));
}

// The whole head each request makes, field by field in order, through the sender and through libcurl given the
// whole URL and the same agent, fields, range and body as options: however the sender hands them to libcurl.
TEST_F(SenderTest, EveryHeadIsTheOneLibcurlMakesOfTheSameOptions)
{
    ScriptedServer server([](const Request&, Connection& connection) {
        connection.Write(Response(200, "OK", "fine"));
    });
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        std::string name;
        HTTPMethod method;
        std::string url;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string agent;
        std::string range;
        std::string body;
        bool proxied;
        bool followRedirects;
    };
    const std::string agent = "KIVRelay 1.2.3";
    const std::vector<Case> cases = {
        {"plain", HTTPMethod::GET, origin + "/r?a=1", {}, agent, "", "", false, false},
        {"a field", HTTPMethod::GET, origin + "/r?a=2", {{"X-Thing", "1"}}, agent, "", "", false, false},
        {"the caller's Accept", HTTPMethod::GET, origin + "/r", {{"Accept", "text/plain"}, {"X-Thing", "2"}}, agent, "",
         "", false, false},
        {"the caller's accept, lower case", HTTPMethod::GET, origin + "/r", {{"accept", "text/plain"}}, agent, "", "",
         false, false},
        {"an empty Accept", HTTPMethod::GET, origin + "/r", {{"Accept", ""}}, agent, "", "", false, false},
        {"decoding", HTTPMethod::GET, origin + "/r", {{"Accept-Encoding", "gzip"}, {"X-Thing", "3"}}, agent, "", "",
         false, false},
        {"credentials", HTTPMethod::GET,
         "http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/r?k=v", {}, agent, "", "", false, false},
        {"a range", HTTPMethod::GET, origin + "/file", {{"X-Thing", "4"}}, agent, "0-9", "", false, false},
        {"no agent", HTTPMethod::GET, origin + "/r", {{"X-Thing", "5"}}, "", "", "", false, false},
        {"a blank agent", HTTPMethod::GET, origin + "/r", {}, "  ", "", "", false, false},
        {"the caller's agent", HTTPMethod::GET, origin + "/r", {{"User-Agent", "theirs"}}, agent, "", "", false,
         false},
        {"a post", HTTPMethod::POST, origin + "/post?x=1", {{"X-Thing", "6"}}, agent, "", "some body", false, false},
        {"a post with its type", HTTPMethod::POST, origin + "/post", {{"Content-Type", "text/plain"}}, agent, "",
         "body", false, false},
        {"a head", HTTPMethod::HEAD, origin + "/r", {}, agent, "", "", false, false},
        {"through a proxy", HTTPMethod::GET, "http://origin.example.test/p?x=1", {{"X-Thing", "7"}}, agent, "", "",
         true, false},
        {"redirects followed", HTTPMethod::GET, origin + "/r?x=1", {{"X-Thing", "8"}}, agent, "", "", false, true},
        {"plain again", HTTPMethod::GET, origin + "/r?a=3", {}, agent, "", "", false, false},
    };
    HTTPRequestOptions options;
    HTTPRequestSender sender(options);
    for (const Case& c : cases) {
        const std::string proxy = c.proxied ? "127.0.0.1:" + std::to_string(server.Port()) : "";
        options.proxy = HTTPText::Ref(proxy);
        options.followRedirects = c.followRedirects;
        options.userAgent = HTTPText::Ref(c.agent);
        options.range = HTTPText::Ref(c.range);
        HTTPHeaders headers;
        for (const auto& field : c.fields) headers.Add(HTTPText::Ref(field.first), HTTPText::Ref(field.second));
        const size_t before = server.Requests().size();
        Send(sender, c.method, c.url, c.body, headers);
        std::vector<Request> seen = server.Requests();
        ASSERT_EQ(seen.size(), before + 1) << c.name;
        const std::string sent = seen.back().head;

        CURL* easy = WholeURLEasy(c.url, proxy, c.followRedirects);
        ASSERT_NE(easy, nullptr);
        if (!c.agent.empty()) ::curl_easy_setopt(easy, CURLOPT_USERAGENT, c.agent.c_str());
        if (!c.range.empty()) ::curl_easy_setopt(easy, CURLOPT_RANGE, c.range.c_str());
        curl_slist* lines = nullptr;
        if (c.proxied) lines = ::curl_slist_append(lines, "Connection: close");
        lines = ::curl_slist_append(lines, "Expect:");
        std::string encoding;
        bool typed = false;
        for (const auto& field : c.fields) {
            if (field.first == "Accept-Encoding") {
                encoding = field.second;
                continue;
            }
            if (field.first == "Content-Type") typed = true;
            lines = ::curl_slist_append(lines, (field.first + ": " + field.second).c_str());
        }
        if (c.method.Name() == ConstData("POST") && !typed)
            lines = ::curl_slist_append(lines, "Content-Type: application/octet-stream");
        ::curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines);
        if (!encoding.empty()) ::curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, encoding.c_str());
        if (c.method.Name() == ConstData("POST")) {
            ::curl_easy_setopt(easy, CURLOPT_POSTFIELDS, c.body.c_str());
            ::curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(c.body.size()));
        } else if (c.method.Name() == ConstData("HEAD")) {
            ::curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        }
        ::curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                           static_cast<size_t (*)(char*, size_t, size_t, void*)>(
                               [](char*, size_t size, size_t count, void*) { return size * count; }));
        EXPECT_EQ(::curl_easy_perform(easy), CURLE_OK) << c.name;
        ::curl_easy_cleanup(easy);
        ::curl_slist_free_all(lines);
        seen = server.Requests();
        ASSERT_EQ(seen.size(), before + 2) << c.name;
        EXPECT_EQ(sent, seen.back().head) << c.name;
    }
}

}  // namespace
