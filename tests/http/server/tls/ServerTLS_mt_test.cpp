// The server's TLS side on a real loopback port: plain HTTP and TLS told apart by the first byte, client
// certificates, the TLS 1.2 requirement, renegotiation, and the context built from the configuration.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "crypto/Keys.h"
#include "crypto/SharedSslContext.h"
#include "crypto/X509Files.h"
#include "http/server/tls/AllTLSCiphers.h"
#include "http/server/tls/ConnectionTLS.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/tls/SSLContext.h"
#include "http/server/tls/ServerSSLContext.h"
#include "http/server/tls/TLSCipherStrings.h"

using namespace tlstest;

namespace {

class ServerTLSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        server = MakeCredentials(dir.Path(), "KIV Test Server");
        client = MakeCredentials(dir.Path(), "KIV Test Client");
    }

    // At security level 2 whatever the machine's OpenSSL configuration says, as the relay's shared contexts.
    std::shared_ptr<SSL_CTX> Context(const char* ciphers, bool requireTLS12, bool requestClientCertificates)
    {
        std::shared_ptr<SSL_CTX> context = ShareSSLContext(details::CreateSSLContext(
            FileLocation(server.certificate.c_str()), FileLocation(server.key.c_str()), ciphers, requireTLS12,
            requestClientCertificates));
        SSL_CTX_set_security_level(context.get(), 2);
        return context;
    }

    std::string Curl(const std::string& url, const std::string& options = "")
    {
        std::string out;
        const int status =
            Shell("curl -s -S --max-time 60 -w ' %{http_code}' " + options + " '" + url + "' 2>&1", &out);
        return std::to_string(status) + ":" + out;
    }

    LoggerScope logs;
    TempDir dir;
    Credentials server;
    Credentials client;
};

std::string Url(const char* scheme, uint16_t port)
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/x";
}

TEST_F(ServerTLSTest, PlainHTTPAndTLSOnOnePort)
{
    MixedPortServer port(Context(TLSCipherStrings::cDefaultCiphers, false, true), true);
    EXPECT_EQ(Curl(Url("http", port.Port())), "0:plain 200");
    EXPECT_EQ(Curl(Url("https", port.Port()), "-k"), "0:tls 200") << port.LastError();
    EXPECT_EQ(Curl(Url("http", port.Port())), "0:plain 200");
    EXPECT_EQ(port.Served(), 3);
}

TEST_F(ServerTLSTest, ClientCertificateIsOptionalAndSeenWhenSent)
{
    MixedPortServer port(Context(TLSCipherStrings::cDefaultCiphers, false, true), true);
    EXPECT_EQ(Curl(Url("https", port.Port()), "-k"), "0:tls 200");
    EXPECT_EQ(Curl(Url("https", port.Port()), "-k --cert '" + client.certificate + "' --key '" + client.key + "'"),
              "0:tls cert=/CN=KIV Test Client 200")
        << port.LastError();
}

TEST_F(ServerTLSTest, WithoutMixedModeEveryConnectionIsTLS)
{
    MixedPortServer port(Context(TLSCipherStrings::cDefaultCiphers, false, false), false);
    EXPECT_EQ(Curl(Url("https", port.Port()), "-k"), "0:tls 200");
    EXPECT_NE(Curl(Url("http", port.Port())), "0:plain 200");
    EXPECT_NE(port.LastError().find("SSL_accept_Failed"), std::string::npos) << port.LastError();
}

