// The real relay program against request bodies that come slowly, on the two roads that take bodies (reports
// to PostResults, upload chunks to PostFile): 250 bodies trickled from one address hold no more than the road's
// threads less the reserve kept for others, and the reports and uploads of other addresses are answered; a body
// slower than the minimum rate is cut while a slow honest one at a sane rate completes; 250 waiting bodies cost
// the relay next to no CPU.
//
// Clients come from 127.0.0.2 and up. Verdicts count answers and CPU ticks (/proc/<pid>/stat), never time.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RelayProcess.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

// The relay's defaults the crowds are measured against: a road's threads, and what one address alone on the road
// may hold of them: all but the reserve of a fifth that stays for other addresses.
const std::size_t cThreadLimit = 250;
const std::size_t cAlone = 200;

// One client connection: what it has still to send, what it received, whether the relay closed it.
struct Connection {
    int socket = -1;
    std::string out;
    std::size_t sent = 0;
    std::string received;
    bool closed = false;
};

// Connections driven together by polling: each sends what it has queued and reads what comes.
class Clients {
public:
    ~Clients()
    {
        for (Connection& c : connections)
            if (c.socket >= 0) ::close(c.socket);
    }
    std::size_t Add(uint8_t host, uint16_t port, const std::string& bytes)
    {
        Connection c;
        c.socket = ConnectFrom(Loopback(host), port);
        c.out = bytes;
        c.closed = c.socket < 0;
        connections.push_back(std::move(c));
        return connections.size() - 1;
    }
    // One round: waits at most the time for something to happen, then sends and reads what it can.
    void Pump(int milliseconds)
    {
        std::vector<pollfd> polls;
        std::vector<Connection*> owners;
        for (Connection& c : connections) {
            if (c.closed) continue;
            polls.push_back(pollfd{c.socket, static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0)), 0});
            owners.push_back(&c);
        }
        if (polls.empty()) return;
        ::poll(polls.data(), polls.size(), milliseconds);
        for (std::size_t k = 0; k < polls.size(); ++k) {
            Connection& c = *owners[k];
            if (polls[k].revents & POLLOUT) {
                const ssize_t n = ::send(c.socket, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<std::size_t>(n);
            }
            if (polls[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                ssize_t n;
                while ((n = ::recv(c.socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                    c.received.append(buffer, static_cast<std::size_t>(n));
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.closed = true;
            }
        }
    }
    // Pumps until the condition holds or the patience ends.
    template <class Condition>
    bool PumpUntil(Condition condition)
    {
        const auto end = Clock::now() + cBodyPatience;
        while (!condition()) {
            if (Clock::now() > end) return false;
            Pump(50);
        }
        return true;
    }
    // Queues more bytes on every connection of the range still open.
    void Queue(std::size_t first, std::size_t count, const std::string& bytes)
    {
        for (std::size_t i = first; i < first + count; ++i)
            if (!connections[i].closed) connections[i].out += bytes;
    }
    std::size_t Count(std::size_t first, std::size_t count, bool (*matches)(const Connection&)) const
    {
        return static_cast<std::size_t>(std::count_if(connections.begin() + static_cast<std::ptrdiff_t>(first),
                                                      connections.begin() + static_cast<std::ptrdiff_t>(first + count),
                                                      matches));
    }
    const Connection& operator[](std::size_t i) const { return connections[i]; }

private:
    std::vector<Connection> connections;
};

bool Refused(const Connection& c) { return c.received.compare(0, 13, "HTTP/1.1 503 ") == 0; }
bool Answered(const Connection& c) { return !c.received.empty(); }
bool Closed(const Connection& c) { return c.closed; }
bool StillWaiting(const Connection& c) { return !c.closed && c.received.empty(); }

// The two roads and what an honest request of each looks like and is answered.
struct Road {
    const char* name;
    // The head of a request whose body has the length; n numbers the client (an upload's own file).
    std::string (*head)(std::size_t n, std::size_t length);
    // A whole honest body for client n.
    std::string (*body)(std::size_t n, std::size_t length);
    // Whether the honest request was answered as a success.
    bool (*succeeded)(const Connection& c, std::size_t length);
};

std::string ReportBody(std::size_t n, std::size_t length)
{
    std::string body = "report " + std::to_string(n) + " ";
    body.resize(length, 'r');
    return body;
}

std::string ReportHead(std::size_t, std::size_t length)
{
    return "POST /cgi-bin/qvtrennavar/PostResults.exe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

bool ReportStored(const Connection& c, std::size_t)
{
    return c.received.compare(0, 13, "HTTP/1.1 200 ") == 0 &&
           c.received.find("x-tavrix-itclient-status: 1") != std::string::npos;
}

std::string UploadBody(std::size_t n, std::size_t length)
{
    std::string body = "upload " + std::to_string(n) + " ";
    body.resize(length, 'u');
    return body;
}

std::string UploadHead(std::size_t n, std::size_t length)
{
    const std::string l = std::to_string(length);
    return "POST /cgi-bin/qvtrennavar/PostFile.exe?sha1=" + SHA1Hex(UploadBody(n, length)) + "&range=0," +
           std::to_string(length - 1) + "," + l + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           "Content-Length: " + l + "\r\n\r\n";
}

bool UploadTaken(const Connection& c, std::size_t length)
{
    return c.received.compare(0, 13, "HTTP/1.1 200 ") == 0 &&
           c.received.find("Success: " + std::to_string(length) + ",") != std::string::npos;
}

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

const Road cRoads[] = {
    {"PostResults", ReportHead, ReportBody, ReportStored},
    {"PostFile", UploadHead, UploadBody, UploadTaken},
};

class RelaySlowBodies : public testing::TestWithParam<Road> {};

// 250 bodies from 127.0.0.2, each declaring 100,000 bytes and sending one now and then: the address holds all
// but the reserve of the road's threads and is told 503 for the rest; meanwhile reports or uploads from ten other
// addresses are answered as if it were not there, and the bodies it holds stay held (they move, if slowly,
// within their allowance).
TEST_P(RelaySlowBodies, FromOneAddressHoldItsShareAndOtherAddressesAreAnswered)
{
    const Road& road = GetParam();
    RelayRoot root;
    root.Set("KIVRelay_HTTPServer_ReadTimeOut", cLongReadTimeOut);
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const uint16_t port = root.Port();

    Clients clients;
    const std::size_t slow = cThreadLimit;
    for (std::size_t i = 0; i < slow; ++i) clients.Add(2, port, road.head(100000 + i, 100000) + "s");
    // The ones beyond the share are answered at once; the others wait in their bodies.
    ASSERT_TRUE(clients.PumpUntil([&] { return clients.Count(0, slow, Answered) >= slow - cAlone; }))
        << clients.Count(0, slow, Answered) << " of the slow bodies were answered";
    EXPECT_EQ(clients.Count(0, slow, Refused), slow - cAlone);

    const std::size_t honest = 40, length = 3000;
    for (std::size_t i = 0; i < honest; ++i)
        clients.Add(static_cast<uint8_t>(3 + i % 10), port, road.head(i, length) + road.body(i, length));
    auto nextByte = Clock::now();
    EXPECT_TRUE(clients.PumpUntil([&] {
        if (Clock::now() >= nextByte) {
            clients.Queue(0, slow, "s");
            nextByte = Clock::now() + std::chrono::seconds(1);
        }
        return clients.Count(slow, honest, Closed) == honest;
    }));
    std::size_t succeeded = 0;
    for (std::size_t i = slow; i < slow + honest; ++i) succeeded += road.succeeded(clients[i], length);
    // Every one is the goal; 95% is the bar.
    EXPECT_GE(succeeded * 100, honest * 95) << succeeded << " of " << honest << " answered; the first answer: "
                                            << clients[slow].received.substr(0, 200);
    EXPECT_EQ(clients.Count(0, slow, StillWaiting), cAlone);
    EXPECT_EQ(relay.WaitExit(0), -1) << "the relay ended: " << relay.Stderr();
}

// 50 bodies from 127.0.0.2 a byte every quarter of a second (4 bytes a second, far below the minimum of 256)
// with a head time-out of 2 s: each is cut once the allowance its bytes did not earn back is spent, while they
// keep coming. An honest body from 127.0.0.3 that takes several times that time-out, at about 2,000 bytes a
// second, completes.
TEST_P(RelaySlowBodies, BelowTheMinimumRateAreCutWhileASlowHonestBodyCompletes)
{
    const Road& road = GetParam();
    RelayRoot root;
    root.Set("KIVRelay_HTTPServer_ReadTimeOut", "2");
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const uint16_t port = root.Port();

    Clients clients;
    const std::size_t slow = 50;
    for (std::size_t i = 0; i < slow; ++i) clients.Add(2, port, road.head(100000 + i, 100000));
    const std::size_t length = 20000, piece = 500;
    const std::string body = road.body(0, length);
    const std::size_t honest = clients.Add(3, port, road.head(0, length));
    std::size_t given = 0, trickled = 0;
    auto nextByte = Clock::now();
    EXPECT_TRUE(clients.PumpUntil([&] {
        if (Clock::now() >= nextByte) {
            clients.Queue(0, slow, "s");
            ++trickled;
            if (given < length) {
                clients.Queue(honest, 1, body.substr(given, piece));
                given += piece;
            }
            nextByte = Clock::now() + std::chrono::milliseconds(250);
        }
        return clients.Count(0, slow, Closed) == slow && clients[honest].closed;
    })) << clients.Count(0, slow, Closed) << " of " << slow << " slow bodies cut after " << trickled << " bytes each";
    EXPECT_TRUE(road.succeeded(clients[honest], length)) << clients[honest].received.substr(0, 300);
    // Cut, not answered as done: a body of 100,000 bytes was never all there.
    EXPECT_LT(trickled, 100000u);
    const auto completed = [](const Connection& c) {
        return c.received.compare(0, 13, "HTTP/1.1 200 ") == 0 &&
               c.received.find("Success: 100000,") != std::string::npos;
    };
    EXPECT_EQ(clients.Count(0, slow, completed), 0u);
}

// 250 bodies waiting at once (from five addresses, each within its share): the relay's CPU over a window with
// them waiting, set against a window of the same relay idle before them. A thread that looked at its socket
// every 10 ms cost 28-31% of a core for 250; one that sleeps until its bytes or its deadline costs next to
// nothing, and a busy machine stretches the window rather than the CPU spent in it.
TEST_P(RelaySlowBodies, TwoHundredAndFiftyWaitingCostNextToNoCPU)
{
    const Road& road = GetParam();
    RelayRoot root;
    root.Set("KIVRelay_HTTPServer_ReadTimeOut", cLongReadTimeOut);
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const pid_t pid = relay.Pid();
    const uint16_t port = root.Port();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const auto window = std::chrono::seconds(5);
    // What starting cost has ended before the idle window opens.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t threadsBefore = static_cast<std::size_t>(StatusNumber(pid, "Threads"));

    const auto measure = [&](Clients* clients) {
        const uint64_t cpu0 = CPUTicks(pid);
        const auto start = Clock::now();
        while (Clock::now() - start < window) {
            if (clients) clients->Pump(100);
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const double windowTicks =
            std::chrono::duration<double>(Clock::now() - start).count() * static_cast<double>(ticksPerSecond);
        return std::make_pair(CPUTicks(pid) - cpu0, windowTicks);
    };
    const auto idle = measure(nullptr);

    Clients clients;
    const std::size_t slow = cThreadLimit;
    for (std::size_t i = 0; i < slow; ++i)
        clients.Add(static_cast<uint8_t>(2 + i / 50), port, road.head(100000 + i, 100000) + "s");
    // Every one on a request thread of its own, waiting for the rest of its body.
    std::size_t threads = 0;
    EXPECT_TRUE(clients.PumpUntil([&] {
        threads = static_cast<std::size_t>(StatusNumber(pid, "Threads"));
        return threads >= threadsBefore + slow || clients.Count(0, slow, Answered) != 0;
    })) << "the relay has " << threads << " threads, " << threadsBefore << " before the bodies";
    ASSERT_EQ(clients.Count(0, slow, Answered), 0u) << clients[0].received;
    // What taking them cost has ended before the window opens.
    clients.Pump(500);
    clients.Queue(0, slow, "s");
    const auto waiting = measure(&clients);

    EXPECT_EQ(clients.Count(0, slow, StillWaiting), slow);
    const double idleShare = static_cast<double>(idle.first) / idle.second;
    const double waitingShare = static_cast<double>(waiting.first) / waiting.second;
    EXPECT_LE(waitingShare, idleShare + 0.02)
        << "the relay spent " << waiting.first << " ticks in a window of " << static_cast<uint64_t>(waiting.second)
        << " with " << slow << " bodies waiting, " << idle.first << " in one of "
        << static_cast<uint64_t>(idle.second) << " idle";
    RecordProperty("idle_ticks", std::to_string(idle.first));
    RecordProperty("waiting_ticks", std::to_string(waiting.first));
}

INSTANTIATE_TEST_SUITE_P(Roads, RelaySlowBodies, testing::ValuesIn(cRoads),
                         [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
