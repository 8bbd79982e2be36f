// TLS handshakes on the server's handshake threads, on a real server on loopback: clients in their handshake
// do not hold up a kept-alive client's answers and never run on the loop's thread, a failed handshake step
// gives its connection's slot back, the server stops with handshakes under way, records that arrive with the
// handshake or with each other are all read, a crowd's first clients are answered before most of the
// others' handshakes have begun (on one core and on two), and a ClientHello whose client has left costs nothing.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "http/server/tls/HandshakeWorkers.h"
#include "http/server/tls/SSLContext.h"
#include "http/server/tls/TLSCipherStrings.h"

using namespace tlstest;

namespace {

// The server's ClientHello callback: records the thread of every handshake and, while closed, holds each one
// there (the thread that runs the step waits) until opened.
class HandshakeGate {
public:
    static int OnClientHello(SSL*, int*, void* argument)
    {
        static_cast<HandshakeGate*>(argument)->Enter();
        return SSL_CLIENT_HELLO_SUCCESS;
    }
    // Forgets the threads and the count (between servers: a thread's id may be given to a later thread).
    void Forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.clear();
        m_entered = 0;
    }
    // The ClientHellos taken up so far: the handshakes begun.
    std::size_t Entered() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }
    std::size_t Held() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    bool RanOn(std::thread::id thread) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads.count(thread) != 0;
    }
    // While set, each ClientHello waits until the clients have gone through a whole round of their sockets
    // begun after it came: the flights the server sent before it are answered first, however slowly the
    // clients' thread runs beside the server's. rounds() gives the rounds ended, or UINT64_MAX once none will
    // follow.
    void PaceBy(std::function<uint64_t()> rounds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rounds = std::move(rounds);
    }

private:
    void Enter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
        ++m_entered;
        ++m_held;
        if (m_rounds) {
            const std::function<uint64_t()> rounds = m_rounds;
            lock.unlock();
            // The round under way when the ClientHello came may have looked at its sockets before.
            const uint64_t now = rounds();
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(cPatienceMs);
            while (now != UINT64_MAX && rounds() < now + 2 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            lock.lock();
        }
        m_changed.wait_for(lock, std::chrono::milliseconds(cPatienceMs), [this] { return !m_closed; });
        --m_held;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    std::size_t m_held = 0;
    std::size_t m_entered = 0;
    std::set<std::thread::id> m_threads;
    std::function<uint64_t()> m_rounds;
};

// Records the thread its passes run on: the loop's.
class LoopThreadServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;
    std::thread::id LoopThread() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loop;
    }

protected:
    void OnPumpingSockets() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_loop = std::this_thread::get_id();
    }

private:
    mutable std::mutex m_mutex;
    std::thread::id m_loop;
};

