// A client holding its persistent connection over TLS gets its datagrams inside the session, and what it
// sends on the connection is drained through the session without breaking it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/IPSubnetText.h"
#include "http/server/ServerFixture.h"
#include "http/server/TLSTestFixture.cpp"  // NOLINT: the credentials maker, for this program only
#include "notify/ClientDatagram.h"
#include "notify/PersistentConnectionRegistry.h"
#include "notify/PersistentSocket.h"
#include "NotifyTestSupport.h"
#include "PersistentTestServer.h"

using namespace notifytest;

namespace {

class PersistentTLSTest : public NotifyTest {
protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        tlstest::StartOpenSSL();
        SetClientSetting("KIVRelay", "PersistentConnection", "Enabled", 1);
        SetClientSetting("KIVRelay", "PersistentConnection", "KeepAliveSeconds", 1);
        credentials = tlstest::MakeCredentials(root.Path(), "KIV Test Relay");
        registry = std::make_unique<PersistentConnectionRegistry>(list);
        TestRegistry() = registry.get();
        HTTPServerConfiguration configuration = TestConfiguration(root.Path());
        configuration.UseSSLFlag = true;
        configuration.SSLCertificateFilePath = FileLocation(credentials.certificate.c_str());
        configuration.SSLPrivateKeyFilePath = FileLocation(credentials.key.c_str());
        server = RunningServer::With<PersistentServer>(configuration);
        ClientRegistration registration;
        registration.m_ComputerID = 5;
        registration.m_IPAddress = Address("127.0.0.2");
        registration.m_PersistentIPAddress = Address("127.0.0.2");
        registration.m_PersistentSubnet = UTextToIPSubnet(U8("127.0.0.0/8"));
        list.registrations[5] = registration;
    }
    void TearDown() override
    {
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
        if (fd != -1) ::close(fd);
        server.reset();
        TestRegistry() = nullptr;
        registry.reset();
        NotifyTest::TearDown();
    }
    void Connect()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(server->Port());
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote));
        context = SSL_CTX_new(TLS_client_method());
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        ASSERT_EQ(1, SSL_connect(ssl));
    }
    void Write(const std::string& bytes) { ASSERT_EQ(int(bytes.size()), SSL_write(ssl, bytes.data(), int(bytes.size()))); }
    std::string Read(size_t count)
    {
        std::string out;
        timeval wait{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (out.size() < count) {
            char buffer[512];
            const int n = SSL_read(ssl, buffer, int(std::min(sizeof buffer, count - out.size())));
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }

    FakeRegistrationList list;
    TempDir root;
    tlstest::Credentials credentials;
    std::unique_ptr<PersistentConnectionRegistry> registry;
    std::unique_ptr<RunningServer> server;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
};

TEST_F(PersistentTLSTest, DatagramsTravelInsideTheSession)
{
    Connect();
    Write("GET /hold HTTP/1.1\r\nHost: relay\r\nx-kiv-persistent-header: 1\r\nx-tavrix-itclient-computerid: 5\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string more = Read(1);
        ASSERT_FALSE(more.empty()) << head;
        head += more;
    }
    ASSERT_EQ(0u, head.find("HTTP/1.1 200")) << head;
    const HTTPRequestPtr held = registry->FindConnection({5, false});
    ASSERT_TRUE(held != nullptr);
    Write(std::string(600, 'p'));
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(ClientNotification::Register(), 99, Address("127.0.0.2"), area);
    const std::string datagram(reinterpret_cast<const char*>(area.data()), length);
    // Drained while the probe reads; the session stays whole and carries the datagram.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(CheckPersistentSocket(held->connection));
    ASSERT_TRUE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
    EXPECT_EQ(datagram, Read(datagram.size()));
}

}  // namespace
