// One command for every client of a relay with N direct clients: the client notification queue's sender
// task against a counting receiver on 127.0.0.2, unpaced and with the default batch count (the delay in
// milliseconds is the argument, default 100), beside a plain sendto loop of the same datagrams. Prints the
// time to the last datagram, datagrams per second, the sending thread's CPU time, and for the paced run the
// expected N x R / BatchCount x BatchDelay.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/IPAddressText.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "notify/ClientNotificationQueue.h"

namespace {

// N direct clients, all at one address.
class SeededList : public ClientRegistrationList {
public:
    explicit SeededList(const IPAddressUnified& address) : ClientRegistrationList(TimeInterval::Day()), m_address(address) {}
    uint32_t LocalServerID() override { return 0; }
    uint64_t Register(RegisterMeRequest&, const IPAddressUnified&, bool*, uint32_t*, uint32_t*, bool*) override { return 0; }
    void Invalidate(uint64_t) override {}
    uint32_t ChildCount(uint64_t) override { return 0; }
    uint32_t ChildRelayCount(uint64_t) override { return 0; }
    bool Exists(uint64_t) override { return true; }
    bool IsRelay(uint64_t) override { return false; }
    bool IsDirectChildOf(uint64_t, uint64_t) override { return true; }
    bool IsDescendant(uint64_t) override { return true; }
    std::vector<uint64_t> AllDescendants() override { return {}; }
    std::set<uint64_t> SelectDescendants(const std::vector<uint64_t>&) override { return {}; }
    std::vector<uint64_t> SelectNonDescendants(const std::vector<uint64_t>&) override { return {}; }
    ClientRoute FirstHopTo(uint64_t id) override { return ClientRoute(Direct, id); }
    ClientRoutes DirectChildren() override { return {}; }
    ClientRoutes RouteWakeOnLAN(const IPSubnetUnified&) override { return {}; }
    MailboxRoutes RouteMailboxes(const std::vector<MailboxVersion>&) override { return {}; }
    std::vector<ClientRegistration> AllRegistrations() override { return {}; }
    bool TryRegistration(uint64_t, ClientRegistration&) override { return false; }
    bool TryIPAddress(uint64_t, IPAddressUnified& address) override
    {
        address = m_address;
        return true;
    }
    bool TryIPAddressAndRelayVersion(uint64_t, IPAddressUnified&, WinVersion&) override { return false; }
    bool TryServerURL(uint8_t, URL&) override { return false; }
    void GetReplicationServerList(ReplicationServerList&) override {}

private:
    IPAddressUnified m_address;
};

// Counts datagrams until told to stop; remembers when the last one arrived.
class Receiver {
public:
    Receiver()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        int size = 64 << 20;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("bind 127.0.0.2");
            std::exit(1);
        }
        socklen_t n = sizeof a;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Loop(); });
    }
    ~Receiver()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    uint16_t Port() const { return m_port; }
    // Waits until the count reaches n or nothing arrives for a second.
    uint64_t WaitFor(uint64_t n)
    {
        uint64_t last = 0;
        auto quietSince = std::chrono::steady_clock::now();
        while (m_count.load() < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (m_count.load() != last) {
                last = m_count.load();
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(1)) {
                break;
            }
        }
        return m_count.exchange(0);
    }
    std::chrono::steady_clock::time_point Last() const { return m_last.load(); }

private:
    void Loop()
    {
        char buffer[600];
        while (!m_stop.load()) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            while (::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                ++m_count;
                m_last = std::chrono::steady_clock::now();
            }
        }
    }
    int m_socket = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_count{0};
    std::atomic<std::chrono::steady_clock::time_point> m_last{};
    std::thread m_thread;
};

double ThreadCPUSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double seconds;
    double cpu;
    uint64_t received;
};

Result RunQueue(Receiver& receiver, uint32_t clients, uint32_t repetitions, uint32_t batchCount, TimeInterval delay)
{
    SeededList list(UTextToIPAddress(U8("127.0.0.2")));
    ClientRegisterConfiguration config;
    config.m_UDPMessagePort = receiver.Port();
    config.m_PingRepetitionCount = repetitions;
    config.m_BatchCount = batchCount;
    config.m_BatchDelay = delay;
    PersistentRelayConnections connections;
    ClientNotificationQueue queue(list, config, connections);
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= clients; ++id)
        ids.push_back(id);
    queue.QueueAll(ids, ClientNotification::Register());

    UnixPlatform::Event stop;
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = ThreadCPUSeconds();
    queue.SendBatch(stop);
    const double cpu = ThreadCPUSeconds() - cpu0;
    const uint64_t received = receiver.WaitFor(uint64_t(clients) * repetitions);
    return Result{std::chrono::duration<double>(receiver.Last() - start).count(), cpu, received};
}

Result RunPlain(Receiver& receiver, uint32_t datagrams)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(receiver.Port());
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    const char datagram[21] = "KIV10\0\0\0\0\0\0\0\x07\0\0\0\0DON";
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = ThreadCPUSeconds();
    for (uint32_t i = 0; i < datagrams; ++i)
        ::sendto(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const double cpu = ThreadCPUSeconds() - cpu0;
    const uint64_t received = receiver.WaitFor(datagrams);
    ::close(s);
    return Result{std::chrono::duration<double>(receiver.Last() - start).count(), cpu, received};
}

void Print(const char* label, uint32_t clients, uint64_t datagrams, const Result& r, double expected = 0)
{
    std::printf("| %s | %u | %llu/%llu | %.3f s | %.0f | %.3f s |", label, clients,
                static_cast<unsigned long long>(r.received), static_cast<unsigned long long>(datagrams), r.seconds,
                double(r.received) / r.seconds, r.cpu);
    if (expected > 0)
        std::printf(" %.3f s (%+.1f%%) |", expected, 100.0 * (r.seconds - expected) / expected);
    else
        std::printf(" |");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t delayMs = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100;
    InitializeOpenSSL(false);
    InstallCryptoServices();
    Receiver receiver;
    std::printf("| Run | Clients | Received/sent | Time to last | Datagrams/s | Sender CPU | Expected |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (uint32_t clients : {10000u, 50000u}) {
        const Result plain = RunPlain(receiver, clients);
        Print("plain sendto loop", clients, clients, plain);
        const Result unpaced = RunQueue(receiver, clients, 1, 0xFFFFFFFFu, TimeInterval(0));
        Print("queue, unpaced", clients, clients, unpaced);
        std::printf("| unpaced / plain | %u | | | %.2f | | |\n", clients,
                    (double(unpaced.received) / unpaced.seconds) / (double(plain.received) / plain.seconds));
        const TimeInterval delay(int64_t(delayMs) * 1000);
        const double expected = double(clients) * 1 / 100 * (delayMs / 1000.0);
        const Result paced = RunQueue(receiver, clients, 1, 100, delay);
        Print("queue, BatchCount 100", clients, clients, paced, expected);
    }
    return 0;
}
