// A client holding its persistent connection over TLS gets its datagrams inside the session, and what it
// sends on the connection is drained through the session without breaking it: in the user-space record
// layer when the server captures its sessions' secrets, on libssl when it does not.

#include <poll.h>

#include <memory>
#include <string>

#include "core/IPSubnetText.h"
#include "http/server/ServerFixture.h"
#include "http/server/TLSTestFixture.h"
#include "notify/ClientDatagram.h"
#include "notify/PersistentConnectionRegistry.h"
#include "notify/PersistentSocket.h"
#include "NotifyTestSupport.h"
#include "PersistentTestServer.h"
#include "TLSTestClient.h"

using namespace notifytest;

namespace {

// Holds one registered client, computer 5, against a TLS relay. The registry works on list by
// reference, and the test server finds the registry through TestRegistry().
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
        // capture is read during SetUp, so a derived fixture has to choose its value in its
        // constructor, which gtest runs earlier.
        configuration.CaptureTLSTrafficSecrets = capture;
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
        // The server goes first because its requests use the registry. TestRegistry() is cleared
        // before the registry is destroyed, so it never points at a dead object.
        server.reset();
        TestRegistry() = nullptr;
        registry.reset();
        NotifyTest::TearDown();
    }

    FakeRegistrationList list;
    TempDir root;
    tlstest::Credentials credentials;
    std::unique_ptr<PersistentConnectionRegistry> registry;
    std::unique_ptr<RunningServer> server;
    bool capture = true;
};

class PersistentTLSWithoutCaptureTest : public PersistentTLSTest {
protected:
    PersistentTLSWithoutCaptureTest() { capture = false; }
};

TEST_F(PersistentTLSWithoutCaptureTest, AHeldSessionStaysOnLibsslAndCarriesDatagrams)
{
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(ClientNotification::Register(), 99, Address("127.0.0.2"), area);
    // area is a fixed buffer of which only the first length bytes are the datagram, so the copy is
    // cut there.
    const std::string datagram(reinterpret_cast<const char*>(area.data()), length);
    // Declared outside the block so that it outlives the client: the client's socket closes at the
    // inner brace, while held still gives access to the relay's end for the poll below.
    HTTPRequestPtr held;
    {
        TLSTestClient client("127.0.0.2", server->Port());
        ASSERT_TRUE(client.Connected());
        client.Write("GET /hold HTTP/1.1\r\nHost: relay\r\nx-kiv-persistent-header: 1\r\n"
                     "x-tavrix-itclient-computerid: 5\r\n\r\n");
        ASSERT_EQ(0u, client.ReadHead().find("HTTP/1.1 200"));
        // The key pairs the computer ID with a relay flag; false looks for a client's connection.
        held = registry->FindConnection({5, false});
        ASSERT_TRUE(held != nullptr);
        EXPECT_FALSE(held->connection.IsSessionCompact()) << "no secrets: the SSL stays";
        EXPECT_TRUE(held->connection.UsingSSL());
        // The second round shows that the first datagram left the session usable.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
            EXPECT_EQ(datagram, client.Read(datagram.size()));
        }
    }
    // The client is gone: the sender's probe sees the end and drops the connection.
    pollfd entry{held->connection.Descriptor(), POLLIN, 0};
    // The end of a connection makes its socket readable, so poll returns once the close has
    // arrived. Without this wait the probe could run too early, find nothing and let the send go
    // ahead.
    ASSERT_EQ(1, ::poll(&entry, 1, 30000));
    EXPECT_FALSE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
    EXPECT_TRUE(registry->FindConnection({5, false}) == nullptr) << "dropped";
}

// On libssl too, the client's close_notify with its socket left open ends the held connection at the probe.
TEST_F(PersistentTLSWithoutCaptureTest, AHeldLibsslSessionEndsOnCloseNotify)
{
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(ClientNotification::Register(), 99, Address("127.0.0.2"), area);
    const std::string datagram(reinterpret_cast<const char*>(area.data()), length);
    TLSTestClient client("127.0.0.2", server->Port());
    ASSERT_TRUE(client.Connected());
    client.Write("GET /hold HTTP/1.1\r\nHost: relay\r\nx-kiv-persistent-header: 1\r\n"
                 "x-tavrix-itclient-computerid: 5\r\n\r\n");
    ASSERT_EQ(0u, client.ReadHead().find("HTTP/1.1 200"));
    // Fetched while the connection is still registered. The last send removes it from the
    // registry, but this pointer keeps the request and its descriptor available until then.
    const HTTPRequestPtr held = registry->FindConnection({5, false});
    ASSERT_TRUE(held != nullptr);
    ASSERT_FALSE(held->connection.IsSessionCompact());
    ASSERT_TRUE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
    EXPECT_EQ(datagram, client.Read(datagram.size()));
    client.CloseNotify();
    pollfd entry{held->connection.Descriptor(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&entry, 1, 30000));
    EXPECT_FALSE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
    EXPECT_TRUE(registry->FindConnection({5, false}) == nullptr) << "dropped";
}

