// The real relay program against request bodies that come slowly, on the two roads that take bodies (reports
// to PostResults, upload chunks to PostFile). The relay reads a body that is still coming itself, before its
// request takes a thread: crowds of bodies that trickle in (from one address, from five, from 250; at a byte a
// second or at 300 bytes a second, above the minimum rate) hold none of the road's threads and are never
// refused, the reports and uploads of other addresses are answered as if they were not there, and what the
// relay holds for them stays within its connections' descriptors. A body slower than the minimum rate is cut
// while a slow honest one at a sane rate completes; 250 waiting bodies cost the relay next to no CPU.
//
// Clients come from 127.0.0.2 and up. Verdicts count answers, threads, descriptors and CPU ticks
// (/proc/<pid>/...), never time.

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

// The relay's defaults the crowds are measured against: a road's threads, and one address's share of them
// (25% of 250, rounded up).
const std::size_t cThreadLimit = 250;
const std::size_t cShare = 63;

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
    bool PumpUntil(Condition condition, Clock::duration patience = cBodyPatience)
    {
        const auto end = Clock::now() + patience;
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

// 250 bodies from 127.0.0.2, each declaring 100,000 bytes and sending one now and then: none is refused and none
// takes a thread (the relay reads them itself); meanwhile reports or uploads from ten other addresses are
// answered as if they were not there, and the bodies stay held (they move, if slowly).
TEST_P(RelaySlowBodies, FromOneAddressTakeNoThreadAndOtherAddressesAreAnswered)
{
    const Road& road = GetParam();
    RelayRoot root;
    root.Set("KIVRelay_HTTPServer_ReadTimeOut", cLongReadTimeOut);
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const uint16_t port = root.Port();
    const pid_t pid = relay.Pid();
    const long threadsBefore = StatusNumber(pid, "Threads");

    Clients clients;
    const std::size_t slow = cThreadLimit;
    for (std::size_t i = 0; i < slow; ++i) clients.Add(2, port, road.head(100000 + i, 100000) + "s");
    clients.PumpUntil([&] { return clients.Count(0, slow, Answered) != 0 || clients.Count(0, slow, Closed) != 0; },
                      std::chrono::seconds(2));
    EXPECT_EQ(clients.Count(0, slow, Answered), 0u) << clients[0].received.substr(0, 200);

    const std::size_t honest = 40, length = 3000;
    for (std::size_t i = 0; i < honest; ++i)
        clients.Add(static_cast<uint8_t>(3 + i % 10), port, road.head(i, length) + road.body(i, length));
    auto nextByte = Clock::now();
    long threadsMost = 0;
    EXPECT_TRUE(clients.PumpUntil([&] {
        if (Clock::now() >= nextByte) {
            clients.Queue(0, slow, "s");
            nextByte = Clock::now() + std::chrono::seconds(1);
        }
        threadsMost = std::max(threadsMost, StatusNumber(pid, "Threads"));
        return clients.Count(slow, honest, Closed) == honest;
    }));
    std::size_t succeeded = 0;
    for (std::size_t i = slow; i < slow + honest; ++i) succeeded += road.succeeded(clients[i], length);
    // Every one is the goal; 95% is the bar.
    EXPECT_GE(succeeded * 100, honest * 95) << succeeded << " of " << honest << " answered; the first answer: "
                                            << clients[slow].received.substr(0, 200);
    EXPECT_EQ(clients.Count(0, slow, Refused), 0u);
    EXPECT_EQ(clients.Count(0, slow, StillWaiting), slow);
    // The honest requests' threads at most: none of the 250 bodies holds one.
    EXPECT_LT(threadsMost, threadsBefore + static_cast<long>(honest) + 16)
        << threadsBefore << " threads before the bodies";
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

// 250 bodies waiting at once (from five addresses): the relay's CPU over a window with them waiting, set against
// a window of the same relay idle before them. A thread per body that looked at its socket every 10 ms cost
// 28-31% of a core for 250; the relay's loop reads each when its bytes come and costs next to nothing, and a
// busy machine stretches the window rather than the CPU spent in it. No thread is taken for them.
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

    // Every one read by the relay itself: its connection taken, no thread of its own. Counted as the relay's
    // connections on its port: its descriptors also move with the files and databases its other work opens.
    Clients clients;
    const std::size_t slow = cThreadLimit;
    for (std::size_t i = 0; i < slow; ++i)
        clients.Add(static_cast<uint8_t>(2 + i / 50), port, road.head(100000 + i, 100000) + "s");
    std::size_t connections = 0;
    EXPECT_TRUE(clients.PumpUntil([&] {
        connections = ConnectionsOnPort(pid, port);
        return connections >= slow || clients.Count(0, slow, Answered) != 0;
    })) << "the relay holds " << connections << " connections on its port; " << clients.Count(0, slow, Closed)
        << " of the clients closed";
    ASSERT_EQ(clients.Count(0, slow, Answered), 0u) << clients[0].received;
    EXPECT_LT(static_cast<std::size_t>(StatusNumber(pid, "Threads")), threadsBefore + 16);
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

// Who sends a crowd of bodies: how many addresses (127.0.0.2 and up), how many bodies from each.
struct Crowd {
    std::size_t addresses, each;
};

// What a crowd of bodies left the honest requests of another address, and what the relay spent on the crowd.
struct CrowdRun {
    std::size_t honestSucceeded = 0;
    std::size_t crowdWaiting = 0;
    long threadsBefore = 0, threadsMost = 0;
    std::size_t descriptorsBefore = 0, descriptorsMost = 0;
    std::string firstHonestAnswer;
};

// Sends the crowd's heads (each body declaring length), then trickles every body at bytesPerSecond (by the
// clock: a late round catches up) while honest requests of 1 KiB come from 127.0.0.253, five a second, until
// each is answered.
CrowdRun RunCrowd(const Road& road, RelayProcess& relay, uint16_t port, Crowd crowd, std::size_t length,
                  double bytesPerSecond, std::size_t honest)
{
    CrowdRun run;
    const pid_t pid = relay.Pid();
    run.threadsBefore = StatusNumber(pid, "Threads");
    run.descriptorsBefore = DescriptorCount(pid);
    Clients clients;
    const std::size_t bodies = crowd.addresses * crowd.each;
    for (std::size_t i = 0; i < bodies; ++i)
        clients.Add(static_cast<uint8_t>(2 + i / crowd.each), port, road.head(100000 + i, length));
    const auto start = Clock::now();
    std::size_t trickled = 0, launched = 0;
    auto nextHonest = start;
    const std::size_t honestLength = 1024;
    clients.PumpUntil([&] {
        const auto now = Clock::now();
        const std::size_t owed =
            static_cast<std::size_t>(std::chrono::duration<double>(now - start).count() * bytesPerSecond);
        if (owed > trickled && trickled < length) {
            clients.Queue(0, bodies, std::string(std::min(owed, length - 1) - trickled, 'c'));
            trickled = std::min(owed, length - 1);
        }
        // Five at a time, each five once the five before have their answers: the honest address holds at most
        // five, fewer than an address of a crowd that fills the table, whatever time its answers take on a busy
        // machine (one holding as many as the largest is rightly refused rather than given another's place).
        if (launched < honest && now >= nextHonest && clients.Count(bodies, launched, Closed) == launched) {
            for (std::size_t k = 0; k < 5 && launched < honest; ++k, ++launched)
                clients.Add(253, port, road.head(launched, honestLength) + road.body(launched, honestLength));
            nextHonest = now + std::chrono::seconds(1);
        }
        run.threadsMost = std::max(run.threadsMost, StatusNumber(pid, "Threads"));
        run.descriptorsMost = std::max(run.descriptorsMost, DescriptorCount(pid));
        return launched == honest && clients.Count(bodies, honest, Closed) == honest;
    });
    for (std::size_t i = bodies; i < bodies + launched; ++i)
        run.honestSucceeded += road.succeeded(clients[i], honestLength);
    run.crowdWaiting = clients.Count(0, bodies, StillWaiting);
    if (launched != 0) run.firstHonestAnswer = clients[bodies].received.substr(0, 200);
    return run;
}

// 250 bodies of 1,000,000 bytes at 300 bytes a second, three times the minimum rate set here (and above the
// default of 256), from five addresses (50 each) and from 250 (one each), while 40 honest 1 KiB requests come
// from another address over several of the rate's windows (a grace and windows of 3 s): the honest are answered
// (95% the bar), none of the 250 is cut or answered, and they take no thread and no descriptor beyond their
// connections.
TEST_P(RelaySlowBodies, CrowdsAboveTheMinimumRateTakeNoThreadAndAreNotCut)
{
    const Road& road = GetParam();
    for (const Crowd crowd : {Crowd{5, 50}, Crowd{250, 1}}) {
        SCOPED_TRACE(std::to_string(crowd.addresses) + " addresses, " + std::to_string(crowd.each) + " each");
        RelayRoot root;
        root.Set("KIVRelay_HTTPServer_ReadTimeOut", "3");
        root.Set("KIVRelay_HTTPServer_MinBodyBytesPerSecond", "100");
        root.WriteSettings();
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        const std::size_t bodies = crowd.addresses * crowd.each, honest = 40;
        const CrowdRun run = RunCrowd(road, relay, root.Port(), crowd, 1000000, 300, honest);
        RecordProperty("honest_answered_" + std::to_string(crowd.addresses), std::to_string(run.honestSucceeded));
        EXPECT_GE(run.honestSucceeded * 100, honest * 95)
            << run.honestSucceeded << " of " << honest << " answered; the first answer: " << run.firstHonestAnswer;
        EXPECT_EQ(run.crowdWaiting, bodies);
        EXPECT_LT(run.threadsMost, run.threadsBefore + static_cast<long>(honest) + 16)
            << run.threadsBefore << " threads before the bodies";
        EXPECT_LE(run.descriptorsMost, run.descriptorsBefore + bodies + honest + 16)
            << run.descriptorsBefore << " descriptors before the bodies";
        EXPECT_EQ(relay.WaitExit(0), -1) << "the relay ended: " << relay.Stderr();
    }
}

// 1,500 report or upload bodies from 241 addresses, a byte every 5 s each (far below the minimum rate, still in
// the grace of the default ReadTimeOut), while 40 honest requests come from another address: the honest are
// answered, and the 1,500 hold no thread.
TEST_P(RelaySlowBodies, ThousandsAtAByteEveryFiveSecondsLeaveOtherAddressesAnswered)
{
    const Road& road = GetParam();
    RelayRoot root;
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const std::size_t addresses = 241, each = 6, honest = 40;
    const CrowdRun run = RunCrowd(road, relay, root.Port(), Crowd{addresses, each}, 100000, 0.2, honest);
    RecordProperty("honest_answered", std::to_string(run.honestSucceeded));
    EXPECT_GE(run.honestSucceeded * 100, honest * 95)
        << run.honestSucceeded << " of " << honest << " answered; the first answer: " << run.firstHonestAnswer;
    EXPECT_EQ(run.crowdWaiting, addresses * each);
    EXPECT_LT(run.threadsMost, run.threadsBefore + static_cast<long>(honest) + 16)
        << run.threadsBefore << " threads before the bodies";
    EXPECT_EQ(relay.WaitExit(0), -1) << "the relay ended: " << relay.Stderr();
}

// 2,500 bodies from 250 addresses (ten each, within an address's cap), a byte every 5 s each: more than the
// 2,048 connections of the table, and none of them cut for its rate yet. Each of the 40 honest requests of another
// address takes the place of one body of an address holding the most (95% answered the bar); the crowd keeps the
// rest of the table: what it lost beyond the table's worth and the honest's places is within the reserve kept for
// new heads.
TEST_P(RelaySlowBodies, MoreBodiesThanTheTableGiveWayToOtherAddresses)
{
    const Road& road = GetParam();
    RelayRoot root;
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const std::size_t addresses = 250, each = 10, honest = 40, table = 2048;
    const CrowdRun run = RunCrowd(road, relay, root.Port(), Crowd{addresses, each}, 100000, 0.2, honest);
    RecordProperty("honest_answered", std::to_string(run.honestSucceeded));
    RecordProperty("crowd_waiting", std::to_string(run.crowdWaiting));
    EXPECT_GE(run.honestSucceeded * 100, honest * 95)
        << run.honestSucceeded << " of " << honest << " answered; the first answer: " << run.firstHonestAnswer;
    EXPECT_LE(run.crowdWaiting, table);
    EXPECT_GE(run.crowdWaiting + honest + table / 8, table);
    EXPECT_LT(run.threadsMost, run.threadsBefore + static_cast<long>(honest) + 16)
        << run.threadsBefore << " threads before the bodies";
    EXPECT_EQ(relay.WaitExit(0), -1) << "the relay ended: " << relay.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Roads, RelaySlowBodies, testing::ValuesIn(cRoads),
                         [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
