// Response values, their wire form through HTTPResponseWriter (Content-Length and chunked), the maker and
// the tee, and the readers the writing pool sends from.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "ServerFixture.h"
#include "core/NotANumeral.h"
#include "core/StringReceiver.h"
#include "http/server/loop/AsyncDataReader.h"
#include "formats/URLInfoErrors.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "http/server/static/FileAnswer.h"
#include "http/server/loop/WritingHTTPConnectionPool.h"

namespace {

// Checks the bytes that responses turn into and the objects that carry them. On the pushing side,
// StartReceiveAndEnd or hand-made calls send a response's start, fields, body and end through a
// writer, tee, maker or inserter into a Collect or another HTTPResponse. On the pulling side,
// Drain keeps calling Write on a reader until it is finished, and StringWriter gathers the text.
// The file tests write their content into a TempDir first, so the expected head and body can be
// worked out from it.
std::string S(const UStringRef<UTF8>& t) { return HTTPText::Std(t); }

// Start does not clear the text, so output adds up over everything sent here; tests that compare
// whole responses use a fresh object for each.
class Collect : public DataReceiver {
public:
    void Start() override {}
    void Receive(ConstData d) override { text.append(d.Chars(), d.Length()); }
    void ReceiveEnd() override {}
    std::string text;
};

// A status without a phrase, such as 402, gives empty text, and its error page then keeps the
// dashes and the space with nothing after them.
TEST(HTTPResponseTest, ReasonPhrasesAndErrorPage)
{
    EXPECT_EQ(S(ReasonPhrase(302)), "Object Moved");
    EXPECT_EQ(S(ReasonPhrase(507)), "InsufficientStorage");
    EXPECT_EQ(S(ReasonPhrase(402)), "");
    // The answer of a throttled peer.
    EXPECT_EQ(S(ReasonPhrase(429)), "Too Many Requests");
    // The answer of a body past its budget.
    EXPECT_EQ(S(ReasonPhrase(413)), "Request Entity Too Large");
    EXPECT_EQ(ErrorHTTPResponse(429).body, "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>429 -- "
                                           "Too Many Requests</h1></body></html>");
    EXPECT_EQ(ErrorHTTPResponse(402).body,
              "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>402 -- </h1></body></html>");
    EXPECT_EQ(S(ErrorHTTPResponse(404).headers.ValueOrEmpty(U8("Content-Type"))), "text/html; charset=UTF-8");
}

// The status header is 1 for the 200 answer and 0 for the 403 one. OverrideWith takes the new
// status, but an empty body does not wipe out the body already there.
TEST(HTTPResponseTest, BuildersAndOverride)
{
    EXPECT_EQ(S(ClientHTTPResponse(200).headers.ValueOrEmpty(U8("x-tavrix-itclient-status"))), "1");
    EXPECT_EQ(S(ClientHTTPResponse(403, U8("no")).headers.ValueOrEmpty(U8("x-tavrix-itclient-status"))), "0");
    HTTPResponse a(200, U8("keep")), b(500, U8(""));
    a.OverrideWith(b);
    EXPECT_EQ(a.status, 500u);
    EXPECT_EQ(a.body, "keep");
}

// The port comes from the Host header and is kept, so a server on 52311 redirects to 52311 and not
// to the default https port.
TEST(HTTPResponseTest, RedirectToHttpsKeepsHostPortPathAndQuery)
{
    HTTPHeaders request;
    request.Add(U8("Host"), U8("relay.example:52311"));
    const HTTPResponse r = RedirectToHttpsResponse(URL(U8("/cgi-bin/x?a=1&b=2")), request);
    EXPECT_EQ(r.status, 301u);
    EXPECT_EQ(S(r.headers.ValueOrEmpty(U8("Location"))), "https://relay.example:52311/cgi-bin/x?a=1&b=2");
    EXPECT_NE(r.body.find("301 -- Moved Permanently"), std::string::npos);
}

// Each text ends in a port that is not a plain number. The last one also has a colon in its user
// part, and still the -1 after the final colon must be reported as the port.
TEST(HTTPResponseTest, RedirectToHttpsRefusesAHostPortThatIsNotANumber)
{
    for (const char* host : {"relay:notaport", "relay:443x", "[::1]:p", "u:p@relay:-1"}) {
        HTTPHeaders request;
        request.Add(U8("Host"), HTTPText::Ref(host));
        EXPECT_THROW(RedirectToHttpsResponse(URL(U8("/x")), request), InvalidPortNumber) << host;
    }
    // A host without a port is fine, and the colons inside the brackets of an IPv6 address must
    // not be taken for the start of a port.
    for (const char* host : {"relay", "[::1]:8080"}) {
        HTTPHeaders request;
        request.Add(U8("Host"), HTTPText::Ref(host));
        EXPECT_EQ(RedirectToHttpsResponse(URL(U8("/x")), request).status, 301u) << host;
    }
}

// Calling the writer with an output binds it and gives the receiver to send to. The same writer is
// bound again for the second response, after the first has finished.
TEST(HTTPResponseWriterTest, ContentLengthResponseInWireForm)
{
    Collect out;
    HTTPResponseWriter writer;
    HTTPResponse r(200, U8("hello"));
    r.Header(U8("X-A"), U8("1"));
    StartReceiveAndEnd(writer(out), r);
    // The response names no length, so the writer adds one from the body, 5 bytes, behind the
    // response's own fields.
    EXPECT_EQ(out.text, "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_TRUE(writer.ResponseStarted());
    EXPECT_TRUE(writer.ResponseFinished());

    Collect again;
    HTTPResponse own(200, U8(""));
    // The writer must recognise this field whatever its case: it goes out once, in the spelling
    // given here.
    own.Header(U8("content-length"), U8("0"));
    StartReceiveAndEnd(writer(again), own);
    EXPECT_EQ(again.text, "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
}

TEST(HTTPResponseTest, LineBreaksInHeadersAreRefused)
{
    // Echoed text must never end a field early and start headers of its own.
    for (const char* bad : {"a\r\nSet-Cookie: x=1", "a\nX: 1", "a\r"}) {
        HTTPResponse r(200, U8(""));
        // Value, name and list of values are three ways into the headers, and each has to refuse
        // the text by itself.
        EXPECT_THROW(r.Header(U8("X-Echo"), HTTPText::Ref(bad)), std::invalid_argument) << bad;
        EXPECT_THROW(r.Header(HTTPText::Ref(bad), U8("v")), std::invalid_argument) << bad;
        EXPECT_THROW(r.Header(U8("X-Echo"), std::vector<CopiedUString<UTF8>>{CopiedUString<UTF8>(HTTPText::Ref(bad))}),
                     std::invalid_argument)
            << bad;
        // The refusal comes before anything is stored, so catching the exception leaves a response
        // without the field.
        EXPECT_FALSE(r.headers.Has(U8("X-Echo"))) << bad;
    }
    HTTPResponse ok(200, U8(""));
    // A tab is a control character too but does not end a line, so it stays allowed.
    EXPECT_NO_THROW(ok.Header(U8("X-Echo"), U8("a\tb c")));
}

// Ten bytes are declared and five sent. The end of the response must not count as finished,
// because the peer would still be waiting for the other five.
TEST(HTTPResponseWriterTest, BodyShorterThanDeclaredIsNotFinished)
{
    Collect out;
    HTTPResponseWriter writer;
    HTTPResponseReceiver& r = writer(out);
    r.Start(200, U8("OK"));
    PutEntireField(r, U8("Content-Length"), U8("10"));
    DataReceiver& body = r.StartBody();
    body.Start();
    body.Receive(ConstData("12345"));
    body.ReceiveEnd();
    r.ReceiveEnd();
    EXPECT_FALSE(writer.ResponseFinished());
    // ReceiveEnd lets go of the output, even after a short body. The writer has to be bound to an
    // output again before the next Start.
    EXPECT_THROW(writer.Start(200, U8("OK")), HTTPWriterOutputCannotBeNull);
}

// With no Content-Length among the fields when the body starts, the writer switches to chunks. How
// the 30 pieces are grouped into chunks is left open; only their sum counts.
TEST(HTTPResponseWriterTest, ChunkedBodies)
{
    Collect out;
    HTTPResponseWriter writer;
    HTTPResponseReceiver& r = writer(out);
    r.Start(200, U8("OK"));
    DataReceiver& body = r.StartBody();
    body.Start();
    const std::string piece(100, 'p');
    for (int i = 0; i < 30; ++i) body.Receive(HTTPText::Bytes(piece));
    body.ReceiveEnd();
    r.ReceiveEnd();
    EXPECT_TRUE(writer.ResponseFinished());
    const std::string text = out.text;
    ASSERT_EQ(text.find("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), 0u);
    // Decode the chunks: sizes add up to 3000, then the last chunk.
    std::size_t at = text.find("\r\n\r\n") + 4, total = 0;
    for (;;) {
        const std::size_t eol = text.find("\r\n", at);
        const std::size_t size = std::stoul(text.substr(at, eol - at), nullptr, 16);
        // Steps over the line end after the size, the data and the line end behind it. A chunk of
        // 100 bytes at position k has the size 64 in hex, so the next one starts at k + 2 + 2 +
        // 100 + 2.
        at = eol + 2 + size + 2;
        if (size == 0) break;
        total += size;
    }
    EXPECT_EQ(total, 3000u);
    // The last chunk has size 0, so its step ends exactly at the end of the text; any byte sent
    // after it would show here.
    EXPECT_EQ(at, text.size());

    Collect big;
    HTTPResponseChunker chunker;
    const std::string block(5000, 'b');
    // A block of 5000 bytes goes out within this one call, with no ReceiveEnd to flush it. Its
    // size line is 1388, which is 5000 in hex, so the output is 6 + 5000 + 2 bytes.
    chunker(big).Receive(HTTPText::Bytes(block));
    EXPECT_EQ(big.text.substr(0, 6), "1388\r\n");
    EXPECT_EQ(big.text.size(), 6 + 5000 + 2u);
}

TEST(HTTPResponseMakerTest, CollectsAndTees)
{
    HTTPResponse target, second;
    HTTPResponseMaker maker, other;
    HTTPResponseTee2 tee;
    HTTPResponse r(201, U8("body"));
    r.Header(U8("X"), U8("y"));
    // The tee sends each event to both makers, and each maker fills the response it was bound to.
    StartReceiveAndEnd(tee(maker(target), other(second)), r);
    EXPECT_EQ(target.status, 201u);
    EXPECT_EQ(target.body, "body");
    EXPECT_EQ(S(target.headers.ValueOrEmpty(U8("X"))), "y");
    EXPECT_EQ(second.body, "body");

    HTTPResponse partial;
    HTTPResponseMaker stopped;
    // Only the start arrives, and the phrase stands in as the body. In the full response above,
    // the body that follows takes its place.
    stopped(partial).Start(404, U8("Not Found"));
    EXPECT_EQ(partial.body, "Not Found");
}

// The inserter puts its fields in as soon as the status line is out, so they come before the
// response's own. The length comes last because the writer adds it only when the fields are
// complete.
TEST(HTTPHeaderInserterTest, ServerHeadersThenSecurityHeaderThenThePlugInsOwn)
{
    Collect out;
    HTTPResponseWriter writer;
    HTTPHeaders extra;
    extra.Add(U8("X-Extra"), U8("e"));
    HTTPHeaderInserter inserter(writer(out), extra, false);
    HTTPResponse r(200, U8(""));
    r.Header(U8("X-Own"), U8("o"));
    StartReceiveAndEnd(inserter, r);
    EXPECT_EQ(out.text, "HTTP/1.1 200 OK\r\nX-Extra: e\r\nStrict-Transport-Security: max-age=31536000; "
                        "includeSubDomains\r\nX-Own: o\r\nContent-Length: 0\r\n\r\n");
}

class StringWriter : public AsyncDataWriter {
public:
    void Write(ConstBuffer& b) override
    {
        text.append(reinterpret_cast<const char*>(b.Rest().Start()), b.Left());
        // Marks all the bytes as taken. It has to come after the append, since Rest and Left
        // describe what has not been skipped yet.
        b.Skip(b.Left());
    }
    std::string text;
};

// Each call passes on at most max bytes, so a small max splits the output over many writes.
// Finished only says that no more will come; whether everything was sent is what Complete tells.
std::string Drain(AsyncDataReader& reader, uint32_t max = 2048)
{
    StringWriter w;
    while (!reader.Finished()) reader.Write(w, max);
    return w.text;
}

// The second argument holds ready-made header lines, each with its line end, and they go directly
// behind the status line. The length is added only while the response has none of its own.
TEST(AsyncReadersTest, ResponseReaderAddsContentLengthOnce)
{
    HTTPResponse r(200, U8("12345"));
    AsyncHTTPResponseReader a(r, ConstData("Date: d\r\n"));
    EXPECT_EQ(Drain(a), "HTTP/1.1 200 OK\r\nDate: d\r\nContent-Length: 5\r\n\r\n12345");
    r.Header(U8("Content-Length"), U8("5"));
    AsyncHTTPResponseReader b(r, ConstData(""));
    EXPECT_EQ(Drain(b), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n12345");
}

TEST(AsyncReadersTest, FileRangesAreClamped)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('0' + i % 10);
    const std::string path = dir.Write("f", content);
    dir.Write("empty", "");
    const uint64_t all = ~uint64_t(0);
    // The last two fields cut the expected body out of the content. An end past the file is pulled
    // back to 999, so 100 to the end gives 900 bytes. A start of 2000 becomes 999 and gives the
    // last byte. When the result covers the whole file, as 0-5000 does, the answer is a plain 200
    // without Content-Range, and so it is for the empty file, which has no byte to name.
    struct Case {
        const char* name;
        ByteRange range;
        const char* status;
        const char* contentRange;
        std::size_t first, count;
    } cases[] = {
        {"f", {0, all}, "HTTP/1.1 200 OK", "", 0, 1000},
        {"f", {100, all}, "HTTP/1.1 206 Partial Content", "bytes 100-999/1000", 100, 900},
        {"f", {0, 0}, "HTTP/1.1 206 Partial Content", "bytes 0-0/1000", 0, 1},
        {"f", {0, 5000}, "HTTP/1.1 200 OK", "", 0, 1000},
        {"f", {2000, all}, "HTTP/1.1 206 Partial Content", "bytes 999-999/1000", 999, 1},
        {"empty", {5, 9}, "HTTP/1.1 200 OK", "", 0, 0},
    };
    for (const auto& c : cases) {
        auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(dir.Path() + "/" + c.name)), false);
        AsyncHTTPFileReader reader(std::move(file), c.range, Instant::Now(), HTTPResponse(), ConstData(""));
        const std::string out = Drain(reader);
        EXPECT_EQ(StatusLine(out), c.status) << c.range.first;
        EXPECT_EQ(HeaderValue(out, "Content-Range"), c.contentRange) << c.range.first;
        EXPECT_EQ(HeaderValue(out, "Content-Length"), std::to_string(c.count));
        EXPECT_EQ(Body(out), std::string(c.name) == "f" ? content.substr(c.first, c.count) : "");
        EXPECT_TRUE(reader.Complete());
    }
}

TEST(AsyncReadersTest, FirstWriteIsBoundedAndALongHeadStaysWhole)
{
    TempDir dir;
    const std::string path = dir.Write("f", std::string(10000, 'z'));
    HTTPResponse headers;
    headers.Header(U8("X-Long"), HTTPText::Ref(std::string(5000, 'h')));
    auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(path)), false);
    AsyncHTTPFileReader reader(std::move(file), {0, ~uint64_t(0)}, Instant::Now(), headers, ConstData(""));
    StringWriter first;
    // The head alone is over 5000 bytes, so it does not fit the first write. The bound still
    // holds, and the rest of the head has to follow in the later writes.
    EXPECT_EQ(reader.Write(first, 2048), 2048u);
    EXPECT_EQ(first.text.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    const std::string rest = Drain(reader, 3000);
    const std::string all = first.text + rest;
    EXPECT_EQ(Body(all), std::string(10000, 'z'));
    EXPECT_EQ(HeaderValue(all, "X-Long").size(), 5000u);
}

TEST(AsyncReadersTest, AFileThatShrankIsNotComplete)
{
    TempDir dir;
    const std::string path = dir.Write("f", std::string(5000, 'z'));
    auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(path)), false);
    AsyncHTTPFileReader reader(std::move(file), {0, ~uint64_t(0)}, Instant::Now(), HTTPResponse(), ConstData(""));
    // The reader exists before the file is cut, so the length it announces is still 5000. Only 100
    // bytes are left to send: the reader must stop and not wait for more, and must report that the
    // answer is not complete.
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    const std::string out = Drain(reader);
    EXPECT_EQ(HeaderValue(out, "Content-Length"), "5000");
    EXPECT_TRUE(reader.Finished());
    EXPECT_FALSE(reader.Complete());
}

