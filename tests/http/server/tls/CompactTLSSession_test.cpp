// A finished TLS 1.3 server session handed to the user-space record layer, against a real OpenSSL client on
// loopback: data both ways under each suite (records past 16 KiB), the client's KeyUpdates with and
// without a request, close_notify both ways, a tampered or oversized record, and the sessions that stay on
// libssl (TLS 1.2, bytes waiting in the SSL, a context that captures no secrets).

#include "http/server/tls/ConnectionTLS.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "../TLSSessionPairTest.h"
#include "http/server/loop/Sockets.h"
#include "http/server/tls/TLSTrafficCapture.h"

using namespace tlstest;

namespace {

// A connected TCP pair on 127.0.0.1, both ends non-blocking.
void LoopbackPair(int& server, int& client)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(server, 0);
    ::fcntl(server, F_SETFL, O_NONBLOCK);
    ::fcntl(client, F_SETFL, O_NONBLOCK);
}

std::string Pattern(size_t length, char seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
    return bytes;
}

struct Suite {
    const char* name;
    uint16_t id;
};
void PrintTo(const Suite& suite, std::ostream* out) { *out << suite.name; }

class CompactTLSSessionTest : public TLSSessionPairTest {
protected:
    void Connect(int& serverEnd, int& clientEnd) override { LoopbackPair(serverEnd, clientEnd); }
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN);
        TLSSessionPairTest::SetUp();
        if (capture) InstallTrafficSecretCapture(context.get());
    }

    // Steps until done() holds, waiting on both sockets between steps; fails after 30 s.
    void Until(const std::function<bool()>& done, const std::function<void()>& step)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no progress";
            step();
            if (done()) break;
            pollfd both[2] = {{serverFd, POLLIN | POLLOUT, 0}, {clientFd, POLLIN, 0}};
            ::poll(both, 2, 20);
        }
    }

    // Handshake, and the first answer written through libssl (the client reads it with the tickets).
    void Handshake()
    {
        SSL_do_handshake(client);
        pollfd hello{serverFd, POLLIN, 0};
        ASSERT_EQ(::poll(&hello, 1, 30000), 1);
        tls = ConnectionTLS(context, true);
        tls.Initialize(serverFd);
        Until([&] { return SSL_is_init_finished(client) != 0; },
              [&] {
                  BufferOfSize<16> buffer;
                  EXPECT_EQ(tls.Read(buffer), 0u);
                  SSL_do_handshake(client);
              });
        ASSERT_TRUE(tls.IsTLS());
        // The client's Finished, then the tickets.
        BufferOfSize<16> buffer;
        Until([&] { return SSL_is_init_finished(tls.Session()) != 0; }, [&] { tls.Read(buffer); });
        ServerWrite("HTTP/1.1 200 OK\r\n\r\n");
        EXPECT_EQ(ClientRead(19), "HTTP/1.1 200 OK\r\n\r\n");
    }

    void ServerWrite(const std::string& bytes)
    {
        ConstBuffer buffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                           reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size());
        std::string seen;
        // The client reads meanwhile: large writes need room on both sides.
        Until([&] { return buffer.AtEnd(); },
              [&] {
                  tls.Write(buffer);
                  seen += ClientTake();
              });
        pendingClient += seen;
    }
    std::string ServerRead(size_t count)
    {
        std::string out;
        Until([&] { return out.size() >= count; },
              [&] {
                  unsigned char bytes[4096];
                  Buffer buffer{Data(bytes, bytes + sizeof bytes)};
                  const uint32_t n = tls.Read(buffer);
                  out.append(reinterpret_cast<char*>(bytes), n);
              });
        return out;
    }
    // What the client can read now.
    std::string ClientTake()
    {
        std::string out;
        char bytes[4096];
        int n;
        while ((n = SSL_read(client, bytes, sizeof bytes)) > 0) out.append(bytes, size_t(n));
        return out;
    }
    std::string ClientRead(size_t count)
    {
        Until([&] { return pendingClient.size() >= count; }, [&] { pendingClient += ClientTake(); });
        std::string out = pendingClient.substr(0, count);
        pendingClient.erase(0, count);
        return out;
    }
    void ClientWrite(const std::string& bytes)
    {
        size_t done = 0;
        std::string seen;
        Until([&] { return done == bytes.size(); },
              [&] {
                  const int n = SSL_write(client, bytes.data() + done, int(bytes.size() - done));
                  if (n > 0) done += size_t(n);
                  seen += ServerTake();
              });
        pendingServer += seen;
    }
    std::string ServerTake()
    {
        unsigned char bytes[4096];
        Buffer buffer{Data(bytes, bytes + sizeof bytes)};
        const uint32_t n = tls.Read(buffer);
        return std::string(reinterpret_cast<char*>(bytes), n);
    }
    std::string ServerReadAll(size_t count)
    {
        std::string out = pendingServer;
        pendingServer.clear();
        if (out.size() < count) out += ServerRead(count - out.size());
        return out;
    }
    // The client's next record, sealed but not sent: the bytes it would have written.
    std::string SealedByClient(const std::string& bytes)
    {
        BIO* memory = BIO_new(BIO_s_mem());
        SSL_set0_wbio(client, memory);
        EXPECT_EQ(SSL_write(client, bytes.data(), int(bytes.size())), int(bytes.size()));
        char* data = nullptr;
        const long length = BIO_get_mem_data(memory, &data);
        return std::string(data, size_t(length));
    }
    // Reads until the session ends and lets what ended it out; fails after 30 s.
    void ReadToEnd()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            BufferOfSize<64> buffer;
            tls.Read(buffer);
            pollfd entry{serverFd, POLLIN, 0};
            ::poll(&entry, 1, 20);
        }
        ADD_FAILURE() << "the session did not end";
    }
    void SendRaw(const std::string& bytes) { ASSERT_EQ(::send(clientFd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

    std::string pendingClient;
    std::string pendingServer;
    // Whether the server's context logs its sessions' secrets, as a server that may hold connections does.
    bool capture = true;
};

class UncapturedTLSSessionTest : public CompactTLSSessionTest {
protected:
    UncapturedTLSSessionTest() { capture = false; }
};

class CompactTLSSuiteTest : public CompactTLSSessionTest, public ::testing::WithParamInterface<Suite> {};

TEST_P(CompactTLSSuiteTest, CarriesTheSessionOnWithoutTheSSL)
{
    ASSERT_EQ(SSL_set_ciphersuites(client, GetParam().name), 1);
    Handshake();
    ASSERT_EQ(SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(tls.Session())), GetParam().id);
    ASSERT_TRUE(tls.CompactSession());
    EXPECT_TRUE(tls.IsCompact());
    EXPECT_TRUE(tls.IsTLS());
    EXPECT_EQ(tls.Session(), nullptr);
    EXPECT_TRUE(tls.GetClientCertificate().IsEmpty());
    EXPECT_EQ(tls.GetClientCertificateChain(), nullptr);

    // Both ways, past one record (16384 bytes) and not a multiple of it.
    const std::string down = Pattern(70000, 'a');
    ServerWrite(down);
    EXPECT_EQ(ClientRead(down.size()), down);
    const std::string up = Pattern(40000, 'A');
    ClientWrite(up);
    EXPECT_EQ(ServerReadAll(up.size()), up);

    // A KeyUpdate the client asks no answer for: only the read keys change.
    ASSERT_EQ(SSL_key_update(client, SSL_KEY_UPDATE_NOT_REQUESTED), 1);
    ClientWrite("after an update");
    EXPECT_EQ(ServerReadAll(15), "after an update");
    ServerWrite("still the old write keys");
    EXPECT_EQ(ClientRead(24), "still the old write keys");

    // Asked for: the layer answers with its own KeyUpdate, then writes under the new keys.
    ASSERT_EQ(SSL_key_update(client, SSL_KEY_UPDATE_REQUESTED), 1);
    ClientWrite("requested");
    EXPECT_EQ(ServerReadAll(9), "requested");
    ServerWrite("new write keys");
    EXPECT_EQ(ClientRead(14), "new write keys");
    ClientWrite("and again");
    EXPECT_EQ(ServerReadAll(9), "and again");

    // The client's close_notify is the orderly close; ours reaches the client as one.
    SSL_shutdown(client);
    EXPECT_THROW(ReadToEnd(), SocketClosedError);
    tls.Shutdown();
    Until([&] { return (SSL_get_shutdown(client) & SSL_RECEIVED_SHUTDOWN) != 0; }, [&] { ClientTake(); });
}

TEST_F(CompactTLSSessionTest, BytesStillInTheSocketAreTheLayersToRead)
{
    Handshake();
    // Sent before the take-over but never read by libssl: they wait in the kernel, not in the SSL.
    ClientWrite("sent early");
    ASSERT_TRUE(tls.CompactSession());
    EXPECT_EQ(ServerReadAll(10), "sent early");
    ServerWrite("answer");
    EXPECT_EQ(ClientRead(6), "answer");
}

TEST_F(CompactTLSSessionTest, AFullSocketFinishesTheRecordItStarted)
{
    Handshake();
    ASSERT_TRUE(tls.CompactSession());
    const std::string bytes = Pattern(size_t(8) << 20, 'z');
    ConstBuffer buffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size());
    // The client reads nothing: the socket fills, and the record it took in part waits in the layer.
    bool stalled = false;
    Until([&] { return stalled; }, [&] { stalled = tls.Write(buffer) == 0; });
    ASSERT_FALSE(buffer.AtEnd());
    // The same bytes offered again go out once the client reads, whole and in order.
    Until([&] { return buffer.AtEnd(); },
          [&] {
              tls.Write(buffer);
              pendingClient += ClientTake();
          });
    EXPECT_TRUE(ClientRead(bytes.size()) == bytes);
}

