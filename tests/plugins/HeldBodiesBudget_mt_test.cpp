// The bodies read whole share one memory budget, whatever road they came by: relay-status posts to a real
// server on 127.0.0.1 each hold their whole JSON document but a trailing space, so that every body is in
// flight at once. As many as fit are kept, the next is refused (413) as its bytes arrive; while the rest of the
// budget is too small for them, another JSON post and a key exchange are refused too; other requests are
// answered, and the reserved bytes never pass the budget.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlugInsTestSupport.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/CollectedBody.h"
#include "notify/TryParseJSONBody.h"
#include "plugins/RelayStatusMap.h"
#include "registration/HeldBodiesBudget.h"
#include "registration/KeyExchangePlugIn.h"

using namespace pluginstest;

namespace {

using Clock = std::chrono::steady_clock;

// Far above any quiet run: each step below takes milliseconds.
constexpr auto kDeadline = std::chrono::seconds(120);

int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

// The status of an answer that has begun on the connection within `wait`, 0 for none.
int StatusIfAnswered(int fd, std::chrono::milliseconds wait)
{
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return 0;
    char head[16] = {};
    const ssize_t got = ::recv(fd, head, sizeof head - 1, 0);
    return got > 12 && std::string(head, 5) == "HTTP/" ? std::atoi(head + 9) : 0;
}

int Request(uint16_t port, const std::string& bytes)
{
    const int fd = Connect(port);
    const int status = fd >= 0 && SendAll(fd, bytes) ? StatusIfAnswered(fd, kDeadline) : 0;
    if (fd >= 0) ::close(fd);
    return status;
}

std::string Post(size_t bodySize)
{
    return "POST /relay-status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(bodySize) +
           "\r\n\r\n";
}

// One relay with `sites` sites: 6 values and keys around them, 5 for each site.
std::string StatusDocument(uint64_t computer, int sites)
{
    std::string text = "[{\"ComputerID\":" + std::to_string(computer) + ",\"Status\":[";
    for (int i = 0; i < sites; ++i)
        text += std::string(i == 0 ? "" : ",") + "{\"SiteURL\":\"http://s.example.test/" + std::to_string(i) +
                "\",\"SiteVersion\":1}";
    return text + "]}]";
}

// Answers with the size of what it was given.
class SizeOfKeyExchange : public KeyExchangePlugIn {
public:
    explicit SizeOfKeyExchange(const std::string& root)
        : KeyExchangePlugIn(false, "unused", FileLocation(HTTPText::Ref(root + "/KeyExchangePasswords")))
    {
    }
    HTTPResponse HandleRequest(const std::string& body, bool) override
    {
        return HTTPResponse(200, HTTPText::Ref(std::to_string(body.size())));
    }
};

std::string KeyExchange(size_t bodySize)
{
    return "POST /key-exchange HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(bodySize) +
           "\r\n\r\n" + std::string(bodySize, 'k');
}

bool WaitFor(const std::function<bool()>& condition)
{
    const Clock::time_point deadline = Clock::now() + kDeadline;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HeldBodiesBudgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        ASSERT_EQ(::mkdir((root.Path() + "/www").c_str(), 0755), 0);
        registry.Register(std::make_unique<IncomingRelayStatusPlugIn>(map));
        registry.Register(std::make_unique<SizeOfKeyExchange>(root.Path()));
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry);
        savedLimit = HeldBodiesBudget().Limit();
        // The bodies come as their threads read them, reserving as they arrive: none is spooled by the loop first.
        savedSpool = CollectedBody::SpoolBudget().Limit();
        savedMemory = CollectedBody::MemoryBudget().Limit();
        CollectedBody::SpoolBudget().SetLimit(0);
        CollectedBody::MemoryBudget().SetLimit(0);
    }
    void TearDown() override
    {
        server.reset();
        HeldBodiesBudget().SetLimit(savedLimit);
        CollectedBody::SpoolBudget().SetLimit(savedSpool);
        CollectedBody::MemoryBudget().SetLimit(savedMemory);
    }

    KivRoot root;
    SharedRelayStatusMap map;
    HTTPPlugInRegistry registry;
    std::unique_ptr<PlugInServer> server;
    uint64_t savedLimit = 0;
    uint64_t savedSpool = 0;
    uint64_t savedMemory = 0;
};

}  // namespace

TEST_F(HeldBodiesBudgetTest, BodiesInFlightOnEveryRoadStayWithinOneBudget)
{
    constexpr int sites = 2000;
    const std::string first = StatusDocument(1, sites);
    // What one document holds once read whole: its text and a node for every value and key.
    const uint64_t cost = first.size() + cJSONNodeCost * (6 + 5 * sites);
    // Three fit, a fourth does not: it is refused halfway.
    const uint64_t limit = 3 * cost + cost / 2;
    ASSERT_EQ(HeldBodiesBudget().Reserved(), 0u);
    HeldBodiesBudget().SetLimit(limit);
    HeldBodiesBudget().TakePeak();

    // One after another, each is in flight (all but its trailing space sent) before the next starts.
    constexpr int posters = 6;
    std::vector<int> held;
    int refused = 0;
    for (int i = 0; i < posters; ++i) {
        SCOPED_TRACE(i);
        const std::string document = StatusDocument(static_cast<uint64_t>(i + 1), sites);
        ASSERT_EQ(document.size(), first.size());
        const int fd = Connect(server->Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, Post(document.size() + 1) + document));
        int status = 0;
        const uint64_t before = held.size() * cost;
        ASSERT_TRUE(WaitFor([&] {
            if (status == 0) status = StatusIfAnswered(fd, std::chrono::milliseconds(1));
            return status != 0 ? HeldBodiesBudget().Reserved() == before
                               : HeldBodiesBudget().Reserved() == before + cost;
        })) << "reserved " << HeldBodiesBudget().Reserved() << ", status " << status;
        if (status == 0) {
            held.push_back(fd);
        } else {
            EXPECT_EQ(status, 413);
            ++refused;
            ::close(fd);
        }
    }
    EXPECT_EQ(held.size(), 3u);
    EXPECT_EQ(refused, posters - 3);
    EXPECT_EQ(HeldBodiesBudget().Reserved(), 3 * cost);

    // What is left of the budget is too little for any other body larger than it, whole and quick as it comes,
    // on this road or another; what holds no body is answered.
    const std::string small = StatusDocument(99, sites * 6 / 10);
    const size_t keyExchange = static_cast<size_t>(cost * 6 / 10);
    ASSERT_LE(keyExchange, KeyExchangePlugIn::cMaxBodyBytes);
    EXPECT_EQ(Request(server->Port(), Post(small.size()) + small), 413);
    EXPECT_EQ(Request(server->Port(), KeyExchange(keyExchange)), 413);
    EXPECT_EQ(Request(server->Port(), "GET /relay-status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 405);

    // The held ones end and are taken; their shares come back, and the other one fits now.
    for (const int fd : held) {
        EXPECT_TRUE(SendAll(fd, " "));
        EXPECT_EQ(StatusIfAnswered(fd, kDeadline), 200);
        ::close(fd);
    }
    EXPECT_TRUE(WaitFor([] { return HeldBodiesBudget().Reserved() == 0; }));
    EXPECT_EQ(Request(server->Port(), Post(small.size()) + small), 200);
    EXPECT_EQ(Request(server->Port(), KeyExchange(keyExchange)), 200);
    EXPECT_EQ(map.Acquire()->size(), 4u);
    EXPECT_LE(HeldBodiesBudget().TakePeak(), limit);
}
