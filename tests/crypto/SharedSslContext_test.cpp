#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/SharedSslContext.h"
#include "text/MakeUString.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Stands in for the server layer's context builder: certificate chain file, key, cipher list.
SSL_CTX* BuildFromChainFileAndKey(const FileLocation& certificateFile, EVP_PKEY* key, const char* cipherList,
                                  bool requireTLS12, bool /*requestClientCertificates*/)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr)
        throw std::runtime_error("SSL_CTX_new");
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.LibPath().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey(context, key) != 1 || SSL_CTX_check_private_key(context) != 1 ||
        SSL_CTX_set_cipher_list(context, cipherList) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("context building failed");
    }
    if (requireTLS12)
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    return context;
}

SSL_CTX* BuildFromFiles(const FileLocation& certificateFile, const FileLocation& keyFile, const char* cipherList,
                        bool requireTLS12, bool requestClientCertificates)
{
    AutoEVP_PKEY key = ReadSecurePrivateKey(keyFile, true);
    return BuildFromChainFileAndKey(certificateFile, key, cipherList, requireTLS12, requestClientCertificates);
}

class SharedSslContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartOpenSSLForTests();
        details::SetSslContextBuilders(details::SslContextBuilders{nullptr, &BuildFromFiles, &BuildFromChainFileAndKey});
    }
    void SetUp() override
    {
        // The relay's certificate followed by the chain up to (not including) the root.
        chainFile = directory.Path() + "/relay-chain.pem";
        std::ofstream(chainFile) << ReadTextFile(DevPKIDirectory() + "/relay.cert.pem")
                                 << ReadTextFile(DevPKIDirectory() + "/owner.cert.pem")
                                 << ReadTextFile(DevPKIDirectory() + "/registrar.cert.pem");
        key = DevKey("relay");
    }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    static AutoNullTerminated<Local8Bit> Ciphers(const char* text)
    {
        const auto* begin = reinterpret_cast<const UnitOf<Local8Bit>*>(text);
        return AutoNullTerminated<Local8Bit>(MakeUString<Local8Bit>(begin, begin + std::strlen(text), Local8Bit()),
                                             false);
    }

    // Serves one TLS connection on a loopback port with the session and returns what `openssl s_client`
    // printed.
    static std::string HandshakeWithSClient(SSL* session, const std::string& clientOptions)
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        socklen_t length = sizeof(address);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int port = ntohs(address.sin_port);

        std::thread server([listener, session] {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                return;
            SSL_set_fd(session, connection);
            if (SSL_accept(session) == 1) {
                const char greeting[] = "hello from the relay\n";
                SSL_write(session, greeting, sizeof(greeting) - 1);
                SSL_shutdown(session);
            }
            close(connection);
        });

        const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                    " -CAfile " + DevPKIDirectory() + "/root.cert.pem -verify_return_error " +
                                    "-verify_hostname localhost -ign_eof " + clientOptions + " </dev/null 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                output.append(buffer, n);
            pclose(pipe);
        }
        // A client that never connected leaves the server waiting: connect once to release it.
        const int releaser = socket(AF_INET, SOCK_STREAM, 0);
        connect(releaser, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        close(releaser);
        server.join();
        close(listener);
        return output;
    }

    TemporaryDirectory directory;
    std::string chainFile;
    AutoEVP_PKEY key;
};

TEST_F(SharedSslContextTest, ServesARealHandshakeAtTheConfiguredSecurityLevel)
{
    SharedSslContext context =
        MakeSharedSslContext(FileLocation(chainFile.c_str()), key, Ciphers(kDefaultSharedSslCiphers), true, false);
    ASSERT_TRUE(context);
    EXPECT_EQ(SSL_CTX_get_security_level(context.get()), kSharedSslContextSecurityLevel);

    SSL* session = SSL_new(context.get());
    const std::string output = HandshakeWithSClient(session, "");
    SSL_free(session);
    EXPECT_NE(output.find("Verify return code: 0 (ok)"), std::string::npos) << output;
    EXPECT_NE(output.find("hello from the relay"), std::string::npos) << output;
    EXPECT_NE(output.find("Protocol  : TLSv1."), std::string::npos) << output;

    // TLS 1.2 is the floor: a TLS 1.1 client gets no session.
    SSL* second = SSL_new(context.get());
    const std::string old = HandshakeWithSClient(second, "-tls1_1");
    SSL_free(second);
    EXPECT_EQ(old.find("hello from the relay"), std::string::npos) << old;
}

TEST_F(SharedSslContextTest, SecurityLevelTwoRefusesKeysBelow2048Bits)
{
    SharedSslContext context = MakeSharedSslContext(FileLocation(chainFile.c_str()), key, true, false);
    AutoEVP_PKEY weakKey = CreatePrivateKey(1024);
    TestCertificateSpec spec;
    spec.commonName = "weak";
    AutoX509 weak = MakeTestCertificate(spec, weakKey);
    EXPECT_EQ(SSL_CTX_use_certificate(context.get(), weak), 0);
    ERR_clear_error();
}

TEST_F(SharedSslContextTest, ASessionOutlivesTheLastSharedPointer)
{
    SharedSslContext context = MakeSharedSslContext(FileLocation(chainFile.c_str()), key, false, false);
    SSL* session = SSL_new(context.get());
    context.reset();
    const std::string output = HandshakeWithSClient(session, "");
    SSL_free(session);
    EXPECT_NE(output.find("hello from the relay"), std::string::npos) << output;
}

TEST_F(SharedSslContextTest, DefaultFormsEqualTheFormsGivenTheDefaultList)
{
    const std::string keyFile = directory.Path() + "/relay.key.pem";
    WriteSecurePrivateKey(key, FileLocation(keyFile.c_str()), true);
    SharedSslContext byDefault = MakeSharedSslContext(FileLocation(chainFile.c_str()), FileLocation(keyFile.c_str()),
                                                      false, false);
    SharedSslContext given = MakeSharedSslContext(FileLocation(chainFile.c_str()), FileLocation(keyFile.c_str()),
                                                  Ciphers(kDefaultSharedSslCiphers), false, false);
    SharedSslContext other = MakeSharedSslContext(FileLocation(chainFile.c_str()), FileLocation(keyFile.c_str()),
                                                  Ciphers("ECDHE-RSA-AES256-GCM-SHA384"), false, false);
    auto cipherNames = [](SSL_CTX* context) {
        std::string names;
        STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
            names += std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i))) + ":";
        return names;
    };
    EXPECT_EQ(cipherNames(byDefault.get()), cipherNames(given.get()));
    EXPECT_NE(cipherNames(byDefault.get()), cipherNames(other.get()));
    EXPECT_EQ(cipherNames(byDefault.get()).find("SHA:"), std::string::npos);
}

TEST_F(SharedSslContextTest, WithoutBuildersThereIsNoContext)
{
    details::SetSslContextBuilders(details::SslContextBuilders{nullptr, nullptr, nullptr});
    EXPECT_THROW(MakeSharedSslContext(FileLocation(chainFile.c_str()), key, false, false),
                 SslContextBuildersNotInstalled);
    details::SetSslContextBuilders(details::SslContextBuilders{nullptr, &BuildFromFiles, &BuildFromChainFileAndKey});
}

} // namespace
