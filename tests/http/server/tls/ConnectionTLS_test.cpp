// One TLS session over a socket pair, driven step by step: no data yet is a count of 0, pending decrypted
// bytes, peeking, the peer's close_notify and a dropped stream.

#include "http/server/tls/ConnectionTLS.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../TLSSessionPairTest.h"
#include "http/server/loop/Sockets.h"

using namespace tlstest;

namespace {

class ConnectionTLSTest : public TLSSessionPairTest {
protected:
    void Connect(int& serverEnd, int& clientEnd) override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        serverEnd = fds[0];
        clientEnd = fds[1];
        ::fcntl(serverEnd, F_SETFL, O_NONBLOCK);
        ::fcntl(clientEnd, F_SETFL, O_NONBLOCK);
    }

    // Drives both ends until the client's handshake is done; the server only ever calls Read.
    void Handshake()
    {
        SSL_do_handshake(client);  // the client hello: the server's first byte
        tls = ConnectionTLS(context, true);
        tls.Initialize(serverFd);
        ASSERT_TRUE(tls.IsTLS());
        for (int i = 0; i < 100 && SSL_do_handshake(client) != 1; ++i) {
            BufferOfSize<16> buffer;
            EXPECT_EQ(tls.Read(buffer), 0u);
        }
        ASSERT_TRUE(SSL_is_init_finished(client));
    }
};

TEST_F(ConnectionTLSTest, ReadsPeeksAndPendingBytes)
{
    Handshake();
    context.reset();  // the session holds its own reference to the context
    BufferOfSize<4> empty;
    EXPECT_EQ(tls.Read(empty), 0u) << "no application data yet";
    EXPECT_EQ(empty.Filled().Length(), 0u);

    ASSERT_EQ(SSL_write(client, "GET /abcdef", 11), 11);
    BufferOfSize<3> peeked;
    EXPECT_EQ(tls.Peek(peeked), 3u);
    EXPECT_EQ(std::string(peeked.Filled().Chars(), 3), "GET");
    BufferOfSize<5> first;
    EXPECT_EQ(tls.Read(first), 5u);
    EXPECT_EQ(std::string(first.Filled().Chars(), 5), "GET /") << "a peek leaves the bytes in the session";
    EXPECT_TRUE(tls.IsPending()) << "the rest is decrypted and waiting";
    BufferOfSize<16> rest;
    EXPECT_EQ(tls.Read(rest), 6u);
    EXPECT_FALSE(tls.IsPending());

    ConstBuffer answer(ConstData("200", 3));
    EXPECT_EQ(tls.Write(answer), 3u);
    EXPECT_TRUE(answer.AtEnd());
    char text[8];
    EXPECT_EQ(SSL_read(client, text, sizeof text), 3);
    EXPECT_TRUE(tls.GetClientCertificate().IsEmpty());
}

TEST_F(ConnectionTLSTest, PeerCloseNotifyIsSocketClosedError)
{
    Handshake();
    SSL_shutdown(client);
    BufferOfSize<16> buffer;
    EXPECT_THROW(tls.Read(buffer), SocketClosedError);
    tls.Shutdown();
    tls.Shutdown();
    tls.Free();
    EXPECT_FALSE(tls.IsTLS());
}

TEST_F(ConnectionTLSTest, DroppedStreamIsASocketError)
{
    // The daemon's SIGPIPE handler does nothing; the session may still write (its tickets) to the dead peer.
    ::signal(SIGPIPE, SIG_IGN);
    Handshake();
    ::close(clientFd);
    clientFd = -1;
    BufferOfSize<16> buffer;
    EXPECT_THROW(tls.Read(buffer), SocketError);
}

// Whether the server has answered a ClientHello: not before it, nor with part of one read (a record's header,
// the message's header), only once the whole one has been taken; so too after the handshake.
TEST_F(ConnectionTLSTest, AClientHelloIsAnsweredOnlyOnceWhole)
{
    EXPECT_FALSE(tls.HasAnsweredClientHello()) << "no session";
    // The client's ClientHello, made in memory: the test sends it in pieces.
    BIO* held = BIO_new(BIO_s_mem());
    SSL_set0_wbio(client, held);
    SSL_do_handshake(client);
    char* data = nullptr;
    const long length = BIO_get_mem_data(held, &data);
    const std::string bytes(data, static_cast<std::size_t>(length));
    ASSERT_GT(bytes.size(), 20u);
    SSL_set0_wbio(client, BIO_new_socket(clientFd, BIO_NOCLOSE));

    std::size_t sent = 0;
    const auto sendUpTo = [&](std::size_t end) {
        ASSERT_EQ(::send(clientFd, bytes.data() + sent, end - sent, 0), static_cast<ssize_t>(end - sent));
        sent = end;
    };
    sendUpTo(3);
    tls = ConnectionTLS(context, true);
    EXPECT_TRUE(tls.IsHandshakePending(serverFd)) << "a record's first byte, peeked";
    EXPECT_TRUE(tls.HandshakeStepIsHeavy(serverFd));
    tls.Initialize(serverFd);
    ASSERT_TRUE(tls.IsTLS());
    EXPECT_FALSE(tls.HasAnsweredClientHello()) << "part of a record's header";
    BufferOfSize<16> buffer;
    // The record's header and the handshake message's.
    sendUpTo(12);
    EXPECT_EQ(tls.Read(buffer), 0u);
    EXPECT_FALSE(tls.HasAnsweredClientHello()) << "the message's header";
    sendUpTo(bytes.size() - 1);
    EXPECT_EQ(tls.Read(buffer), 0u);
    EXPECT_FALSE(tls.HasAnsweredClientHello()) << "all but a byte";
    sendUpTo(bytes.size());
    EXPECT_EQ(tls.Read(buffer), 0u);
    EXPECT_TRUE(tls.HasAnsweredClientHello()) << "the whole ClientHello";
    for (int i = 0; i < 100 && SSL_do_handshake(client) != 1; ++i) EXPECT_EQ(tls.Read(buffer), 0u);
    ASSERT_TRUE(SSL_is_init_finished(client));
    EXPECT_TRUE(tls.HasAnsweredClientHello()) << "after the handshake";
}

TEST_F(ConnectionTLSTest, PlainFirstBytesAndNoContext)
{
    ASSERT_EQ(::send(clientFd, "POST / HTTP/1.1\r\n", 17, 0), 17);
    tls = ConnectionTLS(context, true);
    EXPECT_FALSE(tls.IsPlain()) << "nothing chosen yet";
    EXPECT_FALSE(tls.IsHandshakePending(serverFd)) << "a plain first byte, peeked";
    EXPECT_FALSE(tls.HandshakeStepIsHeavy(serverFd));
    tls.Initialize(serverFd);
    EXPECT_FALSE(tls.IsTLS());
    EXPECT_TRUE(tls.IsPlain());
    EXPECT_FALSE(tls.IsHandshakePending(serverFd));
    ConnectionTLS none;
    EXPECT_TRUE(none.IsPlain());
    EXPECT_FALSE(none.IsHandshakePending(serverFd));
    none.Initialize(serverFd);
    EXPECT_FALSE(none.IsTLS());
    EXPECT_EQ(none.GetClientCertificateChain(), nullptr);
    for (const char* plain : {"C", "D", "G", "H", "O", "P", "T"}) EXPECT_TRUE(ConnectionTLS::IsPlainHTTPStart(*plain));
    for (unsigned char other : {'g', 'X', '\x16', '\0'}) EXPECT_FALSE(ConnectionTLS::IsPlainHTTPStart(other));
}

}  // namespace
