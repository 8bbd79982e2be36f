// Bandwidth throttling on real transfers: ThrottleKBPS shared by the pool's connections (loopback peers
// exempt), and a request's own rate shared within its throttle group. The transfers take at least the time
// their rate gives; that they are held to no less than their share is read from the throttles themselves, as
// a loaded machine may stretch the time but not the rates.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../ServerFixture.h"
#include "core/IPAddressText.h"
#include "http/server/HTTPResponse.h"
#include "http/server/loop/TransferThrottle.h"
#include "http/server/loop/WritingHTTPConnectionPool.h"
#include "platform/EventPoll.h"

namespace {

// The static throttle, noting the rate every burst it paces was held to, per connection (in the order the
// throttles were made).
class RecordingThrottle : public StaticTransferThrottle {
public:
    RecordingThrottle()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        m_number = s_made++;
    }
    static std::map<int, std::set<uint64_t>> RatesOfBursts()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_rates;
    }
    static void Forget()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_rates.clear();
        s_made = 0;
    }
    static std::unique_ptr<HTTPTransferThrottle> Make() { return std::make_unique<RecordingThrottle>(); }
    static int Made()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_made;
    }

    void RecordBurst(TimeMark now, uint32_t written, uint32_t offered) override
    {
        if (written != 0) {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_rates[m_number].insert(MaximumBandwidth());
        }
        StaticTransferThrottle::RecordBurst(now, written, offered);
    }

private:
    int m_number;
    static std::mutex s_mutex;
    static int s_made;
    static std::map<int, std::set<uint64_t>> s_rates;
};
std::mutex RecordingThrottle::s_mutex;
int RecordingThrottle::s_made = 0;
std::map<int, std::set<uint64_t>> RecordingThrottle::s_rates;

// Installs the recording throttle while a test runs.
class ThrottleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingThrottle::Forget();
        SetTransferThrottleFactory(&RecordingThrottle::Make);
    }
    void TearDown() override { SetTransferThrottleFactory(nullptr); }

    LoggerScope log;
    TempDir root;
};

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
            received[i] = Body(client.ReadResponse()).size();
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t r : received) EXPECT_EQ(r, cFileSize);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both connections paced, each held to half of 100 KiB/s while the two ran together and to the whole while
// alone: never to less than its share, nor left unpaced. That they did share shows in the time they took.
void ExpectHeldToTheirShareOf102400()
{
    const auto rates = RecordingThrottle::RatesOfBursts();
    ASSERT_EQ(rates.size(), 2u);
    for (const auto& connection : rates)
        for (uint64_t rate : connection.second) EXPECT_TRUE(rate == 51200 || rate == 102400) << rate;
}

TEST_F(ThrottleTest, ThrottleKBPSIsSharedAcrossConnections)
{
    root.Write("big.bin", std::string(cFileSize, 'b'));
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.ThrottleKBPS = 100;  // 102400 bytes per second for the whole pool
    auto server = RunningServer::With<RemotePeerServer>(c);
    // Two files of 100 KiB at 100 KiB/s in all: about two seconds, however they interleave.
    const double seconds = FetchTogether(server->Port(), "");
    EXPECT_GT(seconds, 1.6);
    server->Stop();  // the last burst is noted after its bytes have gone out
    ExpectHeldToTheirShareOf102400();
}

TEST_F(ThrottleTest, LoopbackPeersAreNotHeldToThrottleKBPS)
{
    root.Write("big.bin", std::string(cFileSize, 'b'));
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.ThrottleKBPS = 1;
    RunningServer server(c);
    FetchTogether(server.Port(), "");
    server.Stop();  // the last burst is noted after its bytes have gone out
    const auto rates = RecordingThrottle::RatesOfBursts();
    ASSERT_EQ(rates.size(), 2u);
    for (const auto& connection : rates)
        EXPECT_EQ(connection.second, std::set<uint64_t>{HTTPTransferThrottle::cNoLimit});
}

