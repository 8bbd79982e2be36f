// The server on a real loopback port: request heads, static files with byte ranges, keep-alive and the
// connection limit.

#include <gtest/gtest.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "../ServerFixture.h"
#include "http/server/static/ContentTypeMap.h"
#include "http/server/HTTPText.h"
#include "http/server/static/OpenFileCache.h"
#include "platform/ThreadGroup.h"

namespace {

// `extra` goes in right before the blank line, so it has to be whole header lines, each with its
// own "\r\n". Get("/a", "X: 1\r\n") gives "GET /a HTTP/1.1\r\nHost: t\r\nX: 1\r\n\r\n", and an
// empty `extra` leaves a complete head with "Host" alone.
std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// Each test gets its own directory, a 256-byte file.txt and a running server with tight limits.
// Members are destroyed in reverse order, so the server goes before the directory it serves and
// before the logger scope.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Byte i is the letter i % 26, so a range that starts a few bytes off shows different
        // text: offset 5 is 'f', offset 255 is 'v' (255 - 9 * 26 = 21).
        for (int i = 0; i < 256; ++i) file += static_cast<char>('a' + i % 26);
        root.Write("file.txt", file);
        HTTPServerConfiguration c = TestConfiguration(root.Path());
        // The value is in microseconds, so an idle connection lasts 0.3 seconds. Tests that wait
        // for a time-out stay quick, but a test must not pause longer than this between its
        // requests.
        c.ReadTimeOut = TimeInterval(300000);
        // Small enough that the 300-byte names and values used below exceed it, while the ordinary
        // requests stay well under it.
        c.MaxRequestLineLength = 200;
        server = std::make_unique<RunningServer>(c);
    }

    // Opens a fresh connection for each call and drops it on return. Use it where only the answer
    // matters; a test about closing or keep-alive needs its own Client.
    std::string Ask(const std::string& request)
    {
        Client client(server->Port());
        client.Send(request);
        return client.ReadResponse();
    }

    LoggerScope log;
    TempDir root;
    std::string file;
    std::unique_ptr<RunningServer> server;
};

TEST_F(ServerTest, MethodsOutsideTheFiveAreAnswered501WithTheErrorPage)
{
    // "get" stands in the list because method names are matched with their case: the lower-case
    // form counts as an unknown method and not as GET.
    for (const char* method : {"HEAD", "OPTIONS", "get"}) {
        Client client(server->Port());
        client.Send(std::string(method) + " /file.txt HTTP/1.1\r\nHost: t\r\n\r\n");
        const std::string r = client.ReadResponse();
        EXPECT_EQ(StatusLine(r), "HTTP/1.1 501 Not Implemented") << method;
        EXPECT_EQ(Body(r), "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>501 -- Not "
                           "Implemented</h1></body></html>");
        EXPECT_EQ(HeaderValue(r, "Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
        // An error answer never keeps the connection.
        EXPECT_TRUE(client.Closes()) << method;
    }
}

TEST_F(ServerTest, BadHeadsGetTheirStatus)
{
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET /file.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},            // no header line
        {"\r\nGET /file.txt HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request"},  // blank first line
        {"GET /file.txt\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request"},          // no second space
        {"GET /file.txt HTTP/1.1\r\nNoColon\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /file.txt HTTP/1.1\r\n: v\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /" + std::string(300, 'x') + " HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 414 Request-URI Too Long"},
        {"GET /file.txt HTTP/1.1\r\nX: " + std::string(300, 'y') + "\r\n\r\n", "HTTP/1.1 414 Request-URI Too Long"},
    };
    // The last two cases pass the 200-byte limit in different places, one in the request line and
    // one in a header line ("X: " and 300 bytes make 303). Both get 414, so the limit holds for
    // header lines too.
    for (const auto& c : cases) {
        Client client(server->Port());
        // A GET after the bad head must never be answered: the connection closes.
        client.Send(c.request + Get("/file.txt"));
        // Only the first 40 bytes of the request go into the failure message, which keeps the
        // 300-byte cases readable.
        EXPECT_EQ(StatusLine(client.ReadResponse()), c.status) << c.request.substr(0, 40);
        EXPECT_TRUE(client.Closes()) << c.request.substr(0, 40);
    }
}

