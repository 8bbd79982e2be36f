#include <gtest/gtest.h>

#include "http/client/HTTPRequester.h"
#include "http/client/HeaderHandler.h"
#include "http/client/HttpHandler.h"
#include "http/client/ScriptedServer.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/HttpHandlerResponseReceiver.h"

using clienttest::Connection;
using clienttest::Request;
using clienttest::Response;
using clienttest::ScriptedServer;

namespace {

std::string Str(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }

TEST(HeaderHandler, RequestLines)
{
    struct Case {
        uint32_t rate;
        const char* group;
        bool dynamic;
        const char* expected;
    } cases[] = {
        {0, "g", false, "User-Agent: (Tavrix KIVGather 10.0.0.0)\r\n"},
        {2048, "g", false,
         "x-kiv-download-bytespersecond:2048\r\nx-kiv-download-throttlegroup:g\r\nUser-Agent: (Tavrix KIVGather 10.0.0.0)\r\n"},
        {0, "", true,
         "x-kiv-dynamic-enabled: 1\r\nx-kiv-dynamic-maxbytespersecond:900\r\nx-kiv-dynamic-minbytespersecond:10\r\n"
         "x-kiv-dynamic-percentage:75\r\nUser-Agent: (Tavrix KIVGather 10.0.0.0)\r\n"},
    };
    for (const Case& c : cases) {
        HeaderHandler handler;
        handler.bytesPerSecond = c.rate;
        handler.throttleGroup = HTTPText::Ref(c.group);
        handler.dynamicThrottling = c.dynamic;
        handler.dynamicMaximum = 900;
        handler.dynamicMinimum = 10;
        handler.dynamicPercentage = 75;
        CopiedUString<UTF8> block(U8("kept\r\n"));
        handler.ProcessRequestHeader(block);
        EXPECT_EQ(Str(block.Ref()), std::string("kept\r\n") + c.expected);
    }
}

TEST(HeaderHandler, ResponseHead)
{
    struct Case {
        const char* head;
        uint64_t length;
        bool unusable;
        uint32_t status;
        bool backChannel;
    } cases[] = {
        {"http/1.0 206 Partial Content Here\r\ncontent-length: 5\r\n\r\n", 5, false, 206, false},
        {"http/1.0 200 OK\r\nContent-Length: 5\r\nx-kiv-sendbackchannel: 1\r\n\r\n", 0, false, 200, true},
        {"http/1.0 200 OK\r\ncontent-length: 0\r\n\r\n", 0, true, 200, false},
        {"http/1.0 200 OK\r\ncontent-length: many\r\n\r\n", 0, true, 200, false},
        {"http/1.0 abc\r\n\r\n", 0, false, 0, false},
    };
    for (const Case& c : cases) {
        HeaderHandler handler;
        handler.sendBackChannel = true;
        handler.ProcessResponseHeader(HTTPText::Ref(c.head));
        EXPECT_EQ(handler.contentLength, c.length) << c.head;
        EXPECT_EQ(handler.lengthUnusable, c.unusable) << c.head;
        EXPECT_EQ(handler.statusCode, c.status) << c.head;
        EXPECT_EQ(handler.sendBackChannel, c.backChannel) << c.head;
    }
}

TEST(HeaderHandler, ReceiverWritesTheBodyOnlyOnceItStarts)
{
    clienttest::TemporaryRoot root;
    ScriptedServer server([](const Request& request, Connection& connection) {
        if (request.target == "/cut") {
            connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n");
            connection.close = true;
        } else {
            connection.Write(Response(200, "Fine", "body bytes", "x-kiv-sendbackchannel: 1\r\n"));
        }
    });
    const std::string path = root.Path() + "/gathered";
    clienttest::WriteFileText(path, "previous");
    HTTPRequester requester;
    const HTTPRequestOptions options;
    {
        HeaderHandler handler;
        HeaderHandlerResponseReceiver receiver(handler, FileLocation(HTTPText::Ref(path)));
        EXPECT_ANY_THROW(requester.Get(URL(HTTPText::Ref(server.URL("/cut"))), receiver, HTTPHeaders(),
                                       NullOrConstRef<Interruptor>(), true, options));
    }
    EXPECT_EQ(clienttest::ReadFileText(path), "previous");

    HeaderHandler handler;
    HeaderHandlerResponseReceiver receiver(handler, FileLocation(HTTPText::Ref(path)));
    requester.Get(URL(HTTPText::Ref(server.URL("/whole"))), receiver, HTTPHeaders(), NullOrConstRef<Interruptor>(),
                  true, options);
    EXPECT_EQ(clienttest::ReadFileText(path), "body bytes");
    EXPECT_EQ(receiver.BytesRead(), 10u);
    EXPECT_EQ(handler.statusCode, 200u);
    EXPECT_TRUE(handler.sendBackChannel);

    HeaderHandler counting;
    HeaderHandlerResponseReceiver counter(counting, FileLocation());
    requester.Get(URL(HTTPText::Ref(server.URL("/whole"))), counter, HTTPHeaders(), NullOrConstRef<Interruptor>(),
                  true, options);
    EXPECT_EQ(counter.BytesRead(), 10u);
}

TEST(HttpHandler, FindHeaderValue)
{
    const std::string text = "a: says x-kiv-sendbackchannel: 0\r\nx-kiv-sendbackchannel: \t1\r\nX-KIV-Caps: 2\r\nlast:";
    EXPECT_EQ(Str(HttpHandler::FindHeaderValue(HTTPText::Ref(text), U8("x-kiv-sendbackchannel:"))), "1");
    EXPECT_TRUE(HttpHandler::FindHeaderValue(HTTPText::Ref(text), U8("x-kiv-caps:")).IsEmpty());
    const UStringRef<UTF8> last = HttpHandler::FindHeaderValue(HTTPText::Ref(text), U8("last:"));
    EXPECT_TRUE(last.IsEmpty());
    EXPECT_EQ(last.begin(), HTTPText::Ref(text).end());
    EXPECT_EQ(Str(HttpHandler::FindHeaderValue(U8("content-range: bytes 0-1/2"), U8("content-range:"))), "bytes 0-1/2");
    EXPECT_TRUE(HttpHandler::FindHeaderValue(HTTPText::Ref(text), U8("")).IsEmpty());
}

TEST(HttpHandler, HeadReportsStatusAndLength)
{
    clienttest::TemporaryRoot root;
    ScriptedServer server([](const Request&, Connection& connection) {
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 12345\r\n\r\n");
    });
    HttpHandler handler(URL(HTTPText::Ref(server.URL("/file"))));
    HttpHandlerResponseReceiver receiver(handler);
    HTTPRequester().Head(handler.GetURL(), receiver, HTTPHeaders(), NullOrConstRef<Interruptor>(), true,
                         HTTPRequestOptions());
    EXPECT_EQ(handler.status, 200u);
    EXPECT_TRUE(handler.lengthKnown);
    EXPECT_EQ(handler.contentLength, 12345u);
    EXPECT_TRUE(handler.headProcessed);
}

class Collector : public ClientWriter {
public:
    bool WriteClient(const UStringRef<UTF8>& text) override
    {
        written += Str(text);
        return true;
    }
    std::string written;
};

TEST(NameValueHttpHandler, PairsAsFieldsAndBodyLines)
{
    Collector writer;
    NameValueHttpHandler::HttpResponse(writer, {{CopiedUString<UTF8>(U8("a")), CopiedUString<UTF8>(U8("1"))},
                                                {CopiedUString<UTF8>(U8("b")), CopiedUString<UTF8>(U8("2"))}});
    const size_t split = writer.written.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(writer.written.rfind("HTTP/1.1 200", 0), 0u) << writer.written;
    EXPECT_NE(writer.written.substr(0, split + 2).find("\r\na: 1\r\nb: 2\r\n"), std::string::npos) << writer.written;
    EXPECT_EQ(writer.written.substr(split + 4), "a: 1\r\nb: 2\r\n");
}

}  // namespace