TEST_F(ThrottleTest, RequestRateIsSharedWithinItsThrottleGroup)
{
    root.Write("big.bin", std::string(cFileSize, 'b'));
    RunningServer server(TestConfiguration(root.Path()));
    // Each asks for 100 KiB/s, but the two share group "g": 50 KiB/s each, two seconds for 100 KiB.
    const double seconds = FetchTogether(
        server.Port(), "x-kiv-download-bytespersecond: 102400\r\nx-kiv-download-throttlegroup: g\r\n");
    EXPECT_GT(seconds, 1.6);
    server.Stop();  // the last burst is noted after its bytes have gone out
    ExpectHeldToTheirShareOf102400();
}

TEST_F(ThrottleTest, OnlyAnAnswerSomethingMayPaceGetsTheInstalledThrottle)
{
    root.Write("big.bin", std::string(cFileSize, 'b'));
    struct Case {
        const char* name;
        uint32_t throttleKBPS;
        bool dynamicEnabled;
        const char* headers;
        int made;
    } cases[] = {
        {"nothing paces", 0, false, "", 0},
        {"dynamic pacing asked but off", 0, false, "x-kiv-dynamic-enabled: 1\r\n", 0},
        {"the server's rate", 100000, false, "", 2},
        {"the request's rate", 0, false, "x-kiv-download-bytespersecond: 100000000\r\n", 2},
        {"dynamic pacing", 0, true, "x-kiv-dynamic-enabled: 1\r\n", 2},
        // The fields are found whatever the case of their names, and only they ask for pacing.
        {"the request's rate, named in capitals", 0, false, "X-KIV-Download-BytesPerSecond: 100000000\r\n", 2},
        {"dynamic pacing, named in mixed case", 0, true, "X-Kiv-Dynamic-Enabled: 1\r\n", 2},
        {"another field of the same prefix", 0, true, "x-kiv-other: 1\r\nX-Other: 1\r\n", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RecordingThrottle::Forget();
        HTTPServerConfiguration c = TestConfiguration(root.Path());
        c.ThrottleKBPS = k.throttleKBPS;
        c.DynamicThrottleEnabled = k.dynamicEnabled;
        RunningServer server(c);
        for (int i = 0; i < 2; ++i) {
            Client client(server.Port());
            client.Send(std::string("GET /big.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n") + k.headers +
                        "\r\n");
            EXPECT_EQ(cFileSize, Body(client.ReadResponse()).size());
        }
        server.Stop();
        EXPECT_EQ(k.made, RecordingThrottle::Made());
    }
}

// An answer whose request asks to be paced goes out byte for byte as the same answer unpaced, but for the offer
// of the back channel after the Date (and the close) line, with dynamic pacing allowed: none of the request's
// pacing fields is echoed, and over the file road as over a whole answer (the 404).
TEST_F(ThrottleTest, APacedAnswersBytesAreTheUnpacedOnesWithOnlyTheBackChannelOffered)
{
    root.Write("small.txt", "small");
    const std::string asks =
        "x-kiv-download-bytespersecond: 100000000\r\nx-kiv-download-throttlegroup: ipaddress\r\n"
        "x-kiv-dynamic-enabled: 1\r\nx-kiv-dynamic-maxbytespersecond: 100000000\r\n"
        "x-kiv-dynamic-minbytespersecond: 1000\r\nx-kiv-dynamic-percentage: 150\r\n";
    // The answer with its Date value blanked: two answers may fall in different seconds.
    const auto ask = [](uint16_t port, const std::string& fields) {
        Client client(port);
        client.Send("GET " + fields + "\r\n");
        std::string r = client.ReadResponse();
        const std::size_t date = r.find("\r\nDate: ");
        if (date != std::string::npos) r.erase(date + 8, r.find("\r\n", date + 2) - date - 8);
        return r;
    };
    for (const bool dynamicAllowed : {true, false}) {
        HTTPServerConfiguration c = TestConfiguration(root.Path());
        c.DynamicThrottleEnabled = dynamicAllowed;
        RunningServer server(c);
        for (const std::string target : {"/small.txt", "/missing.txt"}) {
            for (const std::string close : {"", "Connection: close\r\n"}) {
                SCOPED_TRACE(target + (close.empty() ? " kept" : " closed") +
                             (dynamicAllowed ? ", dynamic pacing allowed" : ""));
                const std::string head = target + " HTTP/1.1\r\nHost: t\r\n" + close;
                std::string expected = ask(server.Port(), head);
                ASSERT_NE(expected.find("\r\nDate: \r\n"), std::string::npos) << expected;
                std::size_t at = expected.find("\r\nDate: \r\n") + 10;
                if (!close.empty()) {
                    ASSERT_EQ(expected.compare(at, 19, "Connection: close\r\n"), 0) << expected;
                    at += 19;
                }
                if (dynamicAllowed) expected.insert(at, "x-kiv-sendbackchannel: 1\r\n");
                EXPECT_EQ(expected, ask(server.Port(), head + asks));
            }
        }
        server.Stop();
    }
}

// A pass reads the clock once, when it begins: an answer queued late in a long pass (a thousand ready
// connections) is younger than the pass's time. Unpaced, it still goes out in that pass, not in the next one
// after the poll registrations a waiting answer costs.
TEST_F(ThrottleTest, AnUnpacedAnswerQueuedLateInALongPassGoesOutInThatPass)
{
    const HTTPServerConfiguration c = TestConfiguration(root.Path());
    UnixPlatform::EventPoll poll;
    WritingHTTPConnectionPool pool(c);
    uint64_t key = 0;
    for (const int64_t passAgeUs : {0, 20000, 500000}) {
        SCOPED_TRACE(passAgeUs);
        int pair[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair));
        AutoSOCKET peer(pair[1]);
        const TimeMark passBegan = TimeMark::Now() + TimeInterval(-passAgeUs);
        auto request = std::make_shared<HTTPRequestParameters>(
            ConnectedSocket(AutoSOCKET(pair[0]), nullptr, IPAddressUnified(127, 0, 0, 1), c));
        // Registered in the poll as the server's connections are, should the answer have to wait.
        request->connection.JoinPoll(poll, ++key);
        pool.SendResponse(request, ErrorHTTPResponse(404));
        pool.PumpFresh(passBegan);
        EXPECT_EQ(0u, pool.Size());
        char head[13] = {};
        ASSERT_EQ(12, ::recv(pair[1], head, 12, MSG_DONTWAIT));
        EXPECT_EQ(std::string("HTTP/1.1 404"), head);
    }
    pool.CloseAll();
}