TEST_F(ServerTLSTest, LowerCaseMethodIsTakenForTLSAndSilentPeerIsAClose)
{
    MixedPortServer port(Context(TLSCipherStrings::cDefaultCiphers, false, false), true);
    auto connectAndSend = [&](const std::string& bytes) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port.Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (!bytes.empty()) {
            ASSERT_EQ(::send(s, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        }
        ::shutdown(s, SHUT_WR);
        char buffer[64];
        while (::recv(s, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(s);
    };
    connectAndSend("get / HTTP/1.1\r\n\r\n");
    EXPECT_NE(port.LastError().find("SSL_accept_Failed"), std::string::npos) << port.LastError();
    connectAndSend("");
    EXPECT_NE(port.LastError().find("SocketClosedError"), std::string::npos) << port.LastError();
}

// OpenSSL 3 refuses TLS 1.1 below security level 0 whatever the context says, so the level is lowered
// explicitly on both sides: the refusal seen with RequireTLS12 is then the context's own.
TEST_F(ServerTLSTest, RequireTLS12RefusesATLS11Client)
{
    const std::string tls11 =
        "openssl s_client -connect 127.0.0.1:%d -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' </dev/null 2>&1";
    for (const bool required : {false, true}) {
        std::shared_ptr<SSL_CTX> context = Context(TLSCipherStrings::cBroaderCiphers, required, false);
        SSL_CTX_set_security_level(context.get(), 0);
        MixedPortServer port(context, true);
        char command[256];
        std::snprintf(command, sizeof command, tls11.c_str(), port.Port());
        std::string out;
        const int status = Shell(command, &out);
        if (required) {
            EXPECT_NE(status, 0) << out;
            EXPECT_NE(out.find("alert protocol version"), std::string::npos) << out;
            EXPECT_NE(out.find("Cipher is (NONE)"), std::string::npos) << out;
        } else {
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("Protocol  : TLSv1.1"), std::string::npos) << out;
            EXPECT_EQ(out.find("Cipher is (NONE)"), std::string::npos) << out;
        }
    }
}

TEST_F(ServerTLSTest, RenegotiationAfterTheFirstHandshakeIsRefused)
{
    MixedPortServer port(Context(TLSCipherStrings::cDefaultCiphers, false, false), true);
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(clientContext, TLS1_2_VERSION);
    Client raw(port.Port());
    SSL* ssl = SSL_new(clientContext);
    SSL_set_fd(ssl, raw.Descriptor());
    ASSERT_EQ(SSL_connect(ssl), 1);
    EXPECT_EQ(SSL_version(ssl), TLS1_2_VERSION);
    ASSERT_EQ(SSL_renegotiate(ssl), 1);
    SSL_do_handshake(ssl);
    char byte;
    const int n = SSL_read(ssl, &byte, 1);
    EXPECT_LE(n, 0);
    const unsigned long error = ERR_get_error();
    EXPECT_EQ(ERR_GET_REASON(error), SSL_R_NO_RENEGOTIATION) << ERR_reason_error_string(error);
    SSL_free(ssl);
    SSL_CTX_free(clientContext);
}

// One TLS connection from the client context (resuming the session when one is given): a request and its answer.
struct Exchange {
    bool answered = false;
    bool resumed = false;
};

Exchange Connect(SSL_CTX* clientContext, uint16_t port, SSL_SESSION* resume)
{
    Exchange result;
    Client raw(port);
    SSL* ssl = SSL_new(clientContext);
    SSL_set_fd(ssl, raw.Descriptor());
    if (resume) SSL_set_session(ssl, resume);
    static const char request[] = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, request, sizeof request - 1) == int(sizeof request - 1)) {
        std::string answer;
        char bytes[512];
        int n;
        while (answer.find("\r\n\r\ntls") == std::string::npos && (n = SSL_read(ssl, bytes, sizeof bytes)) > 0)
            answer.append(bytes, static_cast<std::size_t>(n));
        result.answered = answer.find(" 200 ") != std::string::npos;
        result.resumed = SSL_session_reused(ssl) == 1;
        // As a client ends: one that goes without its close_notify gives its session up.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    return result;
}

TEST_F(ServerTLSTest, ATLS13ClientIsGivenOneTicketAndResumesWithIt)
{
    for (const bool withCertificate : {false, true}) {
        MixedPortServer port(Context(TLSCipherStrings::cDefaultCiphers, false, withCertificate), true);
        SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(clientContext, TLS1_3_VERSION);
        if (withCertificate) {
            ASSERT_EQ(SSL_CTX_use_certificate_file(clientContext, client.certificate.c_str(), SSL_FILETYPE_PEM), 1);
            ASSERT_EQ(SSL_CTX_use_PrivateKey_file(clientContext, client.key.c_str(), SSL_FILETYPE_PEM), 1);
        }
        // Every ticket the client is given, the last one kept.
        static int tickets;
        static SSL_SESSION* last;
        tickets = 0;
        last = nullptr;
        SSL_CTX_set_session_cache_mode(clientContext, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(clientContext, [](SSL*, SSL_SESSION* session) {
            ++tickets;
            if (last) SSL_SESSION_free(last);
            last = session;
            return 1;
        });
        const Exchange first = Connect(clientContext, port.Port(), nullptr);
        EXPECT_TRUE(first.answered) << withCertificate << " " << port.LastError();
        EXPECT_FALSE(first.resumed) << withCertificate;
        EXPECT_EQ(tickets, 1) << withCertificate;
        ASSERT_NE(last, nullptr) << withCertificate;
        SSL_SESSION* saved = last;
        last = nullptr;
        const Exchange second = Connect(clientContext, port.Port(), saved);
        EXPECT_TRUE(second.answered) << withCertificate << " " << port.LastError();
        EXPECT_TRUE(second.resumed) << withCertificate;
        SSL_SESSION_free(saved);
        if (last) SSL_SESSION_free(last);
        last = nullptr;
        SSL_CTX_free(clientContext);
    }
}

TEST_F(ServerTLSTest, DefaultContextOffersNoRSAKeyExchangeAndNoSHA1)
{
    const std::shared_ptr<SSL_CTX> context = Context(TLSCipherStrings::cDefaultCiphers, false, false);
    const std::vector<UStringRef<UTF8>> names = GetAllTLSCiphers(context.get());
    ASSERT_FALSE(names.empty());
    const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context.get());
    EXPECT_EQ(names.size(), static_cast<std::size_t>(sk_SSL_CIPHER_num(ciphers)));
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        EXPECT_EQ(std::string(names[i].begin(), names[i].end()), SSL_CIPHER_get_name(cipher));
        EXPECT_NE(SSL_CIPHER_get_kx_nid(cipher), NID_kx_rsa) << SSL_CIPHER_get_name(cipher);
        EXPECT_NE(SSL_CIPHER_get_digest_nid(cipher), NID_sha1) << SSL_CIPHER_get_name(cipher);
    }
    EXPECT_TRUE(GetAllTLSCiphers(nullptr).empty());
    // The broader list adds RSA key exchange.
    const std::shared_ptr<SSL_CTX> broad = ShareSSLContext(CreateBroadSSLContext(false));
    bool rsa = false;
    const STACK_OF(SSL_CIPHER)* all = SSL_CTX_get_ciphers(broad.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i)
        rsa |= SSL_CIPHER_get_kx_nid(sk_SSL_CIPHER_value(all, i)) == NID_kx_rsa;
    EXPECT_TRUE(rsa);
}