// A blocking call on the socket never waits longer than the test's patience.
int Patient(int s)
{
    timeval patience{cPatienceMs / 1000, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    return s;
}

void SetBlocking(int s, bool blocking)
{
    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// A TLS client on loopback, certificate not checked. Its handshake can stop after the ClientHello.
class TLSClient {
public:
    TLSClient(uint16_t port, SSL_CTX* context)
        : m_socket(port), m_fd(Patient(m_socket.Descriptor())), m_ssl(SSL_new(context))
    {
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_connect_state(m_ssl);
    }
    ~TLSClient() { SSL_free(m_ssl); }
    // Sends the ClientHello and returns without waiting for the server's answer.
    void StartHandshake()
    {
        SetBlocking(m_fd, false);
        const int result = SSL_connect(m_ssl);
        ASSERT_EQ(result, -1);
        ASSERT_EQ(SSL_get_error(m_ssl, result), SSL_ERROR_WANT_READ);
        SetBlocking(m_fd, true);
    }
    bool FinishHandshake() { return SSL_connect(m_ssl) == 1; }
    // What the client writes from now on (each write a record) waits in memory until SendHeld sends it all
    // in one go: the server finds every record in its socket at once.
    void HoldWrites() { SSL_set0_wbio(m_ssl, BIO_new(BIO_s_mem())); }
    bool Write(const std::string& bytes)
    {
        return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    bool SendHeld()
    {
        char* data = nullptr;
        const long length = BIO_get_mem_data(SSL_get_wbio(m_ssl), &data);
        const std::string held(data, static_cast<std::size_t>(length));
        SSL_set0_wbio(m_ssl, BIO_new_socket(m_fd, BIO_NOCLOSE));
        return ::send(m_fd, held.data(), held.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(held.size());
    }
    // One request and its answer (head and a Content-Length body); empty when the connection failed.
    std::string Exchange(const std::string& request) { return Write(request) ? ReadAnswer() : ""; }
    // Reads no byte past the answer: the next one's stay in the session.
    std::string ReadAnswer()
    {
        std::string response;
        for (;;) {
            std::size_t want = 1;
            const std::size_t headEnd = response.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string length = HeaderValue(response, "Content-Length");
                const std::size_t size = headEnd + 4 + std::stoul(length.empty() ? "0" : length);
                if (response.size() >= size) return response;
                want = size - response.size();
            }
            char buffer[4096];
            const int n = SSL_read(m_ssl, buffer, static_cast<int>(std::min(want, sizeof buffer)));
            if (n <= 0) return "";
            response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Whether the server ends the connection (close or reset) before the test's patience runs out.
    bool ServerCloses()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
    }

private:
    // Owns the descriptor.
    Client m_socket;
    int m_fd;
    SSL* m_ssl;
};

// The bytes of a ClientHello of the context, made without a peer.
std::string ClientHello(SSL_CTX* context)
{
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    std::string hello(BIO_ctrl_pending(out), '\0');
    BIO_read(out, &hello[0], static_cast<int>(hello.size()));
    SSL_free(ssl);
    return hello;
}

const std::string cGet = "GET /a.txt HTTP/1.1\r\nHost: t\r\n\r\n";

// The calling thread on the first `cores` of the CPUs it may use while the scope lasts; threads it starts
// meanwhile keep that affinity: a server built and launched inside runs on those cores, its handshake threads
// (started from its loop) too. False from Pinned when there are not that many.
class OnCores {
public:
    explicit OnCores(int cores)
    {
        ::sched_getaffinity(0, sizeof m_before, &m_before);
        cpu_set_t some;
        CPU_ZERO(&some);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        m_pinned = taken == cores && ::sched_setaffinity(0, sizeof some, &some) == 0;
    }
    ~OnCores() { ::sched_setaffinity(0, sizeof m_before, &m_before); }
    bool Pinned() const { return m_pinned; }

private:
    cpu_set_t m_before;
    bool m_pinned = false;
};

// Clients that all send their ClientHellos in one go (each made in memory first), then go on with every
// handshake in one poll loop, each sending one request once its handshake is over. Run gives, for each answer
// in the order they came, what begun() said when it came.
class Crowd {
public:
    Crowd(uint16_t port, SSL_CTX* context, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) m_members.push_back(std::make_unique<Member>(port, context));
    }
    template <class Begun>
    std::vector<std::size_t> Run(Begun begun, std::string& failure)
    {
        std::vector<std::size_t> seen;
        for (auto& m : m_members)
            if (!m->SendHello()) {
                failure = "a ClientHello was not sent";
                return seen;
            }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(cPatienceMs);
        while (seen.size() < m_members.size() && failure.empty() && std::chrono::steady_clock::now() < end) {
            std::vector<pollfd> fds;
            std::vector<Member*> waiting;
            for (auto& m : m_members)
                if (!m->answered) {
                    fds.push_back(pollfd{m->fd, POLLIN, 0});
                    waiting.push_back(m.get());
                }
            if (::poll(fds.data(), fds.size(), 5) > 0) {
                for (std::size_t i = 0; i < fds.size() && failure.empty(); ++i) {
                    if (fds[i].revents == 0) continue;
                    if (!waiting[i]->Advance(failure)) continue;
                    seen.push_back(begun());
                }
            }
            m_rounds.fetch_add(1, std::memory_order_release);
        }
        m_rounds.store(UINT64_MAX, std::memory_order_release);
        if (seen.size() < m_members.size() && failure.empty()) failure = "not every client was answered";
        return seen;
    }
    // The rounds of the sockets Run has ended; UINT64_MAX once it has returned.
    uint64_t Rounds() const { return m_rounds.load(std::memory_order_acquire); }

private:
    struct Member {
        Member(uint16_t port, SSL_CTX* context) : socket(port), fd(socket.Descriptor()), ssl(SSL_new(context))
        {
            SSL_set_fd(ssl, fd);
            SSL_set_connect_state(ssl);
            // The ClientHello (its key share's CPU) is made now and waits in memory; the read for the server's
            // answer that follows finds nothing.
            SetBlocking(fd, false);
            SSL_set0_wbio(ssl, BIO_new(BIO_s_mem()));
            SSL_connect(ssl);
        }
        ~Member() { SSL_free(ssl); }
        bool SendHello()
        {
            char* data = nullptr;
            const long length = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
            const std::string held(data, static_cast<std::size_t>(length));
            SSL_set0_wbio(ssl, BIO_new_socket(fd, BIO_NOCLOSE));
            return length > 0 && ::send(fd, held.data(), held.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(length);
        }
        // True once the answer is whole.
        bool Advance(std::string& failure)
        {
            if (!connected) {
                const int result = SSL_connect(ssl);
                if (result != 1) {
                    if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ) failure = "a handshake failed";
                    return false;
                }
                connected = true;
                if (SSL_write(ssl, cRequest.data(), static_cast<int>(cRequest.size())) !=
                    static_cast<int>(cRequest.size())) {
                    failure = "a request was not sent";
                    return false;
                }
            }
            char buffer[4096];
            for (;;) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) {
                    if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) failure = "a connection ended unanswered";
                    break;
                }
                response.append(buffer, static_cast<std::size_t>(n));
            }
            const std::size_t headEnd = response.find("\r\n\r\n");
            if (headEnd == std::string::npos || response.size() < headEnd + 5) return false;
            if (Body(response) != "A") failure = "an answer was not the file: " + response;
            answered = true;
            return true;
        }

        Client socket;
        int fd;
        SSL* ssl;
        bool connected = false;
        bool answered = false;
        std::string response;
    };
    static const std::string cRequest;
    std::vector<std::unique_ptr<Member>> m_members;
    std::atomic<uint64_t> m_rounds{0};
};