// The arrival reports of a dynamically paced answer come back on its own connection. A readiness the poll
// reported with nothing left to read is nothing read: the answer goes on; a peer that hung up ends it.
TEST_F(ThrottleTest, ABackChannelWithNothingToReadKeepsItsAnswer)
{
    HTTPServerConfiguration c = TestConfiguration(root.Path());
    c.DynamicThrottleEnabled = true;
    UnixPlatform::EventPoll poll;
    WritingHTTPConnectionPool pool(c);
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair));
    AutoSOCKET peer(pair[1]);
    auto request = std::make_shared<HTTPRequestParameters>(
        ConnectedSocket(AutoSOCKET(pair[0]), nullptr, IPAddressUnified(10, 9, 8, 7), c));
    request->headers.Add(U8("x-kiv-dynamic-enabled"), U8("1"));
    request->connection.JoinPoll(poll, 1);
    // Far more than the socket holds: the answer is still being written when the reports are looked at.
    pool.SendResponse(request, BinaryHTTPResponse(std::string(8 << 20, 'b')));
    pool.PumpFresh(TimeMark::Now());
    ASSERT_EQ(1u, pool.Size());
    for (int pass = 0; pass < 3; ++pass) {
        pool.MarkReady(1, EPOLLIN);
        pool.Pump(TimeMark::Now());
        EXPECT_EQ(1u, pool.Size()) << "pass " << pass;
    }
    peer = AutoSOCKET();
    pool.MarkReady(1, EPOLLIN | EPOLLHUP);
    pool.Pump(TimeMark::Now());
    EXPECT_EQ(0u, pool.Size());
    pool.CloseAll();
}

}  // namespace