TEST_F(PersistentTLSTest, DatagramsTravelInsideTheSession)
{
    TLSTestClient client("127.0.0.2", server->Port());
    ASSERT_TRUE(client.Connected());
    client.Write("GET /hold HTTP/1.1\r\nHost: relay\r\nx-kiv-persistent-header: 1\r\nx-tavrix-itclient-computerid: 5\r\n\r\n");
    const std::string head = client.ReadHead();
    ASSERT_EQ(0u, head.find("HTTP/1.1 200")) << head;
    const HTTPRequestPtr held = registry->FindConnection({5, false});
    ASSERT_TRUE(held != nullptr);
    EXPECT_TRUE(held->connection.IsSessionCompact()) << "held: the SSL gave way to the record layer";
    EXPECT_TRUE(held->connection.UsingSSL());
    EXPECT_EQ(held->connection.PlainDescriptor(), -1) << "never written around the record layer";
    // Data nobody asked for, left waiting on the relay's side. It has to be read through the
    // session: TLS numbers its records, so skipping one, or taking its bytes off the socket
    // directly, would make the next record fail to decrypt.
    client.Write(std::string(600, 'p'));
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(ClientNotification::Register(), 99, Address("127.0.0.2"), area);
    const std::string datagram(reinterpret_cast<const char*>(area.data()), length);
    // Drained while the probe reads; the session stays whole and carries the datagram.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(CheckPersistentSocket(held->connection));
    ASSERT_TRUE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
    EXPECT_EQ(datagram, client.Read(datagram.size()));
}

TEST_F(PersistentTLSTest, HeldSessionFollowsKeyUpdatesAndEndsOnABadRecordOrAClose)
{
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(ClientNotification::Register(), 99, Address("127.0.0.2"), area);
    const std::string datagram(reinterpret_cast<const char*>(area.data()), length);
    // end is a plain function pointer, so the lambdas in the table can't capture anything; they
    // get the client as their argument.
    struct Case {
        const char* what;
        void (*end)(TLSTestClient&);
    };
    // The forged record has a proper TLS header: 0x17 for application data, version 0x0303 and
    // length 0x0020, which matches the 32 filler bytes. Only authentication can reject it, since
    // the filler wasn't sealed with the session's keys.
    const Case cases[] = {
        {"a forged record", [](TLSTestClient& c) { c.RawWrite(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'f')); }},
        {"close_notify", [](TLSTestClient& c) { c.CloseNotify(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens a new session for the same computer 5; the previous round has already
        // checked that its connection was dropped.
        TLSTestClient client("127.0.0.2", server->Port());
        ASSERT_TRUE(client.Connected());
        client.Write("GET /hold HTTP/1.1\r\nHost: relay\r\nx-kiv-persistent-header: 1\r\n"
                     "x-tavrix-itclient-computerid: 5\r\n\r\n");
        ASSERT_EQ(0u, client.ReadHead().find("HTTP/1.1 200"));
        const HTTPRequestPtr held = registry->FindConnection({5, false});
        ASSERT_TRUE(held != nullptr);
        ASSERT_TRUE(held->connection.IsSessionCompact());
        // The probe reads the KeyUpdate (answering it); the datagram then travels under the new keys.
        client.KeyUpdate(true);
        // This byte is sealed with the client's new keys, so the relay can only read it after
        // following the update. It also puts a record behind the KeyUpdate for the probe to drain.
        client.Write("k");
        EXPECT_TRUE(CheckPersistentSocket(held->connection));
        ASSERT_TRUE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
        EXPECT_EQ(datagram, client.Read(datagram.size()));
        // Up to here the session is known to work in both directions, so the failure expected
        // below comes from this step alone.
        c.end(client);
        // Whatever ended it is on the socket before the probe looks: wait for it without a time guess.
        pollfd entry{held->connection.Descriptor(), POLLIN, 0};
        ASSERT_EQ(1, ::poll(&entry, 1, 30000));
        // The sender's probe reads it and drops the connection.
        EXPECT_FALSE(registry->SendMessage(datagram, Address("127.0.0.2"), 99, 5));
        EXPECT_TRUE(registry->FindConnection({5, false}) == nullptr) << "dropped";
    }
}

}  // namespace
