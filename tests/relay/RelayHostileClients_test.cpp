// The real relay program against crowds from many loopback addresses: idle connections and slow heads that
// fill its connection table do not shut a new client out, one address holds no more than its cap, a head
// trickled in is closed at its deadline, and ten thousand idle connections cost the relay next to no CPU
// and stay open.
//
// What the relay holds is read from outside: its descriptors (/proc/<pid>/fd) matched with the kernel's
// socket table (/proc/net/tcp). The relay inherits the test's descriptor limit, raised to the hard one.

#include <gtest/gtest.h>

#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RelayProcess.h"
#include "support/LoopbackCrowds.h"

using namespace relaytest;
using testpeer::Churn;
using testpeer::RequesterOptions;
using testpeer::Requesters;

namespace {

using Clock = std::chrono::steady_clock;

// The relay's defaults that the crowds are measured against.
const std::size_t cMaxConnections = 2048;
const std::size_t cMaxPerAddress = 256;
// The address the new clients come from, which no crowd uses.
const uint8_t cNewcomerHost = 200;

// The descriptors the relay keeps from its clients at a limit (as its server computes it).
uint64_t RelayReserve(uint64_t limit) { return 192 + limit / 16 + 64 + 32 + 16; }

// The soft descriptor limit raised to the hard one for the test's life (the relay started meanwhile keeps it).
class AllDescriptors {
public:
    AllDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit raised = saved;
        raised.rlim_cur = raised.rlim_max;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~AllDescriptors() { setrlimit(RLIMIT_NOFILE, &saved); }
    static uint64_t Soft()
    {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur == RLIM_INFINITY ? 1u << 20 : limit.rlim_cur;
    }
    // Why this process cannot hold its connections, or a relay with the same limit its own (the relay keeps
    // a reserve for its own work and its refused clients: HTTPServer::DescriptorReserve); empty when both can.
    static std::string Shortage(std::size_t clients, std::size_t relay)
    {
        const uint64_t limit = Soft();
        if (limit >= clients + 512 && limit - RelayReserve(limit) >= relay) return std::string();
        return "the hard descriptor limit (" + std::to_string(limit) + ") cannot hold " + std::to_string(clients) +
               " connections in this process and " + std::to_string(relay) + " in the relay";
    }

private:
    rlimit saved{};
};

// The relay's connections on its port by client address (host order), and the length of its listener's
// accept queue (connections the kernel completed that the relay has not taken yet).
struct RelayView {
    std::map<uint32_t, std::size_t> byAddress;
    std::size_t total = 0;
    std::size_t waitingToBeAccepted = 0;
};

RelayView Look(pid_t pid, uint16_t port)
{
    RelayView view;
    // A socket may stand in more than one row: taken by socket.
    std::map<unsigned long, uint32_t> connections;
    for (const TCPSocketRow& row : TCPSocketsOf(pid)) {
        if (row.localPort != port) continue;
        if (row.state == cTCPListening)
            view.waitingToBeAccepted = std::max(view.waitingToBeAccepted, row.receiveQueue);
        else
            connections[row.inode] = row.remoteAddress;
    }
    for (const auto& connection : connections) ++view.byAddress[connection.second];
    view.total = connections.size();
    return view;
}

// Connections opened together, perAddress from each of 127.0.0.{firstHost} on, each sending the same first
// bytes once connected. Opened in batches well under the listener's backlog, so that no handshake waits for
// a retransmitted SYN.
class Crowd {
public:
    Crowd(uint16_t port, uint8_t firstHost, std::size_t count, std::size_t perAddress, const std::string& firstBytes)
    {
        const auto end = Clock::now() + cPatience;
        const std::size_t batch = 500;
        for (std::size_t begin = 0; begin < count && Clock::now() < end; begin += batch) {
            std::vector<pollfd> polls;
            for (std::size_t i = begin; i < std::min(count, begin + batch); ++i) {
                const int s = ConnectFrom(Loopback(static_cast<uint8_t>(firstHost + i / perAddress)), port);
                if (s < 0) continue;
                sockets.push_back(s);
                polls.push_back(pollfd{s, POLLOUT, 0});
            }
            std::size_t pending = polls.size();
            while (pending > 0 && Clock::now() < end) {
                ::poll(polls.data(), polls.size(), 20);
                for (pollfd& p : polls) {
                    if (p.events == 0 || p.revents == 0) continue;
                    int error = 0;
                    socklen_t size = sizeof error;
                    getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                    // Reset after its handshake is connected too: the relay closes some at once.
                    if ((error == 0 && (p.revents & POLLOUT)) || error == ECONNRESET || error == EPIPE) {
                        ++connected;
                        if (!firstBytes.empty())
                            (void)::send(p.fd, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL);
                    }
                    p.events = 0;
                    --pending;
                }
            }
        }
        closed.assign(sockets.size(), false);
    }
    ~Crowd()
    {
        for (int s : sockets) ::close(s);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    std::size_t Connected() const { return connected; }

    // The connections the relay has closed so far (an end or an error to read); what it sent before is read
    // and dropped.
    std::size_t Closed()
    {
        std::vector<pollfd> polls;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (closed[i]) continue;
            polls.push_back(pollfd{sockets[i], POLLIN | POLLRDHUP, 0});
            index.push_back(i);
        }
        ::poll(polls.data(), polls.size(), 0);
        for (std::size_t k = 0; k < polls.size(); ++k) {
            if (polls[k].revents == 0) continue;
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(polls[k].fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || (polls[k].revents & (POLLHUP | POLLERR)))
                closed[index[k]] = true;
        }
        return static_cast<std::size_t>(std::count(closed.begin(), closed.end(), true));
    }