const std::string Crowd::cRequest = cGet;

class HandshakeThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        pair = MakeCredentials(dir.Path(), "KIV Test Server");
        web.Write("a.txt", "A");
        clientContext = SSL_CTX_new(TLS_client_method());
    }
    void TearDown() override
    {
        // A test that failed with the gate closed would hold the server's stop for the whole patience.
        gate.Open();
        running.reset();
        SSL_CTX_free(clientContext);
    }

    // A TLS-only server whose context goes through the gate.
    void Start(HTTPServerConfiguration configuration)
    {
        std::shared_ptr<SSL_CTX> context = ShareSSLContext(details::CreateSSLContext(
            FileLocation(pair.certificate.c_str()), FileLocation(pair.key.c_str()), TLSCipherStrings::cDefaultCiphers,
            false, false));
        SSL_CTX_set_security_level(context.get(), 2);
        SSL_CTX_set_client_hello_cb(context.get(), &HandshakeGate::OnClientHello, &gate);
        // Any certificate, or none: only the asking matters (TLS 1.3's last step is then a thread's).
        if (askCertificate) SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        running = RunningServer::Empty(configuration);
        auto server = std::make_unique<LoopThreadServer>(running->configuration, HTTPPlugInDispatch::None(),
                                                         running->stopEvent, &running->Sockets());
        server->SetSSLContext(context);
        this->server = server.get();
        running->Launch(std::move(server));
    }
    void Start() { Start(TestConfiguration(web.Path())); }

    LoggerScope logs;
    TempDir dir;
    TempDir web;
    Credentials pair;
    SSL_CTX* clientContext = nullptr;
    HandshakeGate gate;
    std::unique_ptr<RunningServer> running;
    LoopThreadServer* server = nullptr;
    bool askCertificate = false;
};

TEST_F(HandshakeThreadsTest, HandshakesHeldOnEveryThreadDoNotHoldUpAKeptAliveClient)
{
    Start();
    TLSClient keptAlive(running->Port(), clientContext);
    ASSERT_TRUE(keptAlive.FinishHandshake());
    ASSERT_EQ(Body(keptAlive.Exchange(cGet)), "A");

    // Every handshake thread held inside a handshake, and more handshakes waiting for one.
    const std::size_t threads = HandshakeWorkers::DefaultThreadCount();
    gate.Close();
    std::vector<std::unique_ptr<TLSClient>> stalled;
    for (std::size_t i = 0; i < threads + 2; ++i) {
        stalled.push_back(std::make_unique<TLSClient>(running->Port(), clientContext));
        stalled.back()->StartHandshake();
    }
    ASSERT_TRUE(Eventually([&] { return gate.Held() == threads; })) << gate.Held() << " of " << threads;

    // The loop answers a TLS connection past its handshake meanwhile.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Body(keptAlive.Exchange(cGet)), "A") << "request " << i;
    EXPECT_EQ(gate.Held(), threads);

    gate.Open();
    for (auto& client : stalled) {
        ASSERT_TRUE(client->FinishHandshake());
        EXPECT_EQ(Body(client->Exchange(cGet)), "A");
    }
    EXPECT_FALSE(gate.RanOn(server->LoopThread()));
    // A step or more each (the client's Finished may arrive before the first step's read has ended).
    EXPECT_GE(server->HandshakeStepCount(), threads + 3);
}

