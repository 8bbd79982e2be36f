// The server on a real loopback port against clients that try to break it: heads that two parsers would
// split differently, oversized and slow heads, connection floods, descriptor exhaustion, pipelined TLS,
// long paths, ranges past the end and the keep-alive rules.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "http/server/HTTPHeaders.h"
#include "support/LoopbackSockets.h"

using testpeer::Loopback;
using testpeer::SocketFrom;

namespace {

// Every byte the program asks of operator new, from any thread: the long-path test weighs the copying an
// answer costs by it.
std::atomic<uint64_t> g_allocatedBytes{0};

}  // namespace

// Out of line, so that the compiler does not pair the malloc and free inside them with new and delete.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return ::operator new(size); }
__attribute__((noinline)) void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept
{
    return ::operator new(size, t);
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.Write("a.txt", "A");
        root.Write("b.txt", "B");
        for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
        root.Write("hundred.bin", hundred);
        root.Write("empty.bin", "");
    }

    HTTPServerConfiguration Configuration() const { return TestConfiguration(root.Path()); }

    LoggerScope log;
    TempDir root;
    std::string hundred;
};

// Raises the soft descriptor limit for tests that open many sockets; restores it at the end.
class DescriptorLimit {
public:
    DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool Set(rlim_t soft)
    {
        rlimit l = m_saved;
        l.rlim_cur = soft < m_saved.rlim_max ? soft : m_saved.rlim_max;
        return setrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur == soft;
    }

private:
    rlimit m_saved{};
};

// The highest open descriptor plus one: a limit of that leaves none free.
int DescriptorsInUse()
{
    int highest = -1;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != own && fd > highest) highest = fd;
        }
        closedir(d);
    }
    return highest + 1;
}

}  // namespace

TEST_F(HostileTest, ALoneCRInAHeadIsRefusedAndNothingAfterItIsAnswered)
{
    RunningServer server(Configuration());
    const std::string cases[] = {
        // A second request hidden behind a lone CR.
        "GET /a.txt HTTP/1.1\r\nHost: h\r\nX: a\r\rGET /b.txt HTTP/1.1\r\nHost: h\r\n\r\n",
        // A header hidden inside another's value.
        "GET /hundred.bin HTTP/1.1\r\nHost: h\r\nX: a\rRange: bytes=0-1\r\n\r\n",
        // LF CR: the LF ends the line, the CR begins nothing.
        "GET /a.txt HTTP/1.1\r\nHost: h\n\rX: y\r\n\r\n",
        "GET /a.txt HTTP/1.1\rHost: h\r\n\r\n",
    };
    for (const auto& request : cases) {
        Client client(server.Port());
        client.Send(request);
        const std::string all = client.ReadAll();
        EXPECT_EQ(StatusLine(all), "HTTP/1.1 400 Bad Request") << request;
        EXPECT_EQ(Count(all, "HTTP/1.1 "), 1u) << request;
        EXPECT_EQ(HeaderValue(all, "Connection"), "close") << request;
    }
    // The break rule of the head does not reach the bytes after it.
    Client client(server.Port());
    client.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n" + Get("/b.txt"));
    EXPECT_EQ(Body(client.ReadResponse()), "A");
    EXPECT_EQ(Body(client.ReadResponse()), "B");
}

TEST_F(HostileTest, AHeadEndingInBareLFsCompletesAtItsLastByteEvenAfterAHalfClose)
{
    RunningServer server(Configuration());
    Client client(server.Port());
    client.Send("GET /a.txt HTTP/1.1\nHost: h\n\n");
    ::shutdown(client.Descriptor(), SHUT_WR);
    const std::string r = client.ReadResponse();
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(r), "A");
}

