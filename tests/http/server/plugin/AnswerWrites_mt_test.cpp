// What an answer costs on its way to the socket, counted on a real loopback server: an answer whose bytes
// are all known by its end leaves in one write, whatever the pieces it was given in (counted, chunked, raw);
// a long body given whole is written from where it lies, not copied; every byte still arrives in order and
// the connection is kept. A kept-alive connection's requests to a plug-in keep one poll registration.

#include <gtest/gtest.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "core/StartReceiveAndEnd.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"

using namespace plugintest;

namespace {

std::string Pattern(std::size_t n, std::size_t salt = 0)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000 + salt) % 26);
    return s;
}

int MaxSegment(int descriptor)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_MAXSEG, &value, &length) != 0) return -1;
    return value;
}

// What the channel of the last request to each path counted once its answer was out.
struct Counts {
    uint64_t writes = 0;
    uint64_t copied = 0;
};

class AnswerWritesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counted answers, the body given whole as the download-request answer gives its lines.
        const auto counted = [this](const char* name, std::size_t size) {
            Register(name, [size](HTTPPlugInInterface& c) {
                HTTPResponse answer = PlainTextHTTPResponse(200, U8(""));
                answer.body = Pattern(size);
                StartReceiveAndEnd(c.Response(), answer);
            });
        };
        counted("small", 200);
        counted("nine", 9 * 1024);
        // Just under and just over what is held before writing.
        counted("held", HTTPPlugInInterface::cAnswerHoldLimit - 1024);
        counted("long", 1024 * 1024 + 3);
        // Chunked: a body of many small pieces, the chunk lines between them.
        Register("pieces", [](HTTPPlugInInterface& c) {
            HTTPResponseReceiver& response = c.Response();
            response.Start(200, U8("OK"));
            DataReceiver& body = response.StartBody();
            body.Start();
            for (std::size_t i = 0; i < 100; ++i) {
                const std::string piece = Pattern(100, i);
                body.Receive(HTTPText::Bytes(piece));
            }
            body.ReceiveEnd();
            response.ReceiveEnd();
        });
        // Raw, as the gather CGI writes: the head, then the body in pieces of 2048 bytes.
        Register("raw", [](HTTPPlugInInterface& c) {
            HTTPClientWriter writer(c);
            const std::string body = Pattern(20000);
            writer.WriteClient(HTTPText::Ref("HTTP/1.1 200\r\ncontent-length: 20000\r\n\r\n"));
            for (std::size_t at = 0; at < body.size(); at += 2048) writer.WriteClient(HTTPText::Ref(body.substr(at, 2048)));
        });
        Register("registrations", [this](HTTPPlugInInterface& c) {
            // The count the loop publishes is the one after this request's dispatch (the connection not reading).
            Eventually([this] { return server->Server().ReadingConnectionCount() == 0; });
            const ConnectedSocket& connection = c.Parameters()->connection;
            Answer(c, std::to_string(connection.RegistrationsMade()) + " " +
                          std::to_string(connection.RegistrationChanges()));
        });
        // Answers only once the loop has heard the client send more meanwhile.
        Register("late", [this](HTTPPlugInInterface& c) {
            lateRunning = true;
            Eventually([this] { return server->Server().QuietedRegistrations() != 0; });
            Answer(c, ReadBody(c));
        });
        server = std::make_unique<RunningServer>(TestConfiguration(root.Path()), registry);
    }

    void Register(const char* name, std::function<void(HTTPPlugInInterface&)> answer)
    {
        const std::string path = name;
        registry.Register(new FunctionPlugIn(name, [this, path, answer](HTTPPlugInInterface& c) {
            answer(c);
            c.Flush();
            std::lock_guard<std::mutex> lock(mutex);
            counts[path] = Counts{c.SocketWriteCount(), c.CopiedAnswerBytes()};
            counted.notify_all();
        }));
    }

    // The counts of the request to the path, once its plug-in has noted them (after its answer went out, so
    // perhaps after the client read it); each is taken once.
    Counts CountsOf(const std::string& path)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool noted = counted.wait_for(lock, std::chrono::milliseconds(cPatienceMs),
                                            [&] { return counts.count(path) != 0; });
        EXPECT_TRUE(noted) << path;
        const Counts c = counts[path];
        counts.erase(path);
        return c;
    }

    KivRootScope kivRoot;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;
    std::mutex mutex;
    std::condition_variable counted;
    std::atomic<bool> lateRunning{false};
    std::map<std::string, Counts> counts;
    std::unique_ptr<RunningServer> server;
};

std::string Dechunked(const std::string& body)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t line = body.find("\r\n", at);
        if (line == std::string::npos) return out + "<unterminated>";
        const std::size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
        if (size == 0) return out;
        out += body.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
}