// Spaces around the numbers are accepted, and an open end becomes the largest uint64_t. A unit
// spelled Bytes is not recognised and gives the whole file, as a missing header does. An end
// before the start gives InvalidRange, and a range without a start gives NotANumeral.
TEST(RangeHeaderTest, Forms)
{
    auto parse = [](const char* v) {
        HTTPHeaders h;
        h.Add(U8("Range"), HTTPText::Ref(v));
        return ParseRangeHeader(h);
    };
    EXPECT_EQ(parse("bytes=0-0"), ByteRange(0, 0));
    EXPECT_EQ(parse("bytes= 5 -"), ByteRange(5, ~uint64_t(0)));
    EXPECT_EQ(parse("Bytes=1-2"), ByteRange(0, ~uint64_t(0)));
    EXPECT_THROW(parse("bytes=9-3"), InvalidRange);
    EXPECT_THROW(parse("bytes=-500"), NotANumeral);
    EXPECT_EQ(ParseRangeHeader(HTTPHeaders()), ByteRange(0, ~uint64_t(0)));
}

}  // namespace

namespace {

TEST(AsyncReadersTest, LargeBodyToASinkWithoutFileSending)
{
    TempDir dir;
    std::string content;
    // The letters repeat every 23 bytes, which does not divide a power of two. A block of 65536
    // bytes lost or sent twice would shift what follows by 9 letters and show in the comparison.
    for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 23);
    const std::string path = dir.Write("f", content);
    auto file = std::make_unique<FileReadingPath>(FileLocation(HTTPText::Ref(path)), false);
    // Starting at 10 leaves 199990 bytes, more than three full writes of 65536, so the reader has
    // to carry its place in the file over several calls.
    AsyncHTTPFileReader reader(std::move(file), {10, ~uint64_t(0)}, Instant::Now(), HTTPResponse(), ConstData(""));
    const std::string out = Drain(reader, 65536);
    EXPECT_EQ(HeaderValue(out, "Content-Range"), "bytes 10-199999/200000");
    EXPECT_EQ(Body(out), content.substr(10));
    EXPECT_TRUE(reader.Complete());
}

}  // namespace