TEST_F(ServerTest, BodyFramingThatCouldDesyncIsRefusedAndClosed)
{
    // Each case is a set of header lines that leaves the length of the body in doubt: two
    // different lengths, a sign, a hex form, a blank before the colon, or a transfer coding. The
    // malformed lengths get 400, the transfer codings 501.
    struct Case {
        const char* headers;
        const char* status;
    } cases[] = {
        {"Content-Length: 5\r\nContent-Length: 7\r\n", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 5, 7\r\n", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: -5\r\n", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: +5\r\n", "HTTP/1.1 400 Bad Request"},
        {"Content-Length: 0x5\r\n", "HTTP/1.1 400 Bad Request"},
        {"Content-Length : 5\r\n", "HTTP/1.1 400 Bad Request"},
        {"Transfer-Encoding: chunked\r\n", "HTTP/1.1 501 Not Implemented"},
        {"Transfer-Encoding: gzip\r\n", "HTTP/1.1 501 Not Implemented"},
    };
    for (const auto& c : cases) {
        Client client(server->Port());
        // What follows the head shows why guessing is no option. With a length of 5, "hello" would
        // be the body and the second GET a request; with 7, the body would end after "helloGE" and
        // the next request would begin at "T /file.txt". Closing the connection settles it.
        client.Send(Get("/file.txt", c.headers) + "hello" + Get("/file.txt"));
        EXPECT_EQ(StatusLine(client.ReadResponse()), c.status) << c.headers;
        EXPECT_TRUE(client.Closes()) << c.headers;
    }
    // The same length twice says one thing and is served.
    Client client(server->Port());
    // No body follows here, so the agreed length is 0 and the request is an ordinary GET for the
    // whole file.
    client.Send(Get("/file.txt", "Content-Length: 0\r\nContent-Length: 0\r\n"));
    EXPECT_EQ(Body(client.ReadResponse()), file);
}

TEST_F(ServerTest, AStaticGetWithABodyIsAnsweredOnceAndTheBodyNeverReadAsARequest)
{
    // The body is itself a complete and valid request for a file that exists. If the server took
    // it for one, the answer would be a 200 with "second", which the empty ReadAll below rules
    // out.
    const std::string smuggled = Get("/two.txt");
    root.Write("two.txt", "second");
    Client client(server->Port());
    // The declared length is exactly the size of the embedded request, so all of it belongs to the
    // first request's body.
    client.Send(Get("/file.txt", "Content-Length: " + std::to_string(smuggled.size()) + "\r\n") + smuggled);
    EXPECT_EQ(Body(client.ReadResponse()), file);
    EXPECT_EQ(client.ReadAll(), "");
    EXPECT_TRUE(client.Closes());
}

TEST_F(ServerTest, LineOfExactlyTheLimitIsAccepted)
{
    // "GET /" + name + " HTTP/1.1" is exactly 200 bytes.
    const std::string name(200 - 14, 'n');
    // The file has to exist, so that an accepted line shows as 200 and cannot be mixed up with a
    // 404.
    root.Write(name, "ok");
    EXPECT_EQ(StatusLine(Ask(Get("/" + name))), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Ask(Get("/" + name + "n"))), "HTTP/1.1 414 Request-URI Too Long");
}

TEST_F(ServerTest, IdleConnectionIsClosedAfterReadTimeOutWithItsLine)
{
    // The head stops in the middle of the request line, so there is nothing to answer. The
    // connection can only end through the 0.3 second ReadTimeOut set in SetUp.
    Client client(server->Port());
    client.Send("GET /file");
    EXPECT_TRUE(client.Closes());
    EXPECT_TRUE(log.logger.WaitFor("D: Closing HTTP connection on 127.0.0.1"));
}