TEST_F(CompactTLSSessionTest, StaysOnTheSSLWhileBytesWaitInIt)
{
    Handshake();
    SSL_write(client, "0123456789", 10);
    BufferOfSize<4> part;
    Until([&] { return part.Filled().Length() == 4; }, [&] { tls.Read(part); });
    ASSERT_TRUE(tls.IsPending());
    EXPECT_FALSE(tls.CompactSession()) << "six decrypted bytes wait in the SSL";
    EXPECT_NE(tls.Session(), nullptr);
    EXPECT_EQ(ServerRead(6), "456789");
    EXPECT_TRUE(tls.CompactSession()) << "nothing waits any more";
    ServerWrite("ok");
    EXPECT_EQ(ClientRead(2), "ok");
}

TEST_F(CompactTLSSessionTest, TLS12StaysOnTheSSL)
{
    ASSERT_EQ(SSL_set_max_proto_version(client, TLS1_2_VERSION), 1);
    Handshake();
    ASSERT_EQ(SSL_version(tls.Session()), TLS1_2_VERSION);
    EXPECT_FALSE(tls.CompactSession());
    EXPECT_FALSE(tls.IsCompact());
    ServerWrite("through libssl");
    EXPECT_EQ(ClientRead(14), "through libssl");
    ClientWrite("back");
    EXPECT_EQ(ServerReadAll(4), "back");
}

