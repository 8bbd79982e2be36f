// The real relay after a burst of parallel requests that it forwards to its parent: the idle connections it
// keeps to the parent are bounded however many ran at once, and once the burst is over its resident memory
// comes back near where it started instead of staying at the peak.
//
// The parent is a stub on loopback that holds its answers until much of the burst has arrived, so that the
// relay really has that many upstream requests open at once. What the relay holds is read from outside:
// its resident size from /proc/<pid>/status, its sockets to the parent from /proc/<pid>/fd and
// /proc/net/tcp; the stub counts the connections open to it.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RelayProcess.h"
#include "support/HTTPTestPeer.h"

using namespace relaytest;

namespace {

using Clock = std::chrono::steady_clock;

// The relay's bound on idle parent connections.
const std::size_t cPoolBound = 32;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's allocator keeps freed memory in quarantine: resident size says nothing there.
const bool cResidentSizeMeaningful = false;
#else
const bool cResidentSizeMeaningful = true;
#endif

// A parent on 127.0.0.1 answering every request with a successful registration, keep-alive, one thread per
// connection. Once told to hold, it holds each answer until that many requests wait at once (or a while has
// passed).
class HoldingParent {
public:
    HoldingParent()
    {
        // A backlog for the whole burst.
        m_listener = testpeer::ListenOn("127.0.0.1", 0, true, 1024);
        if (m_listener < 0) throw std::runtime_error("parent listener");
        m_port = testpeer::PortOf(m_listener);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~HoldingParent()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_workers) t.join();
        ::close(m_listener);
    }
    uint16_t Port() const { return m_port; }
    std::size_t Open() const { return m_open.load(); }
    std::size_t Accepted() const { return m_accepted.load(); }
    std::size_t MostWaitingAtOnce() const { return m_mostWaiting.load(); }
    std::size_t Answered() const { return m_answered.load(); }
    void HoldUntil(std::size_t waiting)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdUntil = waiting;
        m_released = false;
    }