TEST_F(ServerTest, StaticFileWithFixedHeaders)
{
    const std::string r = Ask(Get("/file.txt"));
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(r), file);
    EXPECT_EQ(HeaderValue(r, "Content-Length"), "256");
    EXPECT_EQ(HeaderValue(r, "Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
    // These two values change with the clock and the file's time, so only their presence is
    // checked; HeaderValue gives "" for a header that is not there.
    EXPECT_NE(HeaderValue(r, "Date"), "");
    EXPECT_NE(HeaderValue(r, "Last-Modified"), "");
    EXPECT_EQ(HeaderValue(r, "Content-Range"), "");
    // No content-type map is installed here: the type is unknown, and never left to the browser to guess.
    EXPECT_EQ(HeaderValue(r, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(HeaderValue(r, "X-Content-Type-Options"), "nosniff");
}

// The lines of a response's head, without the blank line that ends it.
std::vector<std::string> HeadLines(const std::string& response)
{
    std::vector<std::string> lines;
    // `end` is where the last line's own "\r\n" begins, as that pair is the first half of the
    // "\r\n\r\n" found here.
    const std::size_t end = response.find("\r\n\r\n");
    // For "A\r\nB\r\n\r\n", `end` is 4: the first turn takes "A" and moves to 3, the second finds
    // its "\r\n" at 4, takes "B" and moves to 6, past `end`. The blank line is therefore never
    // added.
    for (std::size_t at = 0; at < end;) {
        const std::size_t next = response.find("\r\n", at);
        lines.push_back(response.substr(at, next - at));
        at = next + 2;
    }
    return lines;
}

// A file answer's head is made of parts prepared ahead: every line, its value and its place must be what
// peers have always been given, for every security-header setting and with or without a range or a close.
TEST(ServerStaticHead, FileAnswersHaveTheirLinesInTheirOrder)
{
    LoggerScope log;
    TempDir root;
    root.Write("f.bin", "0123456789");
    const std::string sts = "Strict-Transport-Security: max-age=31536000; includeSubDomains";
    // Each setting gets a server of its own, because the configuration is handed over when the
    // server is built.
    for (bool security : {false, true}) {
        SCOPED_TRACE(security ? "with security headers" : "without security headers");
        HTTPServerConfiguration c = TestConfiguration(root.Path());
        c.AddSecurityHeaders = security;
        RunningServer server(c);
        // These lines close every file answer in this order, after the ones that depend on the
        // request. The security setting adds just X-XSS-Protection, at the end; the other lines
        // are sent either way.
        std::vector<std::string> fields = {"Content-Type: application/octet-stream", sts,
                                           "X-Content-Type-Options: nosniff"};
        if (security) fields.push_back("X-XSS-Protection: 1; mode=block");
        // `lines` holds only the part of the head that varies with the request. Note the places:
        // "Connection: close" and "Content-Range" both come after "Date" and before
        // "Content-Length". The range 2-4 includes both ends, so its length is 3.
        struct Case {
            const char* extra;
            std::vector<std::string> lines;  // "Date" and "Last-Modified" stand for their lines
        } cases[] = {
            {"", {"HTTP/1.1 200 OK", "Date", "Content-Length: 10", "Last-Modified"}},
            {"Connection: close\r\n", {"HTTP/1.1 200 OK", "Date", "Connection: close", "Content-Length: 10",
                                         "Last-Modified"}},
            {"Range: bytes=2-4\r\n", {"HTTP/1.1 206 Partial Content", "Date", "Content-Range: bytes 2-4/10",
                                        "Content-Length: 3", "Last-Modified"}},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.extra);
            std::vector<std::string> expected = k.lines;
            expected.insert(expected.end(), fields.begin(), fields.end());
            // Twice on one connection (unless it closes): the second answer is made from what the first left.
            const int rounds = std::string(k.extra).find("close") == std::string::npos ? 2 : 1;
            Client client(server.Port());
            for (int i = 0; i < rounds; ++i) {
                client.Send(Get("/f.bin", k.extra));
                std::vector<std::string> lines = HeadLines(client.ReadResponse());
                // The two time-dependent lines are cut down to their names, so that the comparison
                // still checks their place in the head. rfind with position 0 matches only at the
                // start of the line.
                for (std::string& line : lines) {
                    if (line.rfind("Date: ", 0) == 0) line = "Date";
                    if (line.rfind("Last-Modified: ", 0) == 0) line = "Last-Modified";
                }
                // Whole vectors are compared, so an additional, absent or swapped line fails as
                // well as a wrong value.
                EXPECT_EQ(lines, expected);
            }
        }
    }
}

// A map whose types are views of fixed texts, by the file name's last letter.
class LetterTypes : public ContentTypeMap {
public:
    // The result is a view, so the text behind it must outlive the call; string literals do.
    UStringRef<UTF8> GetContentType(const FileLocation& file) const override
    {
        const UStringRef<UTF8> path = file.PathRef();
        // An empty path has no last letter and goes to the default branch as 0. The empty type
        // returned there is what the server answers as "application/octet-stream".
        switch (path.SizeInUnits() ? path.begin()[path.SizeInUnits() - 1] : 0) {
        case 'a': return U8("type/a");
        case 'b': return U8("type/bb");
        case 'c': return U8("type/a");  // the same text as "a"'s
        case 'd': return U8("type/d");  // as long as "a"'s
        default: return U8("");
        }
    }
};

// The location argument is not used: the types depend on the file name alone.
std::unique_ptr<ContentTypeMap> MakeLetterTypes(const FileLocation&) { return std::make_unique<LetterTypes>(); }

TEST(ServerStaticHead, EachFileGoesOutWithItsOwnContentType)
{
    LoggerScope log;
    TempDir root;
    // Each file contains its own name, so the body tells which file was really served.
    for (const char* name : {"x.a", "x.b", "x.c", "x.d", "x.z"}) root.Write(name, name);
    // The maker is a process-wide setting. It is installed before the server is built and the
    // former one is put back after the server's scope has ended, so that no other test sees these
    // types.
    const ContentTypeMapMaker before = SetContentTypeMapMaker(MakeLetterTypes);
    {
        RunningServer server(TestConfiguration(root.Path()));
        const struct {
            const char* name;
            const char* type;
        } cases[] = {
            {"x.a", "type/a"},
            {"x.a", "type/a"},
            {"x.b", "type/bb"},
            {"x.a", "type/a"},
            {"x.z", "application/octet-stream"},
            {"x.c", "type/a"},
            {"x.d", "type/d"},
            {"x.a", "type/a"},
            {"x.b", "type/bb"},
            {"x.z", "application/octet-stream"},
        };
        Client client(server.Port());
        // All requests share one connection, and the order goes back and forth between types. A
        // type left over from the answer before would show: "x.d" after "x.c" has a type of equal
        // length but different text, and "x.z" after "x.a" has none at all.
        for (const auto& k : cases) {
            client.Send(Get(std::string("/") + k.name));
            const std::string r = client.ReadResponse();
            EXPECT_EQ(HeaderValue(r, "Content-Type"), k.type) << k.name;
            EXPECT_EQ(Body(r), k.name);
        }
    }
    SetContentTypeMapMaker(before);
}

TEST_F(ServerTest, RangesAreAnsweredWithTheirBytes)
{
    // `first` and `count` give the expected body as a piece of the file: "bytes=5-" runs to the
    // last byte, 255, which makes 251 bytes. A range that is not understood, or that covers the
    // whole file, gives a plain 200 with all 256 bytes and no Content-Range.
    struct Case {
        const char* range;
        const char* status;
        const char* contentRange;
        std::size_t first, count;
    } cases[] = {
        {"bytes=0-0", "HTTP/1.1 206 Partial Content", "bytes 0-0/256", 0, 1},
        {"bytes=5-", "HTTP/1.1 206 Partial Content", "bytes 5-255/256", 5, 251},
        {"bytes=10-19", "HTTP/1.1 206 Partial Content", "bytes 10-19/256", 10, 10},
        {"bytes=0-5000", "HTTP/1.1 200 OK", "", 0, 256},                           // clamped: whole file
        {"bytes=255-", "HTTP/1.1 206 Partial Content", "bytes 255-255/256", 255, 1},  // the last byte
        {"bytes = 1-2", "HTTP/1.1 200 OK", "", 0, 256},                            // no "bytes="
        {"bytes=7", "HTTP/1.1 200 OK", "", 0, 256},                                // no "-"
        {"bytes=-100", "HTTP/1.1 200 OK", "", 0, 256},                             // suffix form not served
        {"bytes=0-1,5-9", "HTTP/1.1 200 OK", "", 0, 256},                          // lists not served
    };
    for (const auto& c : cases) {
        const std::string r = Ask(Get("/file.txt", std::string("Range: ") + c.range + "\r\n"));
        EXPECT_EQ(StatusLine(r), c.status) << c.range;
        EXPECT_EQ(HeaderValue(r, "Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(Body(r), file.substr(c.first, c.count)) << c.range;
    }
}

TEST_F(ServerTest, InvertedRangeIs416)
{
    const std::string r = Ask(Get("/file.txt", "Range: bytes=9-3\r\n"));
    // Only the code is compared, 13 characters up to the blank after 416; the reason phrase is
    // left open.
    EXPECT_EQ(StatusLine(r).substr(0, 13), "HTTP/1.1 416 ");
    // There is no range to name, so "*" takes its place and the client still learns the file's
    // size.
    EXPECT_EQ(HeaderValue(r, "Content-Range"), "bytes */256");
}

TEST_F(ServerTest, CurlFetchesFileAndRange)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/file.txt";
    EXPECT_EQ(RunCommand("curl -s " + url), file);
    // curl's -r takes both ends as included: 3-6 is four bytes.
    EXPECT_EQ(RunCommand("curl -s -r 3-6 " + url), file.substr(3, 4));
    // The added "x" asks for /file.txtx, which does not exist. The body is thrown away, so the
    // command's output is the status code alone.
    EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' " + url + "x"), "404");
}

TEST_F(ServerTest, BadPathsAreRefused)
{
    mkdir((root.Path() + "/sub").c_str(), 0755);
    root.Write("sub/in.txt", "inside");
    TempDir outside;
    outside.Write("secret.txt", "secret");
    // Three links are made: a file link and a directory link that lead out of the root, and one
    // that stays inside. Only where a link ends decides: inner.txt is served, the other two are
    // answered like files that do not exist.
    ASSERT_EQ(symlink((outside.Path() + "/secret.txt").c_str(), (root.Path() + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path().c_str(), (root.Path() + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink((root.Path() + "/file.txt").c_str(), (root.Path() + "/inner.txt").c_str()), 0);
    // Two kinds of refusal are told apart. A path that is well formed but names no servable file
    // gets 404, and so does a directory. A path with dot segments, an encoded slash or backslash,
    // or bytes that are not UTF-8 gets 400, even where it would lead back into the root, as
    // "/sub/%2e%2e/file.txt" does.
    struct Case {
        const char* target;
        const char* status;
    } cases[] = {
        {"/missing.txt", "HTTP/1.1 404 Not Found"},
        {"/sub", "HTTP/1.1 404 Not Found"},
        {"/", "HTTP/1.1 404 Not Found"},
        {"/sub/in.txt", "HTTP/1.1 200 OK"},
        {"/sub/%2e%2e/file.txt", "HTTP/1.1 400 Bad Request"},
        {"/sub%2Fin.txt", "HTTP/1.1 400 Bad Request"},
        {"/sub%5Cin.txt", "HTTP/1.1 400 Bad Request"},
        {"/sub/../../file.txt", "HTTP/1.1 400 Bad Request"},
        {"/%ff.txt", "HTTP/1.1 400 Bad Request"},
        {"/link.txt", "HTTP/1.1 404 Not Found"},
        {"/linkdir/secret.txt", "HTTP/1.1 404 Not Found"},
        {"/inner.txt", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        const std::string r = Ask(Get(c.target));
        EXPECT_EQ(StatusLine(r), c.status) << c.target;
        // Searches the whole answer, head included. As "/linkdir/secret.txt" has the word in its
        // target, this also checks that the error answer does not repeat the target.
        EXPECT_EQ(r.find("secret"), std::string::npos) << c.target;
    }
}

// Descriptors this process holds on files below the directory.
std::size_t DescriptorsBelow(const std::string& directory)
{
    char resolved[PATH_MAX];
    // The links in /proc/self/fd show resolved paths, so the directory has to be resolved too or a
    // link on the way to it would hide every match.
    if (!realpath(directory.c_str(), resolved)) return 0;
    // The closing slash keeps a neighbour out: with "/tmp/a/" as the prefix, a file in "/tmp/ab"
    // is not counted.
    const std::string prefix = std::string(resolved) + "/";
    std::size_t count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[PATH_MAX];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            // readlink adds no terminating NUL, so the text is built from the returned length. It
            // fails for the entries "." and "..", which are no links, and these are skipped by n >
            // 0.
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)).compare(0, prefix.size(), prefix) == 0) ++count;
        }
        closedir(d);
    }
    return count;
}

TEST_F(ServerTest, AFileAskedForAgainIsNotOpenedAgainYetIsServedAsItIsNow)
{
    // Client and server share the process, so the test can read the handler's counter directly and
    // look at the difference across its own requests.
    StaticFileHandler& pool = server->Server().StaticFiles();
    const uint64_t opened = pool.OpenedFileCount();
    const auto start = std::chrono::steady_clock::now();
    const int asks = 20;
    // Every Ask makes a new connection, so the kept descriptor has to be shared between
    // connections for the count to stay low.
    for (int i = 0; i < asks; ++i) ASSERT_EQ(Body(Ask(Get("/file.txt"))), file);
    // A kept descriptor serves for a second: however slow the run, no more opens than seconds it took.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // A run of under a second may open the file once; one of 2.5 seconds up to three times, as the
    // duration is cut down to 2.
    EXPECT_LE(pool.OpenedFileCount() - opened, uint64_t(1 + seconds.count()));

    const std::string path = root.Path() + "/file.txt";
    // The steps run in this order on the same path, each starting from what the one before left.
    // `body` is null where only the status is checked.
    struct Step {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. An ASSERT inside
        // one ends just that lambda; the test goes on to the request and its checks.
        void (*change)(const std::string& path);
        const char* status;
        const char* body;
    } steps[] = {
        {"rewritten in place",
         [](const std::string& p) {
             std::ofstream out(p, std::ios::binary | std::ios::trunc);
             out << "rewritten";
         },
         "HTTP/1.1 200 OK", "rewritten"},
        {"renamed over",
         [](const std::string& p) {
             std::ofstream(p + ".new", std::ios::binary) << "renamed over it";
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
         },
         "HTTP/1.1 200 OK", "renamed over it"},
        {"removed", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, "HTTP/1.1 404 Not Found", nullptr},
        {"made again", [](const std::string& p) { std::ofstream(p, std::ios::binary) << "again"; }, "HTTP/1.1 200 OK",
         "again"},
    };
    for (const Step& step : steps) {
        // The change comes straight after an answer, while a descriptor for the old file may still
        // be kept. An answer made from it without looking at the file again would show the old
        // size, the replaced file or a removed one.
        step.change(path);
        const std::string r = Ask(Get("/file.txt"));
        EXPECT_EQ(StatusLine(r), step.status) << step.what;
        if (step.body) {
            EXPECT_EQ(Body(r), step.body) << step.what;
        }
    }
}

TEST_F(ServerTest, KeptDescriptorsAreFewAndClosedWhenTheirTimeIsUpWithoutAnotherRequest)
{
    const int files = 100;
    for (int i = 0; i < files; ++i) root.Write("f" + std::to_string(i), "file " + std::to_string(i));
    Client client(server->Port());
    // Far more files than the cache holds are asked for, one after the other on one connection, so
    // descriptors must be given up along the way and not only when their time ends.
    for (int i = 0; i < files; ++i) {
        client.Send(Get("/f" + std::to_string(i)));
        ASSERT_EQ(Body(client.ReadResponse()), "file " + std::to_string(i));
    }
    // The kept ones and at most the answer just written.
    EXPECT_LE(DescriptorsBelow(root.Path()), OpenFileCache::cDefaultCapacity + 1);
    // A file removed while kept open would hold its disk space: the loop closes it when its time is up.
    ASSERT_EQ(unlink((root.Path() + "/f" + std::to_string(files - 1)).c_str()), 0);
    // Linux lists a removed file that is still open under its old path with " (deleted)" added, so
    // the prefix match goes on counting it until it is closed. No request is sent while waiting:
    // the loop must wake by itself.
    EXPECT_TRUE(Eventually([&] { return DescriptorsBelow(root.Path()) == 0; }));
}

TEST_F(ServerTest, PostToStaticPathIs405)
{
    // POST is a method the server knows, unlike those answered 501, but a static file does not
    // take it.
    const std::string r = Ask("POST /file.txt HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 405 Method Not Allowed");
}

TEST_F(ServerTest, TargetWithoutPathIs404AndClosed)
{
    Client client(server->Port());
    // The request does not ask for a close, so ending the connection is the server's own doing.
    client.Send("GET ?x=1 HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(StatusLine(client.ReadResponse()), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(client.Closes());
}

TEST_F(ServerTest, PipelinedGetsAreAnsweredInOrderOnOneSocket)
{
    root.Write("two.txt", "second");
    Client client(server->Port());
    // The three requests leave in one Send, so the server may find the second and third already in
    // its buffer when the first is done. The bodies differ, which makes an answer out of turn
    // visible.
    client.Send(Get("/file.txt") + Get("/two.txt") + Get("/file.txt", "Range: bytes=1-2\r\n"));
    EXPECT_EQ(Body(client.ReadResponse()), file);
    EXPECT_EQ(Body(client.ReadResponse()), "second");
    EXPECT_EQ(Body(client.ReadResponse()), file.substr(1, 2));
    // Still open for a fourth.
    client.Send(Get("/two.txt"));
    EXPECT_EQ(Body(client.ReadResponse()), "second");
}

TEST_F(ServerTest, ConnectionCloseIsHonoured)
{
    // The option is compared without regard to case, so all three spellings must end the
    // connection.
    for (const char* value : {"close", "CLOSE", "Close"}) {
        Client client(server->Port());
        client.Send(Get("/file.txt", std::string("Connection: ") + value + "\r\n") + Get("/file.txt"));
        EXPECT_EQ(Body(client.ReadResponse()), file);
        // The second request is never answered.
        EXPECT_EQ(client.ReadAll(), "") << value;
    }
}

TEST(ServerLimits, AtMaxConnectionsTheSlowestHeadGivesWayToANewClient)
{
    LoggerScope log;
    TempDir root;
    root.Write("a.txt", "A");
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.MaxConnections = 1;
    RunningServer server(c);
    Client first(server.Port());
    // Its first answer shows the first client was accepted; its unfinished second head then holds the only slot,
    // and it is the slot a new client takes.
    first.Send(Get("/a.txt"));
    EXPECT_EQ(Body(first.ReadResponse()), "A");
    // This head never gets its end, so the connection stays in the reading state, where it can be
    // closed for a newcomer without spoiling an answer.
    first.Send("GET /a.txt");
    Client second(server.Port());
    second.Send(Get("/a.txt"));
    EXPECT_EQ(Body(second.ReadResponse()), "A");
    EXPECT_TRUE(first.Closes());
    // The two counters tell the outcomes apart: the old connection was put out, and the new one
    // was not turned away.
    EXPECT_EQ(server.Server().EvictedCount(), 1u);
    EXPECT_EQ(server.Server().RefusedCount(), 0u);
}

// Counts the passes of the loop: each one that polls asks for the poll's time-out, and each one pumps.
class PassCountingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    // Plain ints are enough: the test below calls Run on its own thread and reads them after it
    // has returned.
    int polls() const { return m_polls; }
    int pumps() const { return m_pumps; }

protected:
    // The base class's time-out is passed on unchanged, so counting does not alter how the loop
    // runs. The method is const, hence the mutable counter.
    TimeInterval PollTimeout() const override
    {
        ++m_polls;
        return HTTPServer::PollTimeout();
    }
    void OnPumpingSockets() override { ++m_pumps; }

private:
    mutable int m_polls = 0;
    int m_pumps = 0;
};

TEST(ServerLimits, StopEventSetBeforeRunEndsAtOnceWithTheStopFlag)
{
    LoggerScope log;
    TempDir root;
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    UnixPlatform::Event stop;
    ServerSocketVector sockets;
    ASSERT_TRUE(TryBindWithRetry(c, stop, &sockets));
    PassCountingServer server(c, HTTPPlugInDispatch::None(), stop, &sockets);
    // The event must be set before Run, which does not return until the loop ends and here has the
    // test's only thread.
    stop.SetEvent();
    server.Run();
    // At once: not a single pass, not even one poll's time-out.
    EXPECT_EQ(server.polls(), 0);
    EXPECT_EQ(server.pumps(), 0);
    EXPECT_TRUE(server.StopFlag().load());
}

TEST(ServerLimits, NoSocketsGivesInitializationError)
{
    LoggerScope log;
    TempDir root;
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    UnixPlatform::Event stop;
    ServerSocketVector none;
    // The constructor itself throws, so a server without a listening socket never comes to exist.
    EXPECT_THROW(HTTPServer(c, HTTPPlugInDispatch::None(), stop, &none), HTTPServerInitalizationError);
}

}  // namespace

namespace {

TEST(ServerHeadLimits, HeadersOverTheSizeLimitCloseTheConnectionWithoutAnAnswer)
{
    LoggerScope log;
    TempDir root;
    root.Write("a.txt", "A");
    // The limit is a static shared by every server in the process. It is changed before the server
    // starts and restored after the inner scope has ended it, so no running server sees the value
    // change.
    const uint32_t saved = HTTPHeaders::m_headersTotalSizeLimit;
    HTTPHeaders::m_headersTotalSizeLimit = 400;  // set before the server thread starts
    {
        RunningServer server(TestConfiguration(root.Path()));
        Client client(server.Port());
        std::string request = "GET /a.txt HTTP/1.1\r\n";
        // Each line is 87 bytes with its "\r\n", so eight make 696, well over 400, though no
        // single line reaches the limit. It is the total that counts.
        for (int i = 0; i < 8; ++i) request += "X-" + std::to_string(i) + ": " + std::string(80, 'v') + "\r\n";
        client.Send(request + "\r\n");
        // Nothing at all is sent, not even a status line; the reason appears only in the log.
        EXPECT_EQ(client.ReadAll(), "");
        EXPECT_TRUE(log.logger.WaitFor("D: PumpSockets read error with client -- 127.0.0.1: The maximun allowed "
                                       "size for HTTP headers has been reached."));
        // A second client with a small head is served by the same server, so the failure ended one
        // connection and not the loop.
        Client small(server.Port());
        small.Send("GET /a.txt HTTP/1.1\r\nHost: t\r\n\r\n");
        EXPECT_EQ(Body(small.ReadResponse()), "A");
    }
    HTTPHeaders::m_headersTotalSizeLimit = saved;
}

}  // namespace

namespace {

// Hands every request to a thread that answers on the raw socket once released and closes the connection:
// the only counted connection is then a request held by a thread, and nothing is left to poll.
class HeldThreadDispatch : public HTTPPlugInDispatch {
public:
    // Every path yields the same non-null pointer, which is enough to route the request to
    // ProcessRequest. That method ignores the plug-in, so the marker is just an address and holds
    // no plug-in.
    HTTPPlugIn* Lookup(const URLPath&) const override { return reinterpret_cast<HTTPPlugIn*>(&m_marker); }
    void ProcessRequest(HTTPPlugIn&, const HTTPRequestPtr& request, PlugInAnswers&, const std::atomic<bool>&,
                        const HTTPServerConfiguration&, ThreadGroup& threads) const override
    {
        // The thread outlives this call, so it gets its own shared pointer to the request and the
        // hold. The lambda is mutable because it resets `held` itself. It also captures `this`, so
        // the dispatch must outlive the thread.
        HTTPRequestPtr held = request;
        auto hold = std::make_shared<RequestHold>(request);
        CreateThread(threads, [this, held, hold]() mutable {
            started.SetEvent();
            // The wait has an upper bound, so a test that fails before setting `release` does not
            // leave the thread waiting forever.
            UnixPlatform::WaitForSingleEvent(release, TimeInterval(int64_t(cPatienceMs) * 1000));
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            ConstBuffer out(HTTPText::Bytes(answer));
            // Waits up to a second each time for the socket to take more, and gives up on the rest
            // if it does not.
            while (!out.AtEnd() && SelectWriteSocket(held->connection.Descriptor(), TimeInterval(1000000)))
                held->connection.Write(out);
            // The order matters: the socket is closed and the request let go before the hold is
            // released, and `finished` comes last. Whoever has waited for it knows that the thread
            // is done with the connection.
            held->connection.Reset();
            held.reset();
            hold->Release();
            finished.SetEvent();
        });
    }

    // `started` and `finished` are set by the thread, `release` by the test. They are mutable
    // because ProcessRequest is const.
    mutable UnixPlatform::Event started, release, finished;

private:
    mutable char m_marker = 0;
};

TEST(ServerLimits, RequestsOnThreadsAreTakenBackAtTheConnectionLimit)
{
    LoggerScope log;
    TempDir root;
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.MaxConnections = 1;
    // Declared before the server and so destroyed after it, since the server and its request
    // threads use it.
    HeldThreadDispatch dispatch;
    RunningServer server(c, dispatch);
    const TimeInterval patience(int64_t(cPatienceMs) * 1000);
    Client first(server.Port());
    first.Send(Get("/threaded"));
    // Without this wait the second client might arrive while the first is still sending its head,
    // and would then take its slot instead of being refused.
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(dispatch.started, patience));
    // The only slot is a request being served: nothing to close for room, so the newcomer is told so at once.
    Client second(server.Port());
    second.Send(Get("/threaded"));
    const std::string refused = second.ReadResponse();
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(HeaderValue(refused, "Connection"), "close");
    EXPECT_TRUE(second.Closes());
    // Only now may the first request be answered: until here it had to fill the slot, so that the
    // 503 above was certain.
    dispatch.release.SetEvent();
    EXPECT_EQ(Body(first.ReadResponse()), "ok");
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(dispatch.finished, patience));
    // With every counted connection on a request thread, the finished one still comes back and frees the slot.
    Client third(server.Port());
    third.Send(Get("/threaded"));
    EXPECT_EQ(Body(third.ReadResponse()), "ok");
    // Just the second client was turned away; the third got the slot the first had left.
    EXPECT_EQ(server.Server().RefusedCount(), 1u);
}

}  // namespace

