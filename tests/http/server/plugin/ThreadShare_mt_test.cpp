// One address's share of a plug-in's threads on a real server on loopback, with requests whose plug-in holds its
// thread until the test lets it answer (a body still coming takes no thread: the loop reads it): alone, an address takes all but the reserve; another address finds the reserve, and once that
// one is refused at the limit the big address gets no thread past its share until the other is served.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "support/LoopbackSockets.h"

using namespace plugintest;

namespace {

IPAddressUnified Loopback(uint8_t host) { return IPAddressUnified(127, 0, 0, host); }

const std::string cHead = "POST /hold HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";

// A request held on its thread, named by its body.
struct Held {
    std::unique_ptr<Client> client;
    std::string id;
};

class ThreadShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A body naming a held request ("h" and four digits) waits until the test lets that one go.
        plugIn = new FunctionPlugIn("hold", [this](HTTPPlugInInterface& c) {
            const std::string body = ReadBody(c);
            if (body[0] == 'h') {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_released.count(body) != 0; });
            }
            Answer(c, "got " + body);
        }, 40);
        registry.Register(plugIn);
        HTTPServerConfiguration configuration = TestConfiguration(root.Path());
        configuration.MaxThreadSharePerAddress = 25;
        server = std::make_unique<RunningServer>(configuration, registry);
    }
    void TearDown() override { Release(m_ids); }
    void Release(const std::vector<std::string>& ids)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released.insert(ids.begin(), ids.end());
        m_changed.notify_all();
    }
    // Opens requests from the address that wait on their threads, each admitted before the next is sent.
    ::testing::AssertionResult Hold(uint8_t host, uint32_t count, std::vector<Held>& held)
    {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t before = plugIn->RunningThreadCount(Loopback(host));
            char id[8];
            std::snprintf(id, sizeof id, "h%04u", unsigned(m_ids.size() % 10000));
            m_ids.push_back(id);
            held.push_back(Held{std::make_unique<Client>(server->Port(), testpeer::SocketFrom(testpeer::Loopback(host))), id});
            held.back().client->Send(cHead + id);
            if (!Eventually([&] { return plugIn->RunningThreadCount(Loopback(host)) == before + 1; }))
                return ::testing::AssertionFailure() << "request " << i + 1 << " from 127.0.0." << int(host)
                                                     << " never took a thread";
        }
        return ::testing::AssertionSuccess();
    }
    std::string Ask(uint8_t host, const std::string& body)
    {
        Client client(server->Port(), testpeer::SocketFrom(testpeer::Loopback(host)));
        client.Send(cHead + body);
        return client.ReadResponse();
    }
    // Lets count held requests finish; how many were answered.
    std::size_t Finish(std::vector<Held>& held, std::size_t count)
    {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < count; ++i) ids.push_back(held[i].id);
        Release(ids);
        std::size_t answered = 0;
        for (std::size_t i = 0; i < count; ++i)
            answered += Body(held[i].client->ReadResponse()) == "got " + held[i].id;
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
        return answered;
    }

    // Before the server, which ends the threads that wait on them.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_released;
    std::vector<std::string> m_ids;
    KivRootScope kivRoot;
    LoggingOn logging;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;  // outlives the server
    FunctionPlugIn* plugIn = nullptr;
    std::unique_ptr<RunningServer> server;
};

// 40 threads, a share of 10, a reserve of 8.
TEST_F(ThreadShareTest, AnAddressAloneUsesTheIdleThreadsAndGivesWayWhenAnotherWaits)
{
    std::vector<Held> big, other;
    ASSERT_TRUE(Hold(2, 32, big));
    const std::string refused = Ask(2, "more!");
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable") << refused;
    EXPECT_EQ(Body(refused), "Server too busy");
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The client 127.0.0.2 holds 32 of the 40 HTTP threads of "
                                "the internal 'hold' service, past its share of 10 with 8 free and 8 kept for other "
                                "clients. "),
              1u);

    // Another address finds the reserve, then the limit.
    ASSERT_TRUE(Hold(3, 8, other));
    EXPECT_EQ(StatusLine(Ask(3, "late!")), "HTTP/1.1 503 Service Unavailable");
    // Twelve of the big address's bodies end: it is still past its share and must not take the freed threads
    // while 127.0.0.3 waits.
    EXPECT_EQ(Finish(big, 12), 12u);
    ASSERT_TRUE(Eventually([&] { return plugIn->RunningThreadCount(Loopback(2)) == 20; }));
    EXPECT_EQ(StatusLine(Ask(2, "more!")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(Body(Ask(3, "again")), "got again");
    EXPECT_EQ(plugIn->ThreadShare().ShareRefusals(), 2u);
    EXPECT_EQ(plugIn->ThreadShare().LimitRefusals(), 1u);

    EXPECT_EQ(Finish(big, big.size()), 20u);
    EXPECT_EQ(Finish(other, other.size()), 8u);
    ASSERT_TRUE(Eventually([&] { return plugIn->RunningThreadCount() == 0; }));
    EXPECT_EQ(Body(Ask(2, "after")), "got after");
}

}  // namespace