private:
    void Accept()
    {
        while (!m_stop) {
            const int s = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) continue;
            ++m_accepted;
            ++m_open;
            m_workers.emplace_back([this, s] { Serve(s); });
        }
    }
    void Serve(int s)
    {
        std::string pending;
        char buffer[8192];
        for (;;) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 200) == 0) {
                if (m_stop) break;
                continue;
            }
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                // The relay's forwarded registrations are GETs without a body.
                pending.erase(0, end + 4);
                Hold();
                const std::size_t id = 5000 + ++m_answered;
                const std::string body = "Success\r\n" + std::to_string(id) + "\r\n1\r\n52311\r\n0\r\n";
                const std::string answer = "HTTP/1.1 200 OK\r\nx-tavrix-clientregister-status: Success\r\n"
                                           "x-tavrix-itclient-computerid: " +
                                           std::to_string(id) + ",1,52311,0\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body;
                if (::send(s, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
                    break;
            }
        }
        --m_open;
        ::close(s);
    }
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_mostWaiting = std::max(m_mostWaiting.load(), m_waiting);
        if (m_waiting >= m_holdUntil) m_released = true;
        m_changed.notify_all();
        // The bound of the hold keeps a relay that never sends that many from stalling the test; the count
        // of those held at once is checked, not assumed.
        m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; });
        --m_waiting;
    }

    std::size_t m_holdUntil = 0;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_open{0}, m_accepted{0}, m_mostWaiting{0}, m_answered{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_waiting = 0;
    bool m_released = true;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

// A registration from 127.0.{1 + i / 250}.{2 + i % 250} on a connection of its own; true when answered 200.
bool Register(uint16_t port, std::size_t i)
{
    const std::string from = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
    const int s = ConnectFrom(Loopback(static_cast<uint32_t>((1 + i / 250) << 8 | (2 + i % 250))), port,
                              Handshake::Done);
    if (s < 0) return false;
    const timeval patience{cPatienceSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char mac[32];
    std::snprintf(mac, sizeof mac, "02-11-22-33-%02zx-%02zx", (i >> 8) & 0xff, i & 0xff);
    const std::string request = "GET /cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=RegisterMe&Body=0"
                                "&SequenceNumber=1&ClientVersion=10.0.1.2&AdapterInfo=" +
                                std::string(mac) + "_127.0.0.0/8_" + from +
                                "_1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string received;
    if (SendAll(s, request)) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(s);
    return received.compare(0, 13, "HTTP/1.1 200 ") == 0;
}

// How many of count registrations, all at once, were answered 200.
std::size_t Burst(uint16_t port, std::size_t first, std::size_t count)
{
    std::atomic<std::size_t> answered{0};
    std::vector<std::thread> clients;
    for (std::size_t i = first; i < first + count; ++i)
        clients.emplace_back([&, i] {
            if (Register(port, i)) ++answered;
        });
    for (std::thread& t : clients) t.join();
    return answered.load();
}

// The process's TCP sockets connected to 127.0.0.1:port.
std::size_t SocketsTo(pid_t pid, uint16_t port)
{
    std::set<unsigned long> found;
    for (const TCPSocketRow& row : TCPSocketsOf(pid))
        if (!row.ipv6 && row.remoteAddress == Loopback(1) && row.remotePort == port && row.state == cTCPEstablished)
            found.insert(row.inode);
    return found.size();
}

// Resident size in KiB.
uint64_t Resident(pid_t pid) { return static_cast<uint64_t>(StatusNumber(pid, "VmRSS")); }

TEST(RelayAfterABurst, KeepsBoundedIdleParentConnectionsAndGivesItsMemoryBack)
{
    const std::size_t burst = 200;
    // The relay must have had at least this many upstream requests open at once for the bound to mean much.
    const std::size_t heldAtOnce = 100;
    HoldingParent parent;
    RelayRoot root;
    const std::string parentURL = "http://127.0.0.1:" + std::to_string(parent.Port());
    root.Set("_Relay_Control_Server1", parentURL);
    root.Set("Trennavar Server_ClientRegister_ParentRelayURL", parentURL + "/cgi-bin/qvtrennavar/clientregister.exe");
    // The idle clean-up out of the way: only the bound may close what the burst left.
    root.Set("KIVRelay_HTTPRequester_ParentConnectionCleanupIntervalSeconds", "3600");
    root.WriteSettings();
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    const pid_t pid = relay.Pid();

    // A few first registrations bring in the code and the first allocations of the road the burst takes.
    for (std::size_t i = 0; i < 10; ++i) ASSERT_TRUE(Register(root.Port(), 1000 + i)) << relay.Stderr();
    // Settled: the give-back's periods (5 s) pass over the start-up and the first requests.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const uint64_t start = Resident(pid);

    parent.HoldUntil(heldAtOnce);
    uint64_t peak = start;
    std::atomic<bool> bursting{true};
    std::thread sampler([&] {
        while (bursting) {
            peak = std::max(peak, Resident(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::size_t answered = Burst(root.Port(), 0, burst);
    bursting = false;
    sampler.join();
    EXPECT_EQ(answered, burst);
    ASSERT_GE(parent.MostWaitingAtOnce(), heldAtOnce) << "the relay never had that many parent requests open";
    ASSERT_GE(parent.Accepted(), heldAtOnce);

    // Every connection has come back from its request: the pool closed all but its bound's worth.
    std::size_t open = 0, relaySockets = 0;
    EXPECT_TRUE(stub::WaitUntil(
        [&] {
            open = parent.Open();
            relaySockets = SocketsTo(pid, parent.Port());
            return open <= cPoolBound && relaySockets <= cPoolBound;
        },
        cPatienceSeconds))
        << "after " << parent.Accepted() << " connections from the relay, " << open
        << " are still open at the parent and the relay holds " << relaySockets;
    // What it keeps still serves: a request after the burst opens no new connection.
    const std::size_t accepted = parent.Accepted();
    EXPECT_TRUE(Register(root.Port(), 2000));
    EXPECT_EQ(parent.Accepted(), accepted);

    RecordProperty("resident_start_kib", std::to_string(start));
    RecordProperty("resident_peak_kib", std::to_string(peak));
    if (!cResidentSizeMeaningful) return;
    // Quiet now: within a few of the give-back's periods the relay is back within 1.5 times its start.
    uint64_t after = 0;
    EXPECT_TRUE(stub::WaitUntil(
        [&] {
            after = Resident(pid);
            return after * 2 <= start * 3;
        },
        cPatienceSeconds))
        << "resident " << start << " KiB at the start, " << peak << " KiB at the peak of " << burst
        << " registrations at once, " << after << " KiB " << cPatienceSeconds << " s after";
    RecordProperty("resident_after_kib", std::to_string(after));
}

}  // namespace