TEST_F(UncapturedTLSSessionTest, WithoutCaptureNoSecretIsLoggedAndTheSessionStaysOnTheSSL)
{
    ASSERT_FALSE(CapturesTrafficSecrets(context.get()));
    EXPECT_EQ(SSL_CTX_get_keylog_callback(context.get()), nullptr) << "no secret leaves libssl";
    Handshake();
    ASSERT_EQ(SSL_version(tls.Session()), TLS1_3_VERSION);
    EXPECT_FALSE(tls.CompactSession());
    EXPECT_FALSE(tls.IsCompact());
    ASSERT_NE(tls.Session(), nullptr);
    // A KeyUpdate and data both ways, all through libssl.
    ASSERT_EQ(SSL_key_update(client, SSL_KEY_UPDATE_REQUESTED), 1);
    ClientWrite("held");
    EXPECT_EQ(ServerReadAll(4), "held");
    ServerWrite("still libssl's");
    EXPECT_EQ(ClientRead(14), "still libssl's");
}

TEST_F(CompactTLSSessionTest, ARecordUpdatedBeforeTheTakeOverCountsOn)
{
    // A KeyUpdate libssl handled itself: the layer starts one key generation on.
    Handshake();
    ASSERT_EQ(SSL_key_update(client, SSL_KEY_UPDATE_REQUESTED), 1);
    ClientWrite("updated");
    EXPECT_EQ(ServerReadAll(7), "updated");
    ServerWrite("libssl's new keys");
    EXPECT_EQ(ClientRead(17), "libssl's new keys");
    ASSERT_TRUE(tls.CompactSession());
    ServerWrite("the layer's");
    EXPECT_EQ(ClientRead(11), "the layer's");
    ClientWrite("and back");
    EXPECT_EQ(ServerReadAll(8), "and back");
}