TEST_F(HostileTest, AFieldNameMustBeAToken)
{
    RunningServer server(Configuration());
    const std::string refused[] = {
        // A continuation with nothing before it would hide the framing header from every lookup.
        "GET /a.txt HTTP/1.1\r\n Transfer-Encoding: chunked\r\nHost: h\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\n\tContent-Length: 5\r\n\r\nhello",
        "GET /a.txt HTTP/1.1\r\nHost: h\r\nContent Length: 5\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\nHost: h\r\nX\x01Y: v\r\n\r\n",
        "GET /a.txt HTTP/1.1\r\nHost: h\r\nX(Y): v\r\n\r\n",
    };
    for (const auto& request : refused) {
        Client client(server.Port());
        client.Send(request + Get("/b.txt"));
        const std::string all = client.ReadAll();
        EXPECT_EQ(StatusLine(all), "HTTP/1.1 400 Bad Request") << request;
        EXPECT_EQ(Count(all, "HTTP/1.1 "), 1u) << request;
    }
    Client client(server.Port());
    client.Send(Get("/a.txt", "X-a!#$%&'*+.^_`|~9: v\r\nX: folded\r\n  on\r\n"));
    EXPECT_EQ(Body(client.ReadResponse()), "A");
}

// Notes, on the server thread, how much work the header maps have done when each request's head is complete.
class HeaderWorkServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    std::vector<uint64_t> Readings() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readings;
    }

protected:
    void OnNewRequest(const HTTPRequestPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readings.push_back(HTTPHeaders::WorkOnThisThread());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<uint64_t> m_readings;
};

TEST_F(HostileTest, ThousandsOfHeaderLinesAreStoredWithoutQuadraticWork)
{
    // No size limit here: the cost of filling the map alone decides. The maps count their name comparisons and
    // estimate entries; per line that grows with the logarithm of the count, where a store that searched its
    // names or summed its estimate on every Add would spend work in proportion to the count: four times the
    // lines, four times the work per line.
    ASSERT_EQ(HTTPHeaders::m_headersTotalSizeLimit, 4294967295u);
    auto server = RunningServer::With<HeaderWorkServer>(Configuration());
    const std::size_t sizes[] = {1, 2000, 8000};  // the first only takes the reading the others start from
    for (std::size_t lines : sizes) {
        std::string head = "GET /a.txt HTTP/1.1\r\nHost: h\r\n";
        for (std::size_t i = 0; i < lines; ++i) head += "Header" + std::to_string(i) + ": v\r\n";
        Client client(server->Port());
        client.Send(head + "\r\n");
        EXPECT_EQ(Body(client.ReadResponse()), "A") << lines;
    }
    const std::vector<uint64_t> work = static_cast<HeaderWorkServer&>(server->Server()).Readings();
    ASSERT_EQ(work.size(), 3u);
    const double small = double(work[1] - work[0]) / double(sizes[1]);
    const double large = double(work[2] - work[1]) / double(sizes[2]);
    EXPECT_GE(small, 1.0);  // every line was looked up
    EXPECT_LT(large, 2 * small) << "work per line: " << small << " at " << sizes[1] << " lines, " << large << " at "
                                << sizes[2];
}

TEST_F(HostileTest, TheRelaysHeadLimitRefusesAMegabyteHead)
{
    const uint32_t saved = HTTPHeaders::m_headersTotalSizeLimit;
    HTTPHeaders::SetHeadersSizeLimitKiB(HTTPHeaders::cDefaultHeadersSizeLimitKiB);  // before the server runs
    EXPECT_EQ(HTTPHeaders::m_headersTotalSizeLimit, 800u * 1024);
    {
        RunningServer server(Configuration());
        std::string head = "GET /a.txt HTTP/1.1\r\n";
        for (int i = 0; i < 40; ++i) head += "X" + std::to_string(i) + ": " + std::string(25000, 'v') + "\r\n";
        ASSERT_GT(head.size(), 1000000u);
        Client client(server.Port());
        client.Send(head + "\r\n");
        EXPECT_EQ(client.ReadAll(), "");  // no answer, the connection closed
        EXPECT_TRUE(log.logger.WaitFor(
            "D: PumpSockets read error with client -- 127.0.0.1: The maximun allowed size for HTTP headers has been "
            "reached."));
        // A head within the limit is served as before.
        Client small(server.Port());
        small.Send(Get("/a.txt", "X: " + std::string(25000, 'v') + "\r\n"));
        EXPECT_EQ(Body(small.ReadResponse()), "A");
    }
    HTTPHeaders::m_headersTotalSizeLimit = saved;
}