namespace {

TEST(ServerKeepAlive, AResponseCutShortByTheWriteTimeOutClosesTheConnection)
{
    LoggerScope log;
    TempDir root;
    // 32 MiB is far more than the sockets take in while the client reads nothing, so the write is
    // sure to stall.
    const std::size_t size = 32 * 1024 * 1024;
    root.Write("big.bin", std::string(size, 'q'));
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    // 0.2 seconds, counted in microseconds.
    c.WriteTimeOut = TimeInterval(200000);
    RunningServer server(c);
    Client client(server.Port());
    client.Send(Get("/big.bin"));
    // Read nothing until the server has given up on the stalled transfer.
    EXPECT_TRUE(log.logger.WaitFor("D: Closing HTTP connection on 127.0.0.1"));
    // What comes out now is only what had been buffered before the server gave up. It must be less
    // than the body alone, which proves that the answer was cut short.
    const std::string received = client.ReadAll();
    EXPECT_LT(received.size(), size);
    EXPECT_TRUE(client.Closes());  // never kept for another request
}

// Asks the loop to close the writing connections in the pass after a request for /close... arrives, as a
// server does when what it serves has been replaced under it.
class ClosingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    // Atomic because the test's thread polls it while the server is running.
    std::atomic<int> closings{0};

protected:
    void OnNewRequest(const HTTPRequestPtr& request) override
    {
        // Only takes note of the request; the close itself waits for the next OnPumpingSockets, by
        // when the answer can be under way.
        if (HTTPText::Std(request->url.UTextWithFragment()).find("/close") != std::string::npos) m_close = true;
    }
    void OnPumpingSockets() override
    {
        if (!m_close) return;
        // Cleared first, so one request leads to one close. The counter goes up only after the
        // close, so a test that reads 1 knows it has been done.
        m_close = false;
        CloseWritingConnections();
        closings.fetch_add(1);
    }

private:
    bool m_close = false;
};

