// Raw answers of many output blocks, as the gather CGI writes its file lists, on a real loopback server:
// every byte arrives in order, in few segments, the socket holds nothing back once the answer is done (the
// next request on the connection finds it released), over TLS as well, and a client that stops reading
// still runs out the channel's time-out.

#include <gtest/gtest.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"

using namespace plugintest;

namespace {

std::string Pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1024) % 26);
    return s;
}

// The head of a raw answer whose body is n bytes.
std::string Head(std::size_t n) { return "HTTP/1.1 200\r\ncontent-length: " + std::to_string(n) + "\r\n\r\n"; }

int SocketOption(int descriptor, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(descriptor, IPPROTO_TCP, option, &value, &length) != 0) return -1;
    return value;
}

class RawAnswerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written as the gather CGI writes: the head, then the body in pieces of 2048 bytes.
        const auto raw = [this](const char* name, std::size_t size) {
            registry.Register(new FunctionPlugIn(name, [size](HTTPPlugInInterface& c) {
                HTTPClientWriter writer(c);
                const std::string body = Pattern(size);
                writer.WriteClient(HTTPText::Ref(Head(size)));
                for (std::size_t at = 0; at < size; at += 2048)
                    if (!writer.WriteClient(HTTPText::Ref(body.substr(at, 2048)))) return;
            }));
        };
        raw("raw200k", 200 * 1024 + 7);
        // Head and body fill the last output block exactly: no bytes are left for the end of the channel.
        raw("rawblocks", 64 * 1024 - Head(64 * 1024).size());
        raw("raw3m", 3 * 1024 * 1024 + 1);
        registry.Register(new FunctionPlugIn("rawnolength", [](HTTPPlugInInterface& c) {
            HTTPClientWriter writer(c);
            writer.WriteClient(HTTPText::Ref("HTTP/1.1 200 OK\r\n\r\n" + Pattern(10000)));
        }));
        // Whether the connection's socket holds partial segments back when a request arrives on it.
        registry.Register(new FunctionPlugIn("held", [](HTTPPlugInInterface& c) {
            Answer(c, "held=" + std::to_string(SocketOption(c.Parameters()->connection.Descriptor(), TCP_CORK)));
        }));
        // 64 MiB: more than the socket buffers of both ends hold, so a client that does not read stops it.
        registry.Register(new FunctionPlugIn("rawstuck", [this](HTTPPlugInInterface& c) {
            c.SetPluginTimeout(TimeInterval(200000));
            HTTPClientWriter writer(c);
            const std::size_t piece = 1024 * 1024, pieces = 64;
            bool whole = writer.WriteClient(HTTPText::Ref(Head(piece * pieces)));
            const std::string body = Pattern(piece);
            for (std::size_t i = 0; whole && i < pieces; ++i) whole = writer.WriteClient(HTTPText::Ref(body));
            stuck.set_value(whole);
        }));
    }

    std::unique_ptr<RunningServer> Start(const HTTPServerConfiguration& configuration)
    {
        return std::make_unique<RunningServer>(configuration, registry);
    }

    KivRootScope kivRoot;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;
    std::promise<bool> stuck;
};

TEST_F(RawAnswerTest, ALongRawAnswerArrivesWholeInFewSegmentsAndReleasesTheSocket)
{
    auto server = Start(TestConfiguration(root.Path()));
    const struct {
        const char* path;
        std::size_t size;
    } cases[] = {{"/raw200k", 200 * 1024 + 7}, {"/rawblocks", 64 * 1024 - Head(64 * 1024).size()},
                 {"/raw3m", 3 * 1024 * 1024 + 1}};
    for (const auto& c : cases) {
        Client client(server->Port());
        client.Send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(Body(client.ReadResponse(30000)), "held=0") << c.path;
        const uint32_t before = DataSegmentsIn(client.Descriptor());
        client.Send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n");
        const std::string response = client.ReadResponse(30000);
        EXPECT_EQ(StatusLine(response), "HTTP/1.1 200") << c.path;
        EXPECT_TRUE(Body(response) == Pattern(c.size)) << c.path << ": " << Body(response).size() << " bytes";
        // One segment per output block would be about size / 1024; a segment too small to hold a few blocks
        // (a link of a small MTU) says nothing either way.
        const uint32_t segments = DataSegmentsIn(client.Descriptor()) - before;
        if (SocketOption(client.Descriptor(), TCP_MAXSEG) >= 16384) {
            EXPECT_LE(segments, c.size / 4096 + 8) << c.path;
        }
        // The same connection carries the next request, and nothing holds its answer back.
        client.Send("GET /held HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(Body(client.ReadResponse(30000)), "held=0") << c.path;
    }
    // An answer that only its close delimits arrives whole too.
    Client closing(server->Port());
    closing.Send("GET /rawnolength HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(closing.ClosedWithin(30000));
    EXPECT_EQ(Body(closing.ReadAll(0)), Pattern(10000));
}

TEST_F(RawAnswerTest, OverTLSALongRawAnswerArrivesWholeAndTheConnectionIsKept)
{
    tlstest::StartOpenSSL();
    const tlstest::Credentials pair = tlstest::MakeCredentials(root.Path(), "KIV Test Server");
    HTTPServerConfiguration configuration = TestConfiguration(root.Path());
    configuration.UseSSLFlag = true;
    configuration.SSLCertificateFilePath = FileLocation(pair.certificate.c_str());
    configuration.SSLPrivateKeyFilePath = FileLocation(pair.key.c_str());
    auto server = Start(configuration);
    const std::string url = "https://127.0.0.1:" + std::to_string(server->Port()) + "/raw3m";
    std::string out;
    // Two transfers on one connection: curl counts the connections each one opened.
    ASSERT_EQ(tlstest::Shell("curl -s -S -k --max-time 60 -o '" + root.Path() + "/one' -o '" + root.Path() +
                                 "/two' -w '%{num_connects} %{size_download}\\n' '" + url + "' '" + url + "' 2>&1",
                             &out),
              0)
        << out;
    const std::string size = std::to_string(3 * 1024 * 1024 + 1);
    EXPECT_EQ(out, "1 " + size + "\n0 " + size + "\n");
    for (const char* name : {"/one", "/two"}) {
        std::ifstream file(root.Path() + name, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        EXPECT_TRUE(content.str() == Pattern(3 * 1024 * 1024 + 1)) << name;
    }
}

TEST_F(RawAnswerTest, AClientThatStopsReadingRunsOutTheTimeOut)
{
    auto server = Start(TestConfiguration(root.Path()));
    std::future<bool> whole = stuck.get_future();
    Client client(server->Port());
    client.Send("GET /rawstuck HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(whole.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(whole.get());
    EXPECT_TRUE(client.ClosedWithin(30000));
}

}  // namespace