// TLS 1.3's last step (the client's Finished, no certificate of the client's to check) costs less than a
// hand-over to a thread and back: the loop reads it itself.
TEST_F(HandshakeThreadsTest, TheClientsFinishedIsReadOnTheLoopWithoutASecondHandOver)
{
    Start();
    for (int i = 0; i < 5; ++i) {
        const uint64_t before = server->HandshakeStepCount();
        TLSClient client(running->Port(), clientContext);
        // Held at the ClientHello until the client waits for the answer: a client slowed down after sending
        // it would otherwise find the server's flight there and finish at once.
        gate.Close();
        client.StartHandshake();
        ASSERT_TRUE(Eventually([&] { return gate.Held() == 1; })) << "client " << i;
        gate.Open();
        // The ClientHello's step is over (it is counted once its read has ended) before the client answers.
        ASSERT_TRUE(Eventually([&] { return server->HandshakeStepCount() == before + 1; })) << "client " << i;
        ASSERT_TRUE(client.FinishHandshake());
        EXPECT_EQ(Body(client.Exchange(cGet)), "A");
        EXPECT_EQ(server->HandshakeStepCount(), before + 1) << "client " << i;
    }
    EXPECT_FALSE(gate.RanOn(server->LoopThread()));
}

// The server's session reads ahead whatever the socket has: records that come with the handshake's last
// flight, or with each other, wait in the session and not in the socket, where the poll would never report
// them again. Each case's records reach the server in one segment.
TEST_F(HandshakeThreadsTest, RecordsThatArriveTogetherAreAllReadWithoutWaitingForMore)
{
    const std::string line = "GET /a.txt HTTP/1.1\r\n";
    const std::string rest = "Host: t\r\n\r\n";
    struct Case {
        const char* name;
        int version;
        // The server asks for the client's certificate (none is sent).
        bool askCertificate;
        // The records go out with the client's Finished, else after the handshake.
        bool withFinished;
        std::vector<std::string> records;
        std::size_t answers;
    };
    const Case cases[] = {
        {"a request with the Finished, read on the loop", TLS1_3_VERSION, false, true, {cGet}, 1},
        {"a request with the Finished, read on a thread", TLS1_3_VERSION, true, true, {cGet}, 1},
        {"two requests with the Finished", TLS1_3_VERSION, true, true, {cGet, cGet}, 2},
        {"two requests", TLS1_3_VERSION, false, false, {cGet, cGet}, 2},
        {"three requests, the last one's head in two records", TLS1_3_VERSION, false, false,
         {cGet, cGet, line, rest}, 3},
        {"one head in two records", TLS1_3_VERSION, false, false, {line, rest}, 1},
        {"TLS 1.2, two requests", TLS1_2_VERSION, false, false, {cGet, cGet}, 2},
        {"TLS 1.2, one head in two records", TLS1_2_VERSION, true, false, {line, rest}, 1},
    };
    for (const Case& k : cases) {
        askCertificate = k.askCertificate;
        Start();
        const std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        SSL_CTX_set_max_proto_version(context.get(), k.version);
        {
            TLSClient client(running->Port(), context.get());
            if (k.withFinished) {
                // Held at the ClientHello until the client waits for the answer (else it may find the server's
                // flight at once and finish before its writes are held).
                gate.Close();
                client.StartHandshake();
                ASSERT_TRUE(Eventually([&] { return gate.Held() == 1; })) << k.name;
                gate.Open();
                client.HoldWrites();
                ASSERT_TRUE(client.FinishHandshake()) << k.name;
            } else {
                ASSERT_TRUE(client.FinishHandshake()) << k.name;
                client.HoldWrites();
            }
            for (const std::string& record : k.records) ASSERT_TRUE(client.Write(record)) << k.name;
            ASSERT_TRUE(client.SendHeld()) << k.name;
            for (std::size_t i = 0; i < k.answers; ++i)
                EXPECT_EQ(Body(client.ReadAnswer()), "A") << k.name << ", answer " << i;
        }
        running.reset();
    }
}

