// The request channel on a real server on loopback: bodies never read past Content-Length, pipelined
// requests intact, silent clients timed out, chunked answers, keep-alive hand-back.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/loop/CollectedBody.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"

using namespace plugintest;

namespace {

// Steps through the alphabet by 7 (a, h, o, v, c, ...), repeating after 26 characters. Blocks of
// 500 bytes therefore start with different letters, the second with q, so a swapped or lost block
// changes the text.
std::string Pattern(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7) % 26);
    return s;
}

// The members are destroyed in reverse order, so the server goes first, while the registry, the
// logger and the root directory it works with still exist. Keep it declared last.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry.Register(new FunctionPlugIn("echo", [](HTTPPlugInInterface& c) {
            // The answer carries the number of bytes read as well as the bytes, so a body cut
            // short or read too far shows up in both.
            const std::string body = ReadBody(c);
            Answer(c, "n=" + std::to_string(body.size()) + ";" + body);
        }));
        registry.Register(new FunctionPlugIn("silent", [](HTTPPlugInInterface& c) {
            // Set before the read, since it is the read that has to give up on a client that stays
            // silent. The time-out leaves ReadBody as an exception, so Answer is not reached.
            c.SetPluginTimeout(TimeInterval(200000));
            ReadBody(c);
            Answer(c, "unreachable");
        }));
        registry.Register(new FunctionPlugIn("chunked", [](HTTPPlugInInterface& c) {
            // No Content-Length is given to the response, which leaves chunked coding as the way
            // to mark the end of the body on a kept connection.
            HTTPResponseReceiver& response = c.Response();
            response.Start(200, U8("OK"));
            DataReceiver& body = response.StartBody();
            body.Start();
            body.Receive(ConstData("hello"));
            body.ReceiveEnd();
            response.ReceiveEnd();
        }));
        registry.Register(new FunctionPlugIn("mute", [](HTTPPlugInInterface&) {}));
        registry.Register(new FunctionPlugIn("cgi", [](HTTPPlugInInterface& c) {
            HTTPClientWriter writer(c);
            std::string received;
            // Room for seven bytes only, so a body of 20 needs at least three reads. Only the
            // first count characters belong to the current read; the rest may be left over from
            // the one before.
            CopiedUString<UTF8> buffer(HTTPText::Ref(std::string(7, ' ')));
            unsigned count = 0;
            while (writer.ReadClient(buffer, count)) received += HTTPText::Std(buffer.Ref()).substr(0, count);
            CGIUtility::TextResponse(writer, HTTPText::Ref("got " + received));
        }));
        // Raw answers, written as CGI-style plug-ins do, to see which of them the connection survives.
        const auto raw = [this](const char* name, std::vector<std::string> pieces) {
            // The pieces are captured by value because the plug-in runs long after this helper's
            // parameter is gone. Each piece is a write of its own.
            registry.Register(new FunctionPlugIn(name, [pieces](HTTPPlugInInterface& c) {
                HTTPClientWriter writer(c);
                for (const std::string& piece : pieces) writer.WriteClient(HTTPText::Ref(piece));
            }));
        };
        // No reason phrase and a lower-case header name: both have to be understood when the
        // answer is checked for its length.
        const std::string head = "HTTP/1.1 200\r\ncontent-length: 5\r\n\r\n";
        // The lambda is called on the spot and yields one string per character: 35 for the head
        // and 5 for the body, hence 40 separate writes. The end of the head is thus never seen
        // within a single write.
        raw("rawbytewise", [&] {
            std::vector<std::string> bytes;
            for (char c : head + "hello") bytes.emplace_back(1, c);
            return bytes;
        }());
        raw("rawnolength", {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello"});
        raw("rawshort", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello"});
        raw("rawlong", {head + "hello" + "HTTP/1.1 500 Internal Error\r\nContent-Length: 0\r\n\r\n"});
        raw("rawclose", {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello"});
        raw("rawhttp10", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
        raw("rawtwolengths", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"});
        // Started after the last registration, so every plug-in is in place before the first
        // request can arrive.
        server = std::make_unique<RunningServer>(TestConfiguration(root.Path()), registry);
    }

    KivRootScope kivRoot;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;
    std::unique_ptr<RunningServer> server;
};

TEST_F(ChannelTest, AChunkedBodyIsRefusedAndItsChunksNeverReadAsARequest)
{
    for (const char* coding : {"chunked", "gzip, chunked"}) {
        Client client(server->Port());
        // The chunk data spells out a complete request to the same plug-in. If the server went on
        // parsing after its refusal, that request would be answered with a body starting with
        // "n=".
        client.Send(std::string("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: ") + coding +
                    "\r\n\r\n" + "2d\r\nPOST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n\r\n0\r\n\r\n");
        const std::string r = client.ReadResponse();
        EXPECT_EQ(StatusLine(r), "HTTP/1.1 501 Not Implemented") << coding;
        EXPECT_EQ(r.find("n="), std::string::npos) << coding;
        // Nothing may follow the 501. The server does not decode the chunks, so it cannot tell
        // where the next request would begin and has to give up the connection.
        EXPECT_EQ(client.ReadAll(), "") << coding;
        EXPECT_TRUE(client.Closes()) << coding;
    }
}

TEST_F(ChannelTest, SlowBodyIsReadExactlyAndThePipelinedRequestSurvives)
{
    const std::string body = Pattern(5000);
    Client client(server->Port());
    client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n");
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        std::string piece = body.substr(i * 500, 500);
        // The last 500 bytes of the body and a whole second request leave in one send. A read that
        // takes more than the 5000 declared bytes would swallow the start of that request, and the
        // second answer would never come.
        if (i == 9) piece += "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz";
        client.Send(piece);
    }
    EXPECT_EQ(Body(client.ReadResponse()), "n=5000;" + body);
    EXPECT_EQ(Body(client.ReadResponse()), "n=3;xyz");
}

TEST_F(ChannelTest, BytesAfterTheBodyInTheHeadPacketStayForTheNextRequest)
{
    Client client(server->Port());
    // Three requests in one send. The one in the middle has no body, so it must be answered with
    // n=0 and must not take bytes from the third.
    client.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
                "GET /echo HTTP/1.1\r\nHost: h\r\n\r\n"
                "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(Body(client.ReadResponse()), "n=5;hello");
    EXPECT_EQ(Body(client.ReadResponse()), "n=0;");
    EXPECT_EQ(Body(client.ReadResponse()), "n=2;ok");
}

TEST_F(ChannelTest, SilentClientTimesOutAndIsClosedWithoutAnswer)
{
    Client client(server->Port());
    // Longer than the loop collects: the plug-in reads it as it comes, under its own inactivity time-out.
    client.Send("POST /silent HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                std::to_string(CollectedBody::cMostCollected + 100) + "\r\n\r\nonly ten b");
    // No error answer is sent on a time-out: the client sees the connection end without a single
    // byte.
    EXPECT_TRUE(client.Closes());
    EXPECT_EQ(client.ReadAll(100), "");
    // The channel closes the connection while it unwinds, before the framework logs the failure.
    bool logged = false;
    // Polls for up to 30 seconds (3000 times 10 ms), because the client can see the close before
    // the log line is written.
    for (int i = 0; i < 3000 && !logged; ++i) {
        for (const std::string& line : logs.logger.Lines())
            logged = logged || line.find("C: Uncaught exception in plugin silent with client 127.0.0.1: ") == 0;
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged);
}

TEST_F(ChannelTest, AnswerWithoutLengthIsChunkedAndTheConnectionComesBack)
{
    Client client(server->Port());
    client.Send("GET /chunked HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string response = client.ReadResponse();
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(HeaderValue(response, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(HeaderValue(response, "Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
    // Body gives back the chunked framing undecoded: the size 5, the five bytes, then the chunk of
    // size 0 that ends the body.
    EXPECT_EQ(Body(response), "5\r\nhello\r\n0\r\n\r\n");
    // A second request on the same connection is the proof that it was handed back after the
    // chunked answer.
    client.Send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse()), "n=0;");
}

TEST_F(ChannelTest, ConnectionCloseAndMissingAnswersEndTheConnection)
{
    // The option is matched without regard to case, and the answer still arrives in full before
    // the connection closes.
    for (const char* value : {"close", "CLOSE", "Close"}) {
        Client client(server->Port());
        client.Send(std::string("GET /echo HTTP/1.1\r\nHost: h\r\nConnection: ") + value + "\r\n\r\n");
        EXPECT_EQ(Body(client.ReadResponse()), "n=0;") << value;
        EXPECT_TRUE(client.Closes()) << value;
    }
    Client kept(server->Port());
    kept.Send("GET /echo HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(Body(kept.ReadResponse()), "n=0;");
    EXPECT_FALSE(kept.ClosedWithin(200));  // a slow server can only keep it open longer

    // A body with no valid length cannot be drained: the head is refused before the plug-in runs and the
    // connection does not keep.
    Client malformed(server->Port());
    // "1x" starts with a digit but is not a number, and must not be taken as 1. The GET behind it
    // must stay unanswered, as its start is unknown without a valid length; ReadAll would show any
    // answer to it.
    malformed.Send("POST /chunked HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n"
                   "GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string answers = malformed.ReadAll();
    EXPECT_EQ(StatusLine(answers), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(answers.find("hello"), std::string::npos);
    EXPECT_EQ(answers.find("n=0;"), std::string::npos);
    EXPECT_TRUE(malformed.Closes());

    // A plug-in that returns without answering leaves the client nothing to wait for, so the
    // connection is closed instead of being kept.
    Client mute(server->Port());
    mute.Send("GET /mute HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(mute.Closes());
    EXPECT_EQ(mute.ReadAll(100), "");
}

TEST_F(ChannelTest, APlugInsAnswerSaysConnectionCloseWhenTheServerWillClose)
{
    // HTTP/1.0 closes unless the client asks for keep-alive, HTTP/1.1 keeps unless it asks for
    // close. In the last case close is the second item of a list, so comparing the whole header
    // value would miss it.
    struct Case {
        const char* head;
        bool kept;
    } cases[] = {
        {"GET /echo HTTP/1.0\r\nHost: h\r\n\r\n", false},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false},
        {"GET /echo HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /chunked HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {"GET /chunked HTTP/1.1\r\nHost: h\r\nConnection: upgrade, close\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        Client client(server->Port());
        client.Send(c.head);
        // A kept connection is watched for a moment: a slow server can only keep it open longer.
        const std::string r = c.kept ? client.ReadResponse() : client.ReadAll();
        EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK") << c.head;
        // A kept connection is not announced, not even to the HTTP/1.0 client that asked for it;
        // only a coming close is named in the header.
        EXPECT_EQ(HeaderValue(r, "Connection"), c.kept ? "" : "close") << c.head;
        EXPECT_EQ(c.kept ? client.ClosedWithin(200) : client.Closes(), !c.kept) << c.head;
    }
}

TEST_F(ChannelTest, CGIStylePlugInReadsInPiecesAndWritesARawAnswer)
{
    Client client(server->Port());
    client.Send("POST /cgi HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\n\r\n0123456789");
    // The pause lets the first ten bytes arrive with the head and the other ten on their own, so
    // the plug-in's reads have to go on across two arrivals.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Send("abcdefghij");
    const std::string response = client.ReadResponse();
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(HeaderValue(response, "x-tavrix-itclient-status"), "1");
    EXPECT_EQ(Body(response), "got 0123456789abcdefghij");
    // The raw answer is whole and says its length: the connection carries the next request.
    client.Send("POST /cgi HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz");
    EXPECT_EQ(Body(client.ReadResponse(30000)), "got xyz");
    client.Send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse(30000)), "n=0;");
}

TEST_F(ChannelTest, ARawAnswerKeepsTheConnectionOnlyWhenWholeAndDelimitedByItsLength)
{
    struct Case {
        const char* path;
        bool kept;
    } cases[] = {
        {"/rawbytewise", true},     // head and body written a byte at a time
        {"/rawnolength", false},    // only the close ends the body
        {"/rawshort", false},       // fewer body bytes than declared
        {"/rawlong", false},        // more bytes than declared: a second answer
        {"/rawclose", false},       // announced
        {"/rawhttp10", false},      // an HTTP/1.0 answer does not promise to keep
        {"/rawtwolengths", false},  // conflicting lengths
    };
    for (const Case& c : cases) {
        Client client(server->Port());
        client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n");
        if (c.kept) {
            EXPECT_EQ(Body(client.ReadResponse(30000)), "hello") << c.path;
            client.Send("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n");
            EXPECT_EQ(Body(client.ReadResponse(30000)), "n=0;") << c.path;
        } else {
            // An answer that cannot keep the connection still reaches the client as the plug-in
            // wrote it; its defects only decide that the close follows.
            EXPECT_NE(client.ReadAll(30000).find("hello"), std::string::npos) << c.path;
            EXPECT_TRUE(client.ClosedWithin(30000)) << c.path;
        }
    }
    // A client that asked for the close gets it after a whole raw answer too.
    Client closing(server->Port());
    // Uses the one raw answer that would otherwise keep the connection, so the close can only come
    // from the client's request.
    closing.Send("GET /rawbytewise HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Body(closing.ReadResponse(30000)), "hello");
    EXPECT_TRUE(closing.ClosedWithin(30000));
}

TEST_F(ChannelTest, CurlPostsABodyAndReadsTheAnswer)
{
    // An independent client, so that the exchange does not rest on the test's own Client alone.
    // The posted text is 7 bytes long, which is the n in the answer.
    const std::string out = RunCommand("curl -s --max-time 60 --data-binary 'a=1&b=2' http://127.0.0.1:" +
                                       std::to_string(server->Port()) + "/echo");
    EXPECT_EQ(out, "n=7;a=1&b=2");
}

}  // namespace