TEST_F(CompactTLSSessionTest, ABadRecordEndsTheSession)
{
    struct Case {
        const char* what;
        std::function<std::string(std::string)> change;
    };
    const Case cases[] = {
        {"a flipped ciphertext bit", [](std::string record) { record[8] ^= 1; return record; }},
        {"a flipped tag bit", [](std::string record) { record.back() ^= 0x80; return record; }},
        {"a changed header (the additional data)", [](std::string record) { record[2] = 1; return record; }},
        {"a record past 16384 + 256 bytes",
         [](std::string) { return std::string("\x17\x03\x03\x41\x01", 5) + std::string(0x4101, 'x'); }},
        {"a plaintext alert", [](std::string) { return std::string("\x15\x03\x03\x00\x02\x02\x28", 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        tls = ConnectionTLS();
        pendingClient.clear();
        pendingServer.clear();
        SetUp();
        Handshake();
        ASSERT_TRUE(tls.CompactSession());
        SendRaw(c.change(SealedByClient("a message of some length")));
        EXPECT_THROW(ReadToEnd(), TLSRecordError);
        BufferOfSize<8> buffer;
        EXPECT_THROW(tls.Read(buffer), TLSRecordError) << "broken for good";
    }
}

TEST(CompactTLSSequenceTest, ASequenceAtItsEndIsFatal)
{
    StartOpenSSL();
    TLSTrafficCapture capture;
    for (TLSTrafficCapture::Direction* direction : {&capture.client, &capture.server}) {
        std::memset(direction->secret, 0x5a, 32);
        direction->secretLength = 32;
        direction->counting = true;
        direction->records = UINT64_MAX - 1;
    }
    std::unique_ptr<CompactTLSSession> session = CompactTLSSession::Make(*FindTLS13Suite(0x1301), capture);
    ASSERT_TRUE(session != nullptr);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ConstBuffer one(ConstData("x", 1));
    EXPECT_EQ(session->Write(fds[0], one), 1u) << "the last sequence number the layer uses";
    ConstBuffer two(ConstData("y", 1));
    EXPECT_THROW(session->Write(fds[0], two), TLSRecordError) << "a nonce must never come again";
    ::close(fds[0]);
    ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Suites, CompactTLSSuiteTest,
                         ::testing::Values(Suite{"TLS_AES_128_GCM_SHA256", 0x1301},
                                           Suite{"TLS_AES_256_GCM_SHA384", 0x1302},
                                           Suite{"TLS_CHACHA20_POLY1305_SHA256", 0x1303}),
                         [](const ::testing::TestParamInfo<Suite>& info) { return std::string(info.param.name); });

}  // namespace