// A crowd of new TLS clients at once, every ClientHello in the server's sockets before it has begun one: the
// first clients' handshakes go on (the steps answering the server's flight before further ClientHellos) and
// are answered while most of the crowd's handshakes are still to begin, on one core (every step on the loop,
// between its passes' requests) and on two (one handshake thread). With the client's answer read on the loop
// (TLS 1.3 without a certificate asked for) and on the thread (one asked for, as the relay does). Each
// ClientHello waits until the clients have answered the flights sent before it, so that what is counted is the
// order the server takes its work in, not how fast the clients' one thread runs beside it on a busy machine.
TEST_F(HandshakeThreadsTest, ACrowdsFirstClientsAreAnsweredWhileMostOfItsHandshakesWait)
{
    constexpr std::size_t cClients = 100;
    struct Case {
        const char* name;
        int cores;
        bool askCertificate;
    };
    const Case cases[] = {
        {"one core", 1, false},
        {"one core, a certificate asked for", 1, true},
        {"two cores", 2, false},
        {"two cores, a certificate asked for", 2, true},
    };
    for (const Case& k : cases) {
        askCertificate = k.askCertificate;
        {
            OnCores pinned(k.cores);
            if (!pinned.Pinned()) GTEST_SKIP() << "fewer than " << k.cores << " usable cores";
            ASSERT_EQ(HandshakeWorkers::DefaultThreadCount(), static_cast<std::size_t>(k.cores - 1)) << k.name;
            Start();
        }
        Crowd crowd(running->Port(), clientContext, cClients);
        ASSERT_EQ(gate.Entered(), 0u) << k.name;
        gate.PaceBy([&crowd] { return crowd.Rounds(); });
        std::string failure;
        const std::vector<std::size_t> begun = crowd.Run([&] { return gate.Entered(); }, failure);
        gate.PaceBy(nullptr);
        ASSERT_EQ(begun.size(), cClients) << k.name << ": " << failure;
        EXPECT_TRUE(failure.empty()) << k.name << ": " << failure;
        // Were a handshake's second step queued behind every ClientHello that came before it, no client would
        // be answered before the server had begun all of them.
        EXPECT_LT(begun[0], cClients / 4) << k.name << ": " << ::testing::PrintToString(begun);
        EXPECT_LT(begun[cClients / 10 - 1], cClients / 2) << k.name << ": " << ::testing::PrintToString(begun);
        EXPECT_EQ(begun.back(), cClients) << k.name;
        EXPECT_EQ(gate.RanOn(server->LoopThread()), k.cores == 1) << k.name;
        running.reset();
        gate.Forget();
    }
}

// ClientHellos whose clients have closed by the time their step would run (they waited behind busy threads) cost
// no handshake: each ends as a closed connection, and the clients before and after them are served.
TEST_F(HandshakeThreadsTest, AClientHelloWhoseClientHasLeftIsNotTakenUp)
{
    Start();
    const std::size_t threads = HandshakeWorkers::DefaultThreadCount();
    gate.Close();
    std::vector<std::unique_ptr<TLSClient>> held;
    for (std::size_t i = 0; i < threads; ++i) {
        held.push_back(std::make_unique<TLSClient>(running->Port(), clientContext));
        held.back()->StartHandshake();
    }
    ASSERT_TRUE(Eventually([&] { return gate.Held() == threads; })) << gate.Held() << " of " << threads;
    const std::string hello = ClientHello(clientContext);
    constexpr std::size_t cLeft = 20;
    for (std::size_t i = 0; i < cLeft; ++i) {
        Client gone(running->Port());
        gone.Send(hello);
    }
    gate.Open();
    const std::string closed = "D: Connection closed by remote host -- 127.0.0.1";
    ASSERT_TRUE(Eventually([&] { return logs.logger.Count(closed) >= cLeft; })) << logs.logger.Count(closed);
    EXPECT_EQ(gate.Entered(), threads);
    for (auto& client : held) {
        ASSERT_TRUE(client->FinishHandshake());
        EXPECT_EQ(Body(client->Exchange(cGet)), "A");
    }
    TLSClient late(running->Port(), clientContext);
    ASSERT_TRUE(late.FinishHandshake());
    EXPECT_EQ(Body(late.Exchange(cGet)), "A");
    EXPECT_EQ(gate.Entered(), threads + 1);
    EXPECT_EQ(server->RefusedCount(), 0u);
}