TEST_F(ServerTLSTest, ContextFromTheConfiguration)
{
    HTTPServerConfiguration configuration = TestConfiguration(dir.Path());
    configuration.UseSSLFlag = false;
    configuration.AllowSSLMixedMode = false;
    EXPECT_FALSE(MakeServerSSLContext(configuration, logs.logger));

    configuration.UseSSLFlag = true;
    configuration.SSLCertificateFilePath = FileLocation(server.certificate.c_str());
    configuration.SSLPrivateKeyFilePath = FileLocation((dir.Path() + "/absent.key").c_str());
    EXPECT_THROW(MakeServerSSLContext(configuration, logs.logger), OpenSSLError);
    EXPECT_TRUE(logs.logger.Has("C: Cannot create the SSL context. Private key must be stored along with the "
                                "certificate or SSLPrivateKeyFilePath must be set to a proper value."));

    configuration.SSLPrivateKeyFilePath = FileLocation(server.key.c_str());
    configuration.CipherList = "NO-SUCH-CIPHER";
    EXPECT_THROW(MakeServerSSLContext(configuration, logs.logger), SetSSLCipherListFailure);
    EXPECT_TRUE(logs.logger.Has("C: TLS cipher list leaves no available ciphers for HTTPServer."));

    configuration.CipherList = TLSCipherStrings::cDefaultCiphers;
    const std::shared_ptr<SSL_CTX> fromFiles = MakeServerSSLContext(configuration, logs.logger);
    EXPECT_EQ(SSL_CTX_get_security_level(fromFiles.get()), kSharedSslContextSecurityLevel);
    MixedPortServer files(fromFiles, true);
    EXPECT_EQ(Curl(Url("https", files.Port()), "-k"), "0:tls 200");
    EXPECT_TRUE(logs.logger.Has("D: Certificate and Private Key load successful"));

    configuration.UseSSLFlag = false;
    configuration.AllowSSLMixedMode = true;
    MixedPortServer generated(MakeServerSSLContext(configuration, logs.logger), true);
    std::string out;
    Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(generated.Port()) + " </dev/null 2>/dev/null", &out);
    EXPECT_NE(out.find("CN = Tavrix Server"), std::string::npos) << out;

    // An installed maker supplies the mixed-mode credentials in place of the stand-in.
    static const Credentials* installed = nullptr;
    installed = &server;
    SetGeneratedServerCredentialsMaker([](ConstData name) {
        EXPECT_EQ(std::string(name.Chars(), name.Length()), "Tavrix Server");
        return EncryptionCredentials(ReadX509File(FileLocation(installed->certificate.c_str())),
                                     ReadSecurePrivateKey(FileLocation(installed->key.c_str()), false));
    });
    MixedPortServer made(MakeServerSSLContext(configuration, logs.logger), true);
    SetGeneratedServerCredentialsMaker(nullptr);
    Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(made.Port()) + " </dev/null 2>/dev/null", &out);
    EXPECT_NE(out.find("CN = KIV Test Server"), std::string::npos) << out;
}

}  // namespace