TEST(ServerKeepAlive, ClosingTheWritingConnectionsClosesTheirSocketsAtOnce)
{
    LoggerScope log;
    TempDir root;
    // Far more than the loopback socket buffers hold: the answer is still being written when the close comes.
    const std::size_t size = 32 * 1024 * 1024;
    root.Write("close.bin", std::string(size, 'q'));
    root.Write("small.txt", "small");
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    // A connection taken back as if its answer were whole would stay open this long.
    c.ReadTimeOut = TimeInterval(int64_t(3600) * 1000000);
    // With<ClosingServer> makes the server of that type, which is what allows the cast on the next
    // line.
    auto running = RunningServer::With<ClosingServer>(c);
    auto& server = static_cast<ClosingServer&>(running->Server());
    Client client(running->Port());
    client.Send(Get("/close.bin"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(cPatienceMs);
    // Waits for the close without reading from the client, so the transfer stays unfinished; the
    // deadline ends the wait if the close never comes.
    while (server.closings.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(1, server.closings.load());
    const std::string received = client.ReadAll();
    // The head had gone out before the close, so the client sees a normal 200. Only the body,
    // shorter than its Content-Length, tells that the answer was broken off.
    EXPECT_EQ("HTTP/1.1 200 OK", StatusLine(received));
    EXPECT_LT(received.size(), size);
    EXPECT_TRUE(client.Closes());
    // The loop goes on serving.
    Client next(running->Port());
    next.Send(Get("/small.txt"));
    EXPECT_EQ("small", Body(next.ReadResponse()));
}

}  // namespace
