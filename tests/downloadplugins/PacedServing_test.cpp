// Responses of a real HTTP server on a loopback port, paced by the installed dynamic transfer throttle.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/StringReceiver.h"
#include "downloadplugins/DynamicTransferThrottle.h"
#include "http/client/ArrivalTimeWriter.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "platform/FileLocation.h"

namespace {

UStringRef<UTF8> Text(const std::string& s)
{
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

struct Fetched {
    std::string head;
    std::string body;
    bool closedByServer = false;
    double seconds = 0;
};

// GET /file; with backChannel, answers every piece of the body with its arrival record, as the relay's
// client does.
Fetched Fetch(uint16_t port, const std::string& extra, bool backChannel)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    const auto begin = std::chrono::steady_clock::now();
    const std::string request = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string all;
    std::string channel;
    StringReceiver out(channel);
    ArrivalTimeWriter writer;
    writer(out).Start();
    bool started = false;
    uint64_t offset = 0;
    Fetched result;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;  // a minute of silence: far above any pause of the pacing
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            result.closedByServer = n == 0;
            break;
        }
        all.append(buffer, size_t(n));
        const size_t head = all.find("\r\n\r\n");
        if (head == std::string::npos || !backChannel) continue;
        const uint64_t body = all.size() - head - 4;
        if (body > offset) {
            if (!started) started = true;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
            writer.ReceiveArrivalTime(offset, body - offset, TimeInterval(us.count()));
            offset = body;
            ::send(fd, channel.data(), channel.size(), 0);
            channel.clear();
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ::close(fd);
    const size_t head = all.find("\r\n\r\n");
    result.head = all.substr(0, head);
    result.body = head == std::string::npos ? std::string() : all.substr(head + 4);
    return result;
}

// The dynamic throttle, adding up the bytes of the bursts it is told of.
std::atomic<uint64_t> gRecordedBytes{0};

class RecordingThrottle : public DynamicTransferThrottle {
public:
    void RecordBurst(TimeMark now, uint32_t written, uint32_t offered) override
    {
        gRecordedBytes += written;
        DynamicTransferThrottle::RecordBurst(now, written, offered);
    }
};

class PacedServingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kivpacing.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        content.resize(100000);
        for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
        std::ofstream(root + "/file", std::ios::binary) << content;
        InstallDynamicTransferThrottle();
    }
    void Start(bool dynamic)
    {
        configuration.SetDefaults();
        configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
        configuration.PortNumber = 0;
        configuration.ServeStaticFiles = true;
        configuration.DynamicThrottleEnabled = dynamic;
        // An hour: a connection the server holds until its write time-out shows as silence to the client (whose
        // patience is a minute), never as a close.
        configuration.WriteTimeOut = TimeInterval(3600LL * 1000000);
        configuration.ServerRootPath = FileLocation(Text(root));
        if (!TryBindWithRetry(configuration, stop, &sockets)) throw std::runtime_error("bind");
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(sockets.front()->Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        server = std::make_unique<HTTPServer>(configuration, registry, stop, &sockets);
        thread = std::thread([this] { server->Run(); });
    }
    void TearDown() override
    {
        if (server) {
            stop.SetEvent();
            thread.join();
        }
        SetTransferThrottleFactory(nullptr);
        std::remove((root + "/file").c_str());
        ::rmdir(root.c_str());
    }

    std::string root;
    std::string content;
    UnixPlatform::Event stop;
    HTTPPlugInRegistry registry;
    HTTPServerConfiguration configuration;
    ServerSocketVector sockets;
    std::unique_ptr<HTTPServer> server;
    std::thread thread;
    uint16_t port = 0;
};

TEST_F(PacedServingTest, ARequestedRateHoldsTheTransferBack)
{
    Start(false);
    const Fetched paced = Fetch(port, "Connection: close\r\nx-kiv-download-bytespersecond: 200000\r\n", false);
    EXPECT_EQ(paced.body, content);
    EXPECT_GE(paced.seconds, 0.3);  // 100000 bytes at 200000 B/s, the first burst at once
    EXPECT_EQ(paced.head.find("x-kiv-sendbackchannel"), std::string::npos);
    // The server's setting off: a dynamic request is paced statically and offered no back channel.
    const Fetched asked = Fetch(port, "Connection: close\r\nx-kiv-dynamic-enabled: 1\r\n", false);
    EXPECT_EQ(asked.body, content);
    EXPECT_EQ(asked.head.find("x-kiv-sendbackchannel"), std::string::npos);
}

TEST_F(PacedServingTest, DynamicTransferClosesOnceTheArrivalsCoverTheBody)
{
    Start(true);
    const Fetched plain = Fetch(port, "Connection: close\r\n", false);
    EXPECT_EQ(plain.head.find("x-kiv-sendbackchannel"), std::string::npos);
    const Fetched dynamic = Fetch(port, "Connection: close\r\nx-kiv-dynamic-enabled: 1\r\n", true);
    EXPECT_NE(dynamic.head.find("x-kiv-sendbackchannel: 1"), std::string::npos) << dynamic.head;
    EXPECT_EQ(dynamic.body, content);
    // Closed by the server on the acknowledgements, long before the hour's write time-out.
    EXPECT_TRUE(dynamic.closedByServer);
}

TEST_F(PacedServingTest, BurstsCountBodyBytesOnlyAsTheArrivalReportsDo)
{
    // Offsets of bursts and of arrival records must agree, or the policy matches records to the wrong bursts.
    SetTransferThrottleFactory([]() -> std::unique_ptr<HTTPTransferThrottle> {
        return std::make_unique<RecordingThrottle>();
    });
    gRecordedBytes = 0;
    Start(true);
    const Fetched dynamic = Fetch(port, "Connection: close\r\nx-kiv-dynamic-enabled: 1\r\n", true);
    EXPECT_EQ(dynamic.body, content);
    EXPECT_TRUE(dynamic.closedByServer);
    // Every burst was recorded before the server closed the connection.
    EXPECT_EQ(gRecordedBytes.load(), content.size());
}

}  // namespace