TEST_F(HostileTest, ATricklingHeadIsClosedAtItsDeadlineAndIdleKeptAliveConnectionsMakeRoom)
{
    HTTPServerConfiguration c = Configuration();
    c.ReadTimeOut = TimeInterval(400000);
    c.MaxConnections = 2;
    RunningServer server(c);
    {
        // One byte every 50 ms never lets the connection go idle, yet the head has 400 ms from its first byte.
        // The trickle would last over a minute: only the head's deadline ends it, and never before 400 ms.
        Client slow(server.Port());
        const std::string head = "GET /a.txt HTTP/1.1\r\nX: " + std::string(1200, 'y');
        const auto start = Clock::now();
        bool closed = false;
        for (char byte : head) {
            slow.Send(std::string(1, byte));
            if ((closed = slow.ClosedWithin(50))) break;
        }
        EXPECT_TRUE(closed);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
        EXPECT_TRUE(log.logger.WaitFor("D: Closing HTTP connection on 127.0.0.1"));
    }
    // Two kept-alive connections fill the table; a third client is served all the same, and the connection
    // idle the longest gives way.
    Client first(server.Port());
    first.Send(Get("/a.txt"));
    EXPECT_EQ(Body(first.ReadResponse()), "A");
    Client second(server.Port());
    second.Send(Get("/a.txt"));
    EXPECT_EQ(Body(second.ReadResponse()), "A");
    Client third(server.Port());
    third.Send(Get("/b.txt"));
    EXPECT_EQ(Body(third.ReadResponse()), "B");
    EXPECT_TRUE(first.Closes());
    second.Send(Get("/b.txt"));
    EXPECT_EQ(Body(second.ReadResponse()), "B");
}

// A full table takes a newcomer's slot from the address that holds the most, as long as that holds more than
// the newcomer's would: one address's crowd gives way, an address with one connection never does.
TEST_F(HostileTest, AFullTableMakesRoomFromTheAddressHoldingTheMostNeverFromOneHoldingAsFew)
{
    HTTPServerConfiguration c = Configuration();
    c.MaxConnections = 4;
    RunningServer server(c);
    const uint16_t port = server.Port();
    // 127.0.0.2 holds three kept-alive connections, 127.0.0.3 one; each was served once and is idle.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(2))));
        crowd.back()->Send(Get("/a.txt"));
        ASSERT_EQ(Body(crowd.back()->ReadResponse()), "A");
    }
    Client single(port, SocketFrom(Loopback(3)));
    single.Send(Get("/a.txt"));
    ASSERT_EQ(Body(single.ReadResponse()), "A");
    // Two newcomers: each takes one of the crowd's, the one idle the longest first.
    Client fourth(port, SocketFrom(Loopback(4)));
    fourth.Send(Get("/b.txt"));
    EXPECT_EQ(Body(fourth.ReadResponse()), "B");
    EXPECT_TRUE(crowd[0]->Closes());
    Client fifth(port, SocketFrom(Loopback(5)));
    fifth.Send(Get("/b.txt"));
    EXPECT_EQ(Body(fifth.ReadResponse()), "B");
    EXPECT_TRUE(crowd[1]->Closes());
    // Every address now holds one: the next newcomer is answered 503 and nobody gives way.
    Client sixth(port, SocketFrom(Loopback(6)));
    sixth.Send(Get("/b.txt"));
    EXPECT_EQ(StatusLine(sixth.ReadResponse()), "HTTP/1.1 503 Service Unavailable");
    for (Client* kept : {crowd[2].get(), &single, &fourth, &fifth}) {
        kept->Send(Get("/a.txt"));
        EXPECT_EQ(Body(kept->ReadResponse()), "A");
    }
    EXPECT_EQ(server.Server().EvictedCount(), 2u);
    EXPECT_EQ(server.Server().RefusedCount(), 1u);
}

// Holds the loop at the start of its passes while the gate is shut.
class GatedServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    std::atomic<bool> shut{false};
    std::atomic<bool> held{false};