TEST_F(HandshakeThreadsTest, FailedHandshakeStepsEndTheirConnectionsAndGiveTheirSlotsBack)
{
    HTTPServerConfiguration c = TestConfiguration(web.Path());
    // Every failure below comes from this one address, three times over: a slot kept would refuse a client.
    c.MaxConnectionsPerAddress = 2;
    Start(c);
    const std::string hello = ClientHello(clientContext);
    struct Case {
        const char* name;
        std::string bytes;
        // Ends its sending side after the bytes instead of waiting for the server to give up.
        bool halfClose;
        // A piece of the line the failure logs.
        const char* logged;
    };
    const Case cases[] = {
        {"not a TLS record", "GET /a.txt HTTP/1.1\r\nHost: t\r\n\r\n", false, "A: OpenSSL connection failed"},
        {"a record of nonsense", std::string("\x16\x03\x01\x00\x08", 5) + "nonsense", false,
         "A: OpenSSL connection failed"},
        {"part of a ClientHello, then the end", hello.substr(0, hello.size() / 2), true, "D: "},
        {"a ClientHello, then the end", hello, true, "D: "},
    };
    for (const Case& k : cases) {
        for (int round = 0; round < 3; ++round) {
            logs.logger.Clear();
            Client client(running->Port());
            client.Send(k.bytes);
            if (k.halfClose) ::shutdown(client.Descriptor(), SHUT_WR);
            EXPECT_TRUE(client.Closes()) << k.name;
            EXPECT_TRUE(Eventually([&] {
                for (const std::string& line : logs.logger.Lines())
                    if (line.rfind(k.logged, 0) == 0 && line.find("127.0.0.1") != std::string::npos) return true;
                return false;
            })) << k.name;
        }
    }
    // The TLS error's text is the handshake thread's OpenSSL error queue, not the loop's (empty) one.
    logs.logger.Clear();
    {
        Client client(running->Port());
        client.Send(cGet);
        ASSERT_TRUE(client.Closes());
    }
    ASSERT_TRUE(logs.logger.WaitFor("A: OpenSSL connection failed 127.0.0.1: http request (SSL_accept_Failed)"))
        << ::testing::PrintToString(logs.logger.Lines());

    TLSClient good(running->Port(), clientContext);
    ASSERT_TRUE(good.FinishHandshake());
    EXPECT_EQ(Body(good.Exchange(cGet)), "A");
    EXPECT_EQ(server->RefusedCount(), 0u);
    EXPECT_EQ(server->EvictedCount(), 0u);
    EXPECT_FALSE(gate.RanOn(server->LoopThread()));
}

// On a port that takes plain and TLS clients alike, a plain client's first byte is seen on the loop: its
// request never travels to a handshake thread and back.
TEST_F(HandshakeThreadsTest, PlainClientsOfAMixedPortStayOnTheLoop)
{
    HTTPServerConfiguration c = TestConfiguration(web.Path());
    c.AllowSSLMixedMode = true;
    Start(c);
    for (int i = 0; i < 10; ++i) {
        Client plain(running->Port());
        plain.Send("GET /a.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(Body(plain.ReadResponse()), "A") << "client " << i;
    }
    EXPECT_EQ(server->HandshakeStepCount(), 0u);
    TLSClient tls(running->Port(), clientContext);
    ASSERT_TRUE(tls.FinishHandshake());
    EXPECT_EQ(Body(tls.Exchange(cGet)), "A");
    EXPECT_GE(server->HandshakeStepCount(), 1u);
    EXPECT_FALSE(gate.RanOn(server->LoopThread()));
}

TEST_F(HandshakeThreadsTest, StopsWithHandshakesUnderWayAndQueued)
{
    Start();
    const std::size_t threads = HandshakeWorkers::DefaultThreadCount();
    gate.Close();
    std::vector<std::unique_ptr<TLSClient>> stalled;
    for (std::size_t i = 0; i < threads + 3; ++i) {
        stalled.push_back(std::make_unique<TLSClient>(running->Port(), clientContext));
        stalled.back()->StartHandshake();
    }
    ASSERT_TRUE(Eventually([&] { return gate.Held() == threads; }));
    // The loop's last pass is over (Run sets the flag after it) while every thread is inside a step: Run's
    // end waits for those, the queued ones never run, and the server then closes every connection.
    running->stopEvent.SetEvent();
    ASSERT_TRUE(Eventually([&] { return server->StopFlag().load(); }));
    EXPECT_EQ(gate.Held(), threads);
    gate.Open();
    running.reset();
    for (auto& client : stalled) EXPECT_TRUE(client->ServerCloses());
}

}  // namespace