TEST_F(AnswerWritesTest, AnAnswerKnownByItsEndLeavesInOneWriteAndArrivesWhole)
{
    const struct {
        const char* path;
        std::string body;
        bool chunked;
    } cases[] = {
        {"small", Pattern(200), false},
        {"nine", Pattern(9 * 1024), false},
        {"held", Pattern(HTTPPlugInInterface::cAnswerHoldLimit - 1024), false},
        {"pieces",
         [] {
             std::string all;
             for (std::size_t i = 0; i < 100; ++i) all += Pattern(100, i);
             return all;
         }(),
         true},
    };
    Client client(server->Port());
    for (const auto& c : cases) {
        const uint32_t before = DataSegmentsIn(client.Descriptor());
        client.Send(std::string("GET /") + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n");
        const std::string response = client.ReadResponse();
        ASSERT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << c.path;
        EXPECT_TRUE((c.chunked ? Dechunked(Body(response)) : Body(response)) == c.body) << c.path;
        const Counts counts = CountsOf(c.path);
        EXPECT_EQ(counts.writes, 1u) << c.path;
        // Every byte of it was copied once, into the channel's buffers; none twice.
        EXPECT_EQ(counts.copied, response.size()) << c.path;
        // One write makes one segment when a segment holds it all (loopback's do); a block each would make several.
        if (response.size() <= 16384 && MaxSegment(client.Descriptor()) >= 16384) {
            EXPECT_EQ(DataSegmentsIn(client.Descriptor()) - before, 1u) << c.path;
        }
    }
}

TEST_F(AnswerWritesTest, ALongBodyIsWrittenFromWhereItLiesAndTheConnectionIsKept)
{
    Client client(server->Port());
    client.Send("GET /long HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string response = client.ReadResponse();
    ASSERT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    EXPECT_TRUE(Body(response) == Pattern(1024 * 1024 + 3)) << Body(response).size() << " bytes";
    // Only the head was copied; the body went from the answer's own string to the socket.
    const std::size_t head = response.size() - Body(response).size();
    EXPECT_EQ(CountsOf("long").copied, head);
    client.Send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse()), Pattern(200));
}

TEST_F(AnswerWritesTest, ARawAnswerInPiecesLeavesInOneWriteAtTheChannelsEnd)
{
    Client client(server->Port());
    const uint32_t before = DataSegmentsIn(client.Descriptor());
    client.Send("GET /raw HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string response = client.ReadResponse();
    ASSERT_EQ(StatusLine(response), "HTTP/1.1 200");
    EXPECT_TRUE(Body(response) == Pattern(20000));
    if (MaxSegment(client.Descriptor()) >= 32768) {
        EXPECT_EQ(DataSegmentsIn(client.Descriptor()) - before, 1u);
    }
    // Nothing went out while the pieces came: the flush after them wrote it all at once.
    EXPECT_EQ(CountsOf("raw").writes, 1u);
    // A whole raw answer delimited by its length keeps the connection.
    client.Send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse()), Pattern(200));
}

TEST_F(AnswerWritesTest, AKeptAliveConnectionKeepsOnePollRegistrationAcrossItsPlugInRequests)
{
    Client client(server->Port());
    for (int i = 1; i <= 5; ++i) {
        client.Send("GET /registrations HTTP/1.1\r\nHost: h\r\n\r\n");
        // Registered for its first head, and never changed since: while the client waits for its answer, a request
        // thread's turn costs the registration nothing.
        EXPECT_EQ(Body(client.ReadResponse()), "1 0") << "request " << i;
        // The next head is sent once the connection is back and reading: sent earlier, it would find the
        // request still held, and quiet the registration.
        ASSERT_TRUE(Eventually([this] { return server->Server().ReadingConnectionCount() == 1; }));
    }
    EXPECT_EQ(server->Server().QuietedRegistrations(), 0u);
}

TEST_F(AnswerWritesTest, AClientSendingWhileItsRequestRunsQuietsTheRegistrationUntilItComesBack)
{
    Client client(server->Port());
    // The next head comes while the plug-in runs: the loop hears the bytes once and asks for nothing more (they
    // stay unread until the request is back); the request's return asks for the next head again, and reads it.
    client.Send("POST /late HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
    ASSERT_TRUE(Eventually([this] { return lateRunning.load(); }));
    client.Send("GET /registrations HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse()), "body");
    EXPECT_EQ(server->Server().QuietedRegistrations(), 1u);
    EXPECT_EQ(Body(client.ReadResponse()), "1 1");
    client.Send("GET /small HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(Body(client.ReadResponse()), Pattern(200));
}

}  // namespace