protected:
    void OnPumpingSockets() override
    {
        while (shut.load()) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// Connections that have sent nothing yet are not closed for a newcomer the same pass accepted: their first
// read has not had its chance (a pass reads before it accepts). In a later pass the newcomer takes one of them.
TEST_F(HostileTest, ANewConnectionIsNotClosedForANewcomerBeforeItsFirstReadHadItsChance)
{
    HTTPServerConfiguration c = Configuration();
    c.MaxConnections = 3;
    auto server = RunningServer::With<GatedServer>(c);
    auto& gated = static_cast<GatedServer&>(server->Server());
    const uint16_t port = server->Port();
    gated.shut = true;
    // The first wakes the loop, which then waits at the gate while the kernel queues the others: one pass
    // accepts them all, the newcomer last.
    std::vector<std::unique_ptr<Client>> silent;
    silent.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(2))));
    ASSERT_TRUE(Eventually([&] { return gated.held.load(); }));
    for (int i = 0; i < 2; ++i) silent.push_back(std::make_unique<Client>(port, SocketFrom(Loopback(2))));
    Client early(port, SocketFrom(Loopback(3)));
    early.Send(Get("/b.txt"));
    gated.shut = false;
    EXPECT_EQ(StatusLine(early.ReadResponse()), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(server->Server().EvictedCount(), 0u);
    // A newcomer of a later pass: the oldest of them gives way.
    Client late(port, SocketFrom(Loopback(4)));
    late.Send(Get("/b.txt"));
    EXPECT_EQ(Body(late.ReadResponse()), "B");
    EXPECT_TRUE(silent[0]->Closes());
    EXPECT_EQ(server->Server().EvictedCount(), 1u);
}

// However many wait in the backlog, a pass accepts a bounded number and goes on with the rest of its work;
// every one is accepted and answered in the passes that follow.
TEST_F(HostileTest, APassAcceptsABoundedNumberAndTheRestInTheNextPasses)
{
    DescriptorLimit limit;
    // Under the address's cap of connections.
    const std::size_t count = 250;
    ASSERT_TRUE(limit.Set(4096));
    auto server = RunningServer::With<GatedServer>(Configuration());
    auto& gated = static_cast<GatedServer&>(server->Server());
    const uint16_t port = server->Port();
    gated.shut = true;
    std::vector<std::unique_ptr<Client>> clients;
    // The first wakes the loop, which then waits at the gate while the kernel queues the others.
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(Eventually([&] { return gated.held.load(); }));
    for (std::size_t i = 1; i < count; ++i) clients.push_back(std::make_unique<Client>(port));
    for (auto& client : clients) client->Send(Get("/a.txt"));
    gated.shut = false;
    std::size_t answered = 0;
    for (auto& client : clients) answered += Body(client->ReadResponse()) == "A";
    EXPECT_EQ(answered, count);
    EXPECT_EQ(server->Server().AcceptedCount(), count);
    // A loop that drained the backlog took them all in one pass.
    EXPECT_EQ(server->Server().MostAcceptedInAPass(), HTTPServer::cAcceptsPerPass);
}