    // A few more bytes on every connection still open.
    void Send(const std::string& bytes)
    {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (!closed[i]) (void)::send(sockets[i], bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

private:
    std::vector<int> sockets;
    std::vector<bool> closed;
    std::size_t connected = 0;
};

// New clients from 127.0.0.{cNewcomerHost}, all at once, each asking for the file on a connection of its own
// and reading to the end; the number answered 200 with the file. Meanwhile the slow crowd sends a few more
// bytes of its heads every quarter of a second.
std::size_t AnsweredNewcomers(uint16_t port, std::size_t count, const std::string& file, const std::string& content,
                              Crowd* slow, std::size_t* unavailable = nullptr)
{
    struct Newcomer {
        explicit Newcomer(int s) : socket(s) {}
        int socket;
        bool sent = false;
        bool done = false;
        std::string received;
    };
    const std::string request = "GET /" + file + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    std::vector<Newcomer> newcomers;
    for (std::size_t i = 0; i < count; ++i) newcomers.emplace_back(ConnectFrom(Loopback(cNewcomerHost), port));
    const auto end = Clock::now() + cPatience;
    auto nextTrickle = Clock::now();
    std::size_t open = count;
    while (open > 0 && Clock::now() < end) {
        if (slow && Clock::now() >= nextTrickle) {
            slow->Send("X-a: b\r\n");
            nextTrickle = Clock::now() + std::chrono::milliseconds(250);
        }
        std::vector<pollfd> polls;
        std::vector<Newcomer*> owners;
        for (Newcomer& n : newcomers) {
            if (n.done) continue;
            if (n.socket < 0) {
                n.done = true;
                --open;
                continue;
            }
            polls.push_back(pollfd{n.socket, static_cast<short>(n.sent ? POLLIN : POLLOUT), 0});
            owners.push_back(&n);
        }
        ::poll(polls.data(), polls.size(), 50);
        for (std::size_t k = 0; k < polls.size(); ++k) {
            Newcomer& n = *owners[k];
            if (polls[k].revents == 0) continue;
            if (!n.sent) {
                n.sent = ::send(n.socket, request.data(), request.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(request.size());
                if (n.sent) continue;
            } else {
                char buffer[4096];
                const ssize_t got = ::recv(n.socket, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got > 0) {
                    n.received.append(buffer, static_cast<std::size_t>(got));
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            }
            n.done = true;
            --open;
        }
    }
    std::size_t answered = 0;
    for (Newcomer& n : newcomers) {
        const std::string& r = n.received;
        if (r.compare(0, 13, "HTTP/1.1 200 ") == 0 && r.size() >= content.size() &&
            r.compare(r.size() - content.size(), content.size(), content) == 0)
            ++answered;
        if (unavailable && r.compare(0, 13, "HTTP/1.1 503 ") == 0) ++*unavailable;
        if (n.socket >= 0) ::close(n.socket);
    }
    return answered;
}

// The crowd of the issue: idle connections and slow heads, more than the table holds.
struct CrowdCase {
    const char* name;
    std::size_t idle;
    std::size_t slow;
    // Connections from each address; the slow ones come from the addresses after the idle ones'.
    std::size_t perAddress;
    // Besides them, idle connections from one address of their own, beyond its cap.
    std::size_t overCap;
};

void PrintTo(const CrowdCase& c, std::ostream* out) { *out << c.name; }

class RelayUnderACrowd : public testing::TestWithParam<CrowdCase> {};

// The table full of idle and slow connections: the relay closes the ones that held their slot longest to
// take each new client, and every new client is answered. An address that opens more than its cap holds
// its cap at most, and does not take slots from anyone else.
TEST_P(RelayUnderACrowd, NewClientsAreAnsweredAndNoAddressHoldsMoreThanItsCap)
{
    const CrowdCase& c = GetParam();
    AllDescriptors descriptors;
    const std::size_t newcomers = 20;
    // The relay's table not lowered by its descriptor limit, with room for those it answers 503.
    const std::string shortage =
        AllDescriptors::Shortage(c.idle + c.slow + c.overCap + newcomers, cMaxConnections + 64 + newcomers);
    if (!shortage.empty()) GTEST_SKIP() << shortage;
    ServingRelay relay;
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const pid_t pid = relay.Pid();
    const uint16_t port = relay.Port();

    const uint8_t overCapHost = 2;
    const uint8_t idleHost = 3;
    const uint8_t slowHost = static_cast<uint8_t>(idleHost + (c.idle + c.perAddress - 1) / c.perAddress);
    ASSERT_LT(slowHost + (c.slow + c.perAddress - 1) / c.perAddress, cNewcomerHost);
    Crowd idle(port, idleHost, c.idle, c.perAddress, "");
    Crowd slow(port, slowHost, c.slow, c.perAddress, "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    // Last, so that no later arrival takes their slots: what the address keeps is what its cap left it.
    Crowd overCap(port, overCapHost, c.overCap, c.overCap + 1, "");
    ASSERT_EQ(overCap.Connected(), c.overCap);
    ASSERT_EQ(idle.Connected(), c.idle);
    ASSERT_EQ(slow.Connected(), c.slow);
    // Every one reached the relay: the kernel holds none it has not taken, and what it took the table holds.
    ASSERT_TRUE(stub::WaitUntil([&] { return Look(pid, port).waitingToBeAccepted == 0; }, cPatienceSeconds));
    const RelayView before = Look(pid, port);

    const std::size_t answered = AnsweredNewcomers(port, newcomers, "a.txt", "answered\n", &slow);
    const RelayView after = Look(pid, port);
    const std::size_t idleClosed = idle.Closed(), slowClosed = slow.Closed(), overCapClosed = overCap.Closed();
    EXPECT_EQ(answered, newcomers) << "answered " << answered << " of " << newcomers << " new clients; the relay held "
                                   << before.total << " connections before them and " << after.total
                                   << " after; it had closed " << idleClosed << " of " << c.idle << " idle, "
                                   << slowClosed << " of " << c.slow << " slow and " << overCapClosed << " of "
                                   << c.overCap << " from one address";
    // Beyond its cap an address is closed at once, or told 503 when its head comes within a few seconds;
    // these send none, so they are closed when those seconds end.
    // Those of the crowd refused (when no address held more than theirs) wait for their head a few seconds
    // too.
    RelayView settled;
    EXPECT_TRUE(stub::WaitUntil(
        [&] {
            settled = Look(pid, port);
            return settled.byAddress[Loopback(overCapHost)] <= cMaxPerAddress && settled.total <= cMaxConnections;
        },
        cPatienceSeconds))
        << "127.0.0." << int(overCapHost) << " opened " << c.overCap << " connections and holds "
        << settled.byAddress[Loopback(overCapHost)];
    // The crowd is more than the table holds: the relay made room by closing the excess, and holds no more.
    const std::size_t crowdHeld = settled.total - settled.byAddress[Loopback(overCapHost)];
    EXPECT_LE(settled.total, cMaxConnections)
        << crowdHeld << " from the crowd, " << settled.byAddress[Loopback(overCapHost)] << " from 127.0.0."
        << int(overCapHost);
    EXPECT_GE(idle.Closed() + slow.Closed() + overCap.Closed(), c.idle + c.slow + c.overCap - cMaxConnections);
    // The crowd keeps the rest of the table: each new client took one slot, and the address beyond its cap
    // took its cap's worth, not one for each of its connections.
    EXPECT_GE(crowdHeld, cMaxConnections - std::min(c.overCap, cMaxPerAddress) - newcomers);
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, RelayUnderACrowd,
    testing::Values(
        // Every address under its cap: the table alone stands between the crowd and the new clients.
        CrowdCase{"SpreadUnderTheCap", 5000, 3000, 200, 0},
        // The same crowd with a thousand more idle from one address.
        CrowdCase{"OneAddressBeyondItsCap", 5000, 3000, 200, 1000}),
    [](const testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

// Heads that come a few bytes at a time, never whole: each is closed when its deadline from its first byte
// ends, however often its bytes come (a deadline moved by every byte would hold them for ever).
TEST(RelaySlowHeads, AreClosedAtTheDeadlineOfTheirFirstByteWhileTheirBytesKeepComing)
{
    ServingRelay relay;
    relay.root.Set("KIVRelay_HTTPServer_ReadTimeOut", "2");
    ASSERT_TRUE(relay.Start()) << relay.Stderr();

    const std::size_t count = 100;
    Crowd slow(relay.Port(), 2, count, 50, "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    ASSERT_EQ(slow.Connected(), count);
    auto nextByte = Clock::now();
    std::size_t closed = 0;
    EXPECT_TRUE(stub::WaitUntil(
        [&] {
            if (Clock::now() >= nextByte) {
                slow.Send("x");
                nextByte = Clock::now() + std::chrono::milliseconds(250);
            }
            closed = slow.Closed();
            return closed == count;
        },
        cPatienceSeconds))
        << "the relay closed " << closed << " of " << count << " heads that took longer than their time-out";
    EXPECT_EQ(AnsweredNewcomers(relay.Port(), 1, "a.txt", "answered\n", nullptr), 1u);
}

// Ten thousand idle connections: the relay holds every one, open, and while they sit idle it spends next to
// no CPU on them.
TEST(RelayIdleConnections, TenThousandHeldCostLittleCPUAndStayOpen)
{
    const std::size_t count = 10000, perAddress = 200;
    AllDescriptors descriptors;
    const std::string shortage = AllDescriptors::Shortage(count + 1, count + 1);
    if (!shortage.empty()) GTEST_SKIP() << shortage;
    ServingRelay relay;
    // A table for all of them.
    relay.root.Set("KIVRelay_HTTPServer_MaxConnections", std::to_string(count + 1000));
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const pid_t pid = relay.Pid();
    const uint16_t port = relay.Port();

    Crowd idle(port, 2, count, perAddress, "");
    ASSERT_EQ(idle.Connected(), count);
    std::size_t held = 0;
    ASSERT_TRUE(stub::WaitUntil(
        [&] {
            const RelayView view = Look(pid, port);
            held = view.total;
            return view.waitingToBeAccepted == 0 && held >= count;
        },
        cPatienceSeconds))
        << "the relay holds " << held << " of " << count;
    // What taking them cost has ended before the window opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const uint64_t cpu0 = CPUTicks(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint64_t cpu = CPUTicks(pid) - cpu0;
    const double windowTicks =
        std::chrono::duration<double>(Clock::now() - start).count() * static_cast<double>(ticksPerSecond);
    // The goal is under 1% of a core. A loop that looked at every connection in each pass spent 17% of a
    // core at 1,000 idle and 31% at 3,000; an idle relay has next to nothing to do, so a busy machine, which
    // stretches the window rather than the CPU spent in it, does not bring it near 5%.
    EXPECT_LE(static_cast<double>(cpu), windowTicks * 0.05)
        << "the relay spent " << cpu << " ticks of CPU in a window of " << static_cast<uint64_t>(windowTicks)
        << " ticks (" << static_cast<int>(100.0 * static_cast<double>(cpu) / windowTicks) << "% of a core) with "
        << count << " idle connections";

    RecordProperty("relay_cpu_ticks", std::to_string(cpu));
    RecordProperty("window_ticks", std::to_string(static_cast<uint64_t>(windowTicks)));
    // None was dropped, as the relay sees them and as the clients do; and it still answers.
    EXPECT_EQ(idle.Closed(), 0u);
    EXPECT_TRUE(stub::WaitUntil(
        [&] {
            held = Look(pid, port).total;
            return held == count;
        },
        cPatienceSeconds))
        << "the relay holds " << held << " of " << count;
    EXPECT_EQ(AnsweredNewcomers(port, 1, "a.txt", "answered\n", nullptr), 1u);
}

// Kept-alive clients asking for /k.bin again as soon as its answer is whole, until they have opened maxOpens
// connections; with reconnect, a connection the relay closes, resets or refuses is opened again at once. Polled
// without sleeping: how fast the relay answers decides, not how soon a busy machine wakes their thread (the
// flood's never sleeps).
RequesterOptions AskingForK(bool reconnect, uint64_t maxOpens)
{
    RequesterOptions options;
    options.path = "/k.bin";
    options.reconnect = reconnect;
    options.maxOpens = maxOpens;
    options.waitMilliseconds = 0;
    return options;
}

// The answers the requesters had in a window of the relay's own CPU (the ticks it spent, from /proc): what
// share of the relay's work they got, however busy the machine is.
uint64_t AnsweredInRelayTicks(const Requesters& requesters, pid_t pid, uint64_t ticks)
{
    const uint64_t answered = requesters.Answered();
    const uint64_t start = CPUTicks(pid);
    stub::WaitUntil([&] { return CPUTicks(pid) - start >= ticks; }, cPatienceSeconds);
    return requesters.Answered() - answered;
}

// One address with a thousand connections, each opened again as soon as the relay refuses or closes it: the
// relay still gives another address's 64 kept-alive connections their share of its work (64 of the 64 + 256
// its cap admits: a fifth of what they get alone, in the same amount of the relay's CPU), and answers a new
// client from a third address.
TEST(RelayFloods, AnAddressReconnectingAtOnceLeavesAnotherItsShareAndANewClientIsAnswered)
{
    AllDescriptors descriptors;
    const std::string shortage = AllDescriptors::Shortage(1000 + 64 + 64, cMaxPerAddress + 64 + 64 + 64);
    if (!shortage.empty()) GTEST_SKIP() << shortage;
    ServingRelay relay;
    // Heads under the relay's default read time-out.
    relay.root.Unset("KIVRelay_HTTPServer_ReadTimeOut");
    relay.root.WriteWebFile("k.bin", std::string(1024, 'k'));
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const pid_t pid = relay.Pid();
    const uint16_t port = relay.Port();
    // Two seconds of the relay's CPU each window.
    const uint64_t window = 2 * static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    const uint8_t floodHost = 2, honestHost = 3;

    uint64_t alone = 0;
    double aloneSeconds = 0;
    {
        Requesters honest(port, honestHost, 64, AskingForK(false, 64));
        ASSERT_TRUE(stub::WaitUntil([&] { return honest.Answered() >= 64; }, cPatienceSeconds));
        const auto windowStart = Clock::now();
        alone = AnsweredInRelayTicks(honest, pid, window);
        aloneSeconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
    }
    uint64_t flooded = 0, floodOpened = 0, floodAnswered = 0, floodInWindow = 0;
    double floodWindowSeconds = 0;
    std::size_t newcomer = 0;
    {
        // Bounded: a flood that opens this many has gone on far longer than the windows need.
        Requesters flood(port, floodHost, 1000, AskingForK(true, 20000000));
        ASSERT_TRUE(stub::WaitUntil([&] { return flood.Opened() >= 5000; }, cPatienceSeconds));
        Requesters honest(port, honestHost, 64, AskingForK(false, 64));
        ASSERT_TRUE(stub::WaitUntil([&] { return honest.Answered() >= 64; }, cPatienceSeconds));
        const uint64_t floodBefore = flood.Answered();
        const auto windowStart = Clock::now();
        flooded = AnsweredInRelayTicks(honest, pid, window);
        floodInWindow = flood.Answered() - floodBefore;
        floodWindowSeconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
        newcomer = AnsweredNewcomers(port, 1, "a.txt", "answered\n", nullptr);
        floodOpened = flood.Opened();
        floodAnswered = flood.Answered();
    }
    RecordProperty("honest_alone", std::to_string(alone));
    RecordProperty("honest_flooded", std::to_string(flooded));
    RecordProperty("flood_opened", std::to_string(floodOpened));
    RecordProperty("flood_answered", std::to_string(floodAnswered));
    EXPECT_GT(alone, 0u);
    // Their share is a fifth; a loop that drained the backlog gave them about a hundredth. Measured here they
    // keep 16-19% (their clients and the flood's share the machine): the verdict keeps half the share as its
    // margin.
    EXPECT_GE(flooded * 10, alone) << "64 connections had " << alone << " answers alone and " << flooded
                                  << " beside the flood in the same " << window << " ticks of the relay's CPU; the "
                                  << "flood opened " << floodOpened << " connections and had " << floodAnswered
                                  << " answers (" << floodInWindow << " in the window); the windows took "
                                  << aloneSeconds << " s alone and " << floodWindowSeconds << " s beside the flood";
    EXPECT_EQ(newcomer, 1u);
}

class RelayChurn : public testing::TestWithParam<const char*> {};

// 3,000 idle connections from 241 addresses, each reopened as soon as it is closed, keep the table full and
// churning: new clients from another address are still answered, their connections not closed before their
// heads are read.
TEST_P(RelayChurn, NewClientsFromAnotherAddressAreAnswered)
{
    const std::string scheme = GetParam();
    AllDescriptors descriptors;
    const std::string shortage = AllDescriptors::Shortage(3000 + 100, cMaxConnections + 64 + 16);
    if (!shortage.empty()) GTEST_SKIP() << shortage;
    ServingRelay relay;
    ASSERT_TRUE(relay.Start()) << relay.Stderr();
    const uint16_t port = relay.Port();

    // Bounded in count as in time: far more than any window here needs.
    Churn churn(port, 2, 241, 3000, 20, 50000000);
    // The table full and its excess closed and opened again many times over.
    ASSERT_TRUE(stub::WaitUntil([&] { return churn.Opened() >= 3000 + 20000; }, cPatienceSeconds))
        << "the churn opened " << churn.Opened();
    const std::size_t newcomers = 40;
    const uint64_t before = churn.Opened();
    const auto start = Clock::now();
    std::size_t answered = 0;
    for (std::size_t i = 0; i < newcomers; ++i) {
        const CurlResult r = Curl(relay.root, {"-k", "--interface", "127.0.0.250",
                                         scheme + "://127.0.0.1:" + std::to_string(port) + "/a.txt"});
        answered += r.exitCode == 0 && r.headers.compare(0, 13, "HTTP/1.1 200 ") == 0 && r.body == "answered\n";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t reopened = churn.Opened() - before;
    RecordProperty("reopened_per_second", std::to_string(static_cast<uint64_t>(double(reopened) / seconds)));
    EXPECT_GE(answered * 100, newcomers * 95)
        << answered << " of " << newcomers << " new clients answered over " << scheme << " while the churn opened "
        << reopened << " connections in " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, RelayChurn, testing::Values("http", "https"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Lines of the log that hold the text.
std::size_t LogLinesWith(const RelayRoot& root, const std::string& text)
{
    std::size_t n = 0;
    for (const std::string& line : LogMessages(root)) n += line.find(text) != std::string::npos;
    return n;
}

// A refused client's hold (HTTPServer: a second, never ended early), and how a held client ends.
const auto cHold = std::chrono::seconds(1);

// How a connection the relay refuses ends, from outside: a whole 503, or a reset or close with nothing.
struct RefusalSeen {
    bool answered503 = false;
    bool closedWithNothing = false;
    Clock::duration took{};
};

// A GET on a blocking connection from the address, read until the relay closes it (or the patience ends).
RefusalSeen Refusal(uint16_t port, uint8_t host)
{
    RefusalSeen seen;
    const auto start = Clock::now();
    const int s = ConnectFrom(Loopback(host), port, Handshake::Done);
    if (s < 0) return seen;
    const timeval wait{cPatienceSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string request = "GET /k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(s, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(got));
    const bool ended = got == 0 || errno == ECONNRESET;
    seen.took = Clock::now() - start;
    seen.answered503 = ended && received.compare(0, 13, "HTTP/1.1 503 ") == 0;
    seen.closedWithNothing = ended && received.empty();
    ::close(s);
    return seen;
}

// One address with a thousand kept-alive connections, each opened again as soon as it is refused or closed:
// the relay admits its cap and holds the rest, each for a hold before its 503, so the flood reconnects once a
// hold per refused connection (a relay that reset each at the accept took it back thousands of times a second
// on one core). A refused connection from the flood's address ends, 503 or reset, after its hold.
TEST(RelayRefusals, AnAddressReconnectingAtOnceComesBackOnceAHoldPerRefusedConnection)
{
    const std::size_t flooders = 1000;
    AllDescriptors descriptors;
    const std::string shortage = AllDescriptors::Shortage(flooders + 64, flooders + 64);
    if (!shortage.empty()) GTEST_SKIP() << shortage;
    RelayRoot root;
    root.WriteWebFile("k.bin", std::string(1024, 'k'));
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const uint16_t port = root.Port();
    const uint8_t floodHost = 2;

    Requesters flood(port, floodHost, flooders, AskingForK(true, 20000000));
    // Its cap admitted and answering, and every one of the rest refused at least once.
    ASSERT_TRUE(stub::WaitUntil([&] { return flood.Answered() >= 10 * cMaxPerAddress && flood.Opened() >= 2 * flooders; },
                                cPatienceSeconds))
        << "the flood opened " << flood.Opened() << " and had " << flood.Answered() << " answers";
    const uint64_t opened = flood.Opened(), answered = flood.Answered();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint64_t reopened = flood.Opened() - opened, answeredInWindow = flood.Answered() - answered;
    const double holds = std::chrono::duration<double>(Clock::now() - start) / cHold;
    // Each refused connection is opened again once its hold is over, at most once a hold (a busy machine only
    // stretches the holds); one more each for the holds the window cut, and the few answered 503 at once.
    const double refused = static_cast<double>(flooders - cMaxPerAddress);
    RecordProperty("reopened", std::to_string(reopened));
    RecordProperty("answered", std::to_string(answeredInWindow));
    EXPECT_LE(static_cast<double>(reopened), refused * (holds + 1) + 64)
        << "the flood opened " << reopened << " connections in " << holds << " holds beside " << answeredInWindow
        << " answers to the admitted";
    EXPECT_GT(answeredInWindow, 0u);

    // Refused while the flood's others are held: held too, then told 503 (or reset) once the hold is over.
    for (int i = 0; i < 4; ++i) {
        const RefusalSeen seen = Refusal(port, floodHost);
        EXPECT_TRUE(seen.answered503 || seen.closedWithNothing) << "refusal " << i << " neither 503 nor closed";
        EXPECT_GE(seen.took, cHold) << "refusal " << i << " ended before its hold";
    }
}

// Under 1,024 descriptors, the flood's held connections take only what the table and the files leave: new
// clients from another address take what they need (all answered), the relay's descriptors stay within what
// it keeps for itself, and none of its work runs out.
TEST(RelayRefusals, HeldConnectionsGiveWayToNewClientsUnderALowDescriptorLimit)
{
    const std::size_t limit = 1024, flooders = 1000, newcomers = 200;
    AllDescriptors descriptors;
    if (AllDescriptors::Soft() < flooders + newcomers + 512) GTEST_SKIP() << "no room for the clients";
    RelayRoot root;
    root.WriteWebFile("k.bin", std::string(1024, 'k'));
    root.WriteWebFile("a.txt", "answered\n");
    root.WriteSettings();
    Launch launch;
    launch.descriptorLimit = limit;
    RelayProcess relay(root, launch);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const pid_t pid = relay.Pid();
    const uint16_t port = root.Port();

    Requesters flood(port, 2, flooders, AskingForK(true, 20000000));
    ASSERT_TRUE(stub::WaitUntil([&] { return flood.Answered() >= cMaxPerAddress && flood.Opened() >= 2 * flooders; },
                                cPatienceSeconds));
    std::size_t held = 0;
    std::thread watch;
    std::atomic<bool> done{false};
    watch = std::thread([&] {
        while (!done) {
            held = std::max(held, DescriptorCount(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::size_t answered = AnsweredNewcomers(port, newcomers, "a.txt", "answered\n", nullptr);
    done = true;
    watch.join();
    RecordProperty("descriptors", std::to_string(held));
    EXPECT_EQ(answered, newcomers);
    EXPECT_LE(held + limit / 8, limit) << "the relay held " << held << " descriptors";
    EXPECT_EQ(LogLinesWith(root, "Too many open files"), 0u);
    EXPECT_EQ(LogLinesWith(root, "accept error"), 0u);
}

// Under a limit of 1,024 descriptors, 504 downloads of distinct files that the clients do not read: each
// is answered (the file, or 503 once the files would take what the relay keeps for itself), new clients are
// answered (or told 503), and the relay's own work never runs out of descriptors.
TEST(RelayDescriptors, SlowDownloadsUnderALowLimitLeaveTheRelayItsOwnAndNewClientsAnswered)
{
    const std::size_t limit = 1024, downloads = 504, newcomers = 20;
    AllDescriptors descriptors;
    if (AllDescriptors::Soft() < downloads + newcomers + 512) GTEST_SKIP() << "no room for the clients";
    ServingRelay relay;
    // Heads under the relay's default read time-out.
    relay.root.Unset("KIVRelay_HTTPServer_ReadTimeOut");
    // Sparse: large enough that no answer fits the sockets' buffers, with no disk taken.
    for (std::size_t i = 0; i < downloads; ++i) {
        const std::string path = relay.root.WebRoot() + "/f" + std::to_string(i) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
    }
    Launch launch;
    launch.descriptorLimit = limit;
    ASSERT_TRUE(relay.Start(launch)) << relay.Stderr();
    const pid_t pid = relay.Pid();
    const uint16_t port = relay.Port();

    // From four addresses, under each one's cap; a small receive buffer, and nothing read but the start.
    std::vector<int> slow;
    for (std::size_t i = 0; i < downloads; ++i) {
        const int s = ConnectFrom(Loopback(static_cast<uint8_t>(2 + i % 4)), port, Handshake::Done, 4096);
        ASSERT_GE(s, 0);
        const std::string request = "GET /f" + std::to_string(i) + ".bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        slow.push_back(s);
    }
    // Each has the start of its answer: the file's, or 503.
    std::size_t files = 0, refused = 0;
    const auto count = [&] {
        files = refused = 0;
        for (int s : slow) {
            char start[13] = {};
            if (::recv(s, start, 12, MSG_PEEK | MSG_DONTWAIT) != 12) continue;
            files += std::strncmp(start, "HTTP/1.1 200", 12) == 0;
            refused += std::strncmp(start, "HTTP/1.1 503", 12) == 0;
        }
        return files + refused == downloads;
    };
    EXPECT_TRUE(stub::WaitUntil(count, cPatienceSeconds))
        << files << " files and " << refused << " refusals of " << downloads << " downloads";
    const std::size_t held = DescriptorCount(pid);
    std::size_t unavailable = 0;
    const std::size_t answered = AnsweredNewcomers(port, newcomers, "a.txt", "answered\n", nullptr, &unavailable);
    const std::size_t heldAfter = DescriptorCount(pid);
    for (int s : slow) ::close(s);
    RecordProperty("files", std::to_string(files));
    RecordProperty("refused", std::to_string(refused));
    RecordProperty("descriptors", std::to_string(std::max(held, heldAfter)));
    EXPECT_GT(files, 0u);
    // A socket and a file each would take more than the limit leaves to clients: some are told 503.
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(answered + unavailable, newcomers) << answered << " answered, " << unavailable << " told 503";
    // What the relay keeps for its own work was left to it (an eighth of the limit at least, beyond what its
    // own work held already): nothing it opens ran out.
    EXPECT_LE(std::max(held, heldAfter) + limit / 8, limit) << "the relay held " << held << " and " << heldAfter;
    EXPECT_EQ(LogLinesWith(relay.root, "Too many open files"), 0u);
    EXPECT_EQ(LogLinesWith(relay.root, "Missing configuration setting"), 0u);
    // And once the downloads end, the new clients are served.
    EXPECT_EQ(AnsweredNewcomers(port, 1, "a.txt", "answered\n", nullptr), 1u);
}

}  // namespace
