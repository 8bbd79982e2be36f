// Bandwidth throttling measured on real transfers: ThrottleKBPS shared by the pool's connections (loopback
// peers exempt), and a request's own rate shared within its throttle group.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ServerFixture.h"
#include "core/IPAddressText.h"

namespace {

// Presents every client as a remote computer, so the static limit applies.
class RemotePeerServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    void OnNewRequest(const HTTPRequestPtr& request) override
    {
        request->clientAddress = IPAddressUnified(10, 9, 8, 7);
    }
};

const std::size_t cFileSize = 102400;

double FetchTogether(uint16_t port, const std::string& extraHeaders, std::size_t clients = 2)
{
    std::vector<std::thread> threads;
    std::vector<std::size_t> received(clients, 0);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            Client client(port);
            client.Send("GET /big.bin HTTP/1.1\r\nHost: t\r\n" + extraHeaders + "\r\n");
            received[i] = Body(client.ReadResponse(8000)).size();
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t r : received) EXPECT_EQ(r, cFileSize);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ThrottleTest, ThrottleKBPSIsSharedAcrossConnections)
{
    LoggerScope log;
    TempDir root;
    root.Write("big.bin", std::string(cFileSize, 'b'));
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.ThrottleKBPS = 100;  // 102400 bytes per second for the whole pool
    auto server = RunningServer::With<RemotePeerServer>(c);
    // Two files of 100 KiB at 100 KiB/s in all: about two seconds, however they interleave.
    const double seconds = FetchTogether(server->Port(), "");
    EXPECT_GT(seconds, 1.6);
    EXPECT_LT(seconds, 5.0);
}

TEST(ThrottleTest, LoopbackPeersAreNotHeldToThrottleKBPS)
{
    LoggerScope log;
    TempDir root;
    root.Write("big.bin", std::string(cFileSize, 'b'));
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.ThrottleKBPS = 1;
    RunningServer server(c);
    EXPECT_LT(FetchTogether(server.Port(), ""), 1.0);
}

TEST(ThrottleTest, RequestRateIsSharedWithinItsThrottleGroup)
{
    LoggerScope log;
    TempDir root;
    root.Write("big.bin", std::string(cFileSize, 'b'));
    RunningServer server(TestConfiguration(root.Path()));
    // Each asks for 100 KiB/s, but the two share group "g": 50 KiB/s each, two seconds for 100 KiB.
    const double seconds = FetchTogether(
        server.Port(), "x-kiv-download-bytespersecond: 102400\r\nx-kiv-download-throttlegroup: g\r\n");
    EXPECT_GT(seconds, 1.6);
    EXPECT_LT(seconds, 5.0);
}

}  // namespace