TEST_F(HostileTest, OutOfDescriptorsTheListenerPausesInsteadOfSpinning)
{
#ifdef __SANITIZE_ADDRESS__
    // The undefined-behaviour checks built with it open a pipe to test memory: with no descriptor left they
    // report every object as invalid. The sanitizer-free and thread-sanitizer builds run this test.
    GTEST_SKIP() << "needs free descriptors under the address and undefined-behaviour sanitizers";
#endif
    DescriptorLimit limit;
    {
        // The connection limit leaves room for files below the descriptor limit.
        ASSERT_TRUE(limit.Set(512));
        RunningServer capped(Configuration());
        EXPECT_LT(capped.Server().EffectiveMaxConnections(), 512u - 64u);
        EXPECT_GT(capped.Server().EffectiveMaxConnections(), 0u);
    }
    RunningServer server(Configuration());
    std::vector<int> sockets;
    for (int i = 0; i < 3; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(limit.Set(static_cast<rlim_t>(DescriptorsInUse())));
    std::vector<int> gaps;  // free numbers below the limit are taken too
    for (int d; (d = ::dup(0)) != -1;) gaps.push_back(d);
    std::vector<std::unique_ptr<Client>> clients;
    for (int s : sockets) clients.push_back(std::make_unique<Client>(server.Port(), s));
    const auto start = Clock::now();
    for (auto& c : clients) c->Send(Get("/a.txt"));
    const auto acceptErrors = [&] {
        std::size_t n = 0;
        for (const auto& l : log.logger.Lines()) n += l.compare(0, 29, "C: PumpSockets accept error: ") == 0;
        return n;
    };
    for (const auto end = start + std::chrono::milliseconds(cPatienceMs); acceptErrors() == 0 && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the condition to observe is a rate
    const std::size_t lines = acceptErrors();
    // One line per back-off (250 ms), not one per loop pass: in the time watched, at most one line per back-off
    // begun. The time is measured, so that a test thread that slept long cannot turn right into wrong.
    const auto watched = Clock::now() - start;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 1u + std::size_t(watched / std::chrono::milliseconds(250)));
    for (int d : gaps) ::close(d);
    ASSERT_TRUE(limit.Set(1024));
    for (auto& c : clients) EXPECT_EQ(Body(c->ReadResponse()), "A");
}

TEST_F(HostileTest, ABurstOfConnectsIsTakenWithoutSYNRetransmits)
{
    DescriptorLimit limit;
    ASSERT_TRUE(limit.Set(4096));
    const int burst = 1000;
    HTTPServerConfiguration c = Configuration();
    // The whole burst comes from one address.
    c.MaxConnectionsPerAddress = burst;
    RunningServer server(c);
    std::vector<int> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = Clock::now();
    for (int i = 0; i < burst; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        sockets.push_back(s);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Every handshake completes, and none needed its SYN sent again: none found the backlog full.
    std::vector<pollfd> polls;
    for (int s : sockets) polls.push_back(pollfd{s, POLLOUT, 0});
    std::size_t connected = 0;
    while (connected < polls.size() && Clock::now() - start < std::chrono::milliseconds(cPatienceMs)) {
        ::poll(polls.data(), polls.size(), 20);
        connected = 0;
        for (auto& p : polls) connected += (p.revents & POLLOUT) != 0;
    }
    EXPECT_EQ(connected, polls.size());
    std::size_t resent = 0;
    for (int s : sockets) {
        tcp_info info{};
        socklen_t length = sizeof info;
        ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
        resent += info.tcpi_total_retrans != 0;
    }
    EXPECT_EQ(resent, 0u);
    const std::string request = Get("/a.txt", "Connection: close\r\n");
    for (int s : sockets) EXPECT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::vector<std::unique_ptr<Client>> answered;
    int ok = 0;
    for (int s : sockets) {
        ::fcntl(s, F_SETFL, 0);
        std::string all;
        char buffer[4096];
        pollfd p{s, POLLIN, 0};
        while (::poll(&p, 1, cPatienceMs) > 0) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        ok += Body(all) == "A";
        ::close(s);
    }
    EXPECT_EQ(ok, burst);
}

TEST_F(HostileTest, RequestsPipelinedInOneTLSWriteAreAllAnswered)
{
    tlstest::StartOpenSSL();
    TempDir keys;
    const tlstest::Credentials pair = tlstest::MakeCredentials(keys.Path(), "KIV Test Server");
    HTTPServerConfiguration c = Configuration();
    c.UseSSLFlag = true;
    c.AllowSSLMixedMode = true;
    c.SSLCertificateFilePath = FileLocation(pair.certificate.c_str());
    c.SSLPrivateKeyFilePath = FileLocation(pair.key.c_str());
    RunningServer server(c);

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    Client tcp(server.Port());
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    SSL_set_fd(tls.get(), tcp.Descriptor());
    ASSERT_EQ(SSL_connect(tls.get()), 1);
    const int count = 100;
    std::string requests;
    for (int i = 0; i < count; ++i) requests += Get(i % 2 ? "/a.txt" : "/b.txt");
    ASSERT_EQ(SSL_write(tls.get(), requests.data(), static_cast<int>(requests.size())), int(requests.size()));
    std::string all;
    char buffer[16384];
    const auto start = Clock::now();
    while (Count(all, "HTTP/1.1 200 OK") < std::size_t(count) &&
           Clock::now() - start < std::chrono::milliseconds(cPatienceMs)) {
        pollfd p{tcp.Descriptor(), POLLIN, 0};
        if (SSL_pending(tls.get()) == 0 && ::poll(&p, 1, 1000) <= 0) continue;
        const int n = SSL_read(tls.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(Count(all, "HTTP/1.1 200 OK"), std::size_t(count));
}

TEST_F(HostileTest, AVeryLongPathIsAnsweredWithoutHoldingTheServer)
{
    // Built segment by segment, a path's location costs copying in the square of its length (200,000 segments:
    // some 40 GB). The bytes allocated while the answer is made weigh that copying: ten times the segments may
    // cost ten times the bytes, not a hundred times.
    HTTPServerConfiguration c = Configuration();
    c.MaxRequestLineLength = 1 << 20;
    RunningServer server(c);
    {
        Client warm(server.Port());  // whatever the first request sets up is not counted
        warm.Send(Get("/a.txt"));
        EXPECT_EQ(Body(warm.ReadResponse()), "A");
    }
    const int segments[] = {5000, 50000};
    uint64_t allocated[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        std::string path;
        for (int i = 0; i < segments[k]; ++i) path += "/a";
        path += "/x";
        const std::string request = Get(path);
        Client client(server.Port());
        const uint64_t before = g_allocatedBytes.load();
        client.Send(request);
        EXPECT_EQ(StatusLine(client.ReadResponse()), "HTTP/1.1 404 Not Found") << segments[k];
        allocated[k] = g_allocatedBytes.load() - before;
    }
    EXPECT_LT(allocated[1], 20 * allocated[0]) << allocated[0] << " bytes for " << segments[0] << " segments, "
                                               << allocated[1] << " for " << segments[1];
    Client next(server.Port());
    next.Send(Get("/a.txt"));
    EXPECT_EQ(Body(next.ReadResponse()), "A");
}

TEST_F(HostileTest, ARangeStartingAtOrPastTheEndIs416)
{
    RunningServer server(Configuration());
    struct Case {
        const char* target;
        const char* range;
        const char* status;
        const char* contentRange;
        std::string body;
    } cases[] = {
        {"/hundred.bin", "bytes=100-", "HTTP/1.1 416 Requested Range Not Satisfiable", "bytes */100", ""},
        {"/hundred.bin", "bytes=2000-3000", "HTTP/1.1 416 Requested Range Not Satisfiable", "bytes */100", ""},
        {"/empty.bin", "bytes=0-", "HTTP/1.1 416 Requested Range Not Satisfiable", "bytes */0", ""},
        {"/hundred.bin", "bytes=99-", "HTTP/1.1 206 Partial Content", "bytes 99-99/100", hundred.substr(99)},
        // The last position is still clamped to the end.
        {"/hundred.bin", "bytes=50-1000", "HTTP/1.1 206 Partial Content", "bytes 50-99/100", hundred.substr(50)},
    };
    for (const auto& k : cases) {
        Client client(server.Port());
        client.Send(Get(k.target, std::string("Range: ") + k.range + "\r\n"));
        const std::string r = client.ReadResponse();
        EXPECT_EQ(StatusLine(r), k.status) << k.range;
        EXPECT_EQ(HeaderValue(r, "Content-Range"), k.contentRange) << k.range;
        if (!k.body.empty()) {
            EXPECT_EQ(Body(r), k.body) << k.range;
        }
    }
    Client client(server.Port());
    client.Send(Get("/empty.bin"));
    const std::string r = client.ReadResponse();
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 200 OK");
    EXPECT_EQ(HeaderValue(r, "Content-Length"), "0");
}

TEST_F(HostileTest, ConnectionIsATokenListAndEveryClosingAnswerSaysSo)
{
    RunningServer server(Configuration());
    struct Case {
        std::string request;
        bool kept;
    } cases[] = {
        {"GET /a.txt HTTP/1.0\r\nHost: h\r\n\r\n", false},
        {"GET /a.txt HTTP/1.0\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, close\r\n\r\n", false},
        {"GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: TE\r\nConnection: close\r\n\r\n", false},
        {"GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {"POST /a.txt HTTP/1.1\r\nHost: h\r\n\r\n", false},  // 405: only a GET's answer keeps the connection
        {"GET http://h HTTP/1.1\r\nHost: h\r\n\r\n", false},  // 404 without a path
    };
    for (const auto& k : cases) {
        Client client(server.Port());
        client.Send(k.request);
        const std::string r = client.ReadResponse();
        EXPECT_FALSE(r.empty()) << k.request;
        EXPECT_EQ(HeaderValue(r, "Connection"), k.kept ? "" : "close") << k.request;
        if (k.kept) {
            client.Send(Get("/b.txt"));
            EXPECT_EQ(Body(client.ReadResponse()), "B") << k.request;
        } else {
            EXPECT_TRUE(client.Closes()) << k.request;
        }
    }
}
