// The persistent-connection registry behind a real server on loopback: clients and child relays at
// 127.0.0.2 and up hold their connections; what the relay writes is read back from those sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/IPSubnetText.h"
#include "http/server/ServerFixture.h"
#include "notify/ClientDatagram.h"
#include "notify/PersistentConnectionRegistry.h"
#include "notify/PersistentSocket.h"
#include "NotifyTestSupport.h"
#include "PersistentTestServer.h"

using namespace notifytest;

namespace {

// A peer at a loopback address of its own holding one connection to the relay.
class Peer {
public:
    // Binding to from before connecting fixes the source address the relay sees, which is how one
    // machine plays several computers. The local port stays 0, so the kernel picks a free one and
    // several peers can share an address.
    Peer(const std::string& from, uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        EXPECT_EQ(0, ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote));
    }
    ~Peer() { Close(); }
    // Resetting m_fd lets the destructor run after an explicit Close. A second ::close on the same
    // number could hit a descriptor opened since, such as one of the server's, which runs in this
    // process.
    void Close()
    {
        if (m_fd != -1) ::close(m_fd);
        m_fd = -1;
    }
    void Send(const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), ::send(m_fd, bytes.data(), bytes.size(), 0)); }
    // The persistent request; the answer's head.
    std::string Open(uint64_t id, bool relay = false, bool withID = true)
    {
        std::string request = "GET /hold HTTP/1.1\r\nHost: relay\r\nx-kiv-persistent-header: 1\r\n";
        if (withID) request += "x-tavrix-itclient-computerid: " + std::to_string(id) + "\r\n";
        if (relay) request += "x-kiv-persistentrelay-header: 1\r\n";
        Send(request + "\r\n");
        std::string head;
        // Read byte by byte so that nothing past the blank line is taken: datagrams that follow
        // the head stay in the socket for a later Read. On a close or a timeout the part received
        // so far is returned.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string more = Read(1);
            if (more.empty()) break;
            head += more;
        }
        return head;
    }
    // Up to count bytes, fewer when the peer closes or is silent for the wait.
    std::string Read(size_t count, int timeoutMs = 30000)
    {
        std::string out;
        while (out.size() < count) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, timeoutMs) <= 0) break;
            char buffer[1024];
            // The size is capped by what is still missing, so bytes beyond count are left for the
            // next call. The timeout applies to each wait, not to the whole read.
            const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    // Only an orderly end counts: recv returns 0 then. If data is waiting instead, one byte of it
    // is consumed and the answer is false.
    bool ClosedWithin(int timeoutMs)
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) return false;
        char byte;
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }

private:
    int m_fd = -1;
};

// A null persistent or subnet leaves that field at its default. The tests use this for relays and
// for clients that must be refused for lack of a persistent subnet.
ClientRegistration Registered(uint64_t id, const char* source, const char* persistent, const char* subnet,
                              bool relay = false)
{
    ClientRegistration registration;
    registration.m_ComputerID = id;
    registration.m_IPAddress = Address(source);
    registration.m_IsRelay = relay;
    if (persistent) registration.m_PersistentIPAddress = Address(persistent);
    if (subnet) registration.m_PersistentSubnet = UTextToIPSubnet(Ref(subnet));
    return registration;
}

// The sequence and address given here are passed to SendMessage again by the tests, so both have
// to agree.
std::string Datagram(const ClientNotification& notification, uint32_t sequence, const char* to)
{
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(notification, sequence, Address(to), area);
    return std::string(reinterpret_cast<const char*>(area.data()), length);
}

// Leaves starting to the test: SetUp only writes settings, so that a test can add its own limits
// before Start builds the registry. Registrations may be added after Start, since the registry
// consults list when asked.
class PersistentConnectionsTest : public NotifyTest {
protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        SetClientSetting("KIVRelay", "PersistentConnection", "Enabled", 1);
        SetClientSetting("KIVRelay", "PersistentConnection", "KeepAliveSeconds", 1);
    }
    void TearDown() override
    {
        // The server stops before the registry it uses is destroyed, and TestRegistry() is cleared
        // in between. A test that never called Start passes through here with null pointers, which
        // reset accepts.
        server.reset();
        TestRegistry() = nullptr;
        registry.reset();
        NotifyTest::TearDown();
    }
    void Start()
    {
        registry = std::make_unique<PersistentConnectionRegistry>(list);
        TestRegistry() = registry.get();
        server = RunningServer::With<PersistentServer>(TestConfiguration(root.Path()));
    }
    // Returns a peer whose connection the relay has agreed to hold. The announced frequency of 1
    // is the KeepAliveSeconds value written in SetUp. Destroying the returned peer closes the
    // connection.
    std::unique_ptr<Peer> Holder(uint64_t id, const char* from, bool relay = false)
    {
        auto peer = std::make_unique<Peer>(from, server->Port());
        const std::string head = peer->Open(id, relay);
        EXPECT_NE(std::string::npos, head.find(" 200 ")) << head;
        EXPECT_NE(std::string::npos, head.find("x-tavrix-persistent-hb-frequency: 1\r\n")) << head;
        return peer;
    }
    std::string Refusal(uint64_t id, const char* from, bool withID = true)
    {
        Peer peer(from, server->Port());
        return peer.Open(id, false, withID);
    }

    FakeRegistrationList list;
    TempDir root;
    std::unique_ptr<PersistentConnectionRegistry> registry;
    std::unique_ptr<RunningServer> server;
};

TEST_F(PersistentConnectionsTest, DisabledIgnoresTheHeaderAndAnswersCodeOne)
{
    SetClientSetting("KIVRelay", "PersistentConnection", "Enabled", 0);
    Start();
    // The same registration is Eligible in a test further down, so only the setting explains the
    // refusals here.
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "127.0.0.0/8");
    auto request = std::make_shared<HTTPRequestParameters>(ConnectedSocket());
    request->headers.Add(U8("x-kiv-persistent-header"), U8("1"));
    EXPECT_FALSE(registry->IsPersistentConnection(request));
    EXPECT_FALSE(registry->AddConnectedSockets(request));
    EXPECT_EQ(PersistentDisabled, registry->CheckPersistentConnectionEligibility(5, Address("127.0.0.2"), false));
    EXPECT_EQ(0u, registry->Ping().QueuedCount());
    // Nothing is checked afterwards; the point is that scheduling, starting and stopping work with
    // the feature off.
    TaskScheduler scheduler;
    registry->ScheduleTasks(scheduler);
    scheduler.Start();
    scheduler.Stop();
}

TEST_F(PersistentConnectionsTest, LimitsAboveFiveThousandFallBack)
{
    const struct {
        // The limit of 5000 is inclusive: 5001 falls back to 100 connections and 3 per subnet,
        // while 5000 is kept. Each case builds its own registry after writing the settings.
        uint32_t maxNumber, perSubnet, expectMax, expectPerSubnet;
    } cases[] = {{5001, 5001, 100, 3}, {5000, 5000, 5000, 5000}, {7, 2, 7, 2}};
    for (const auto& c : cases) {
        SetClientSetting("KIVRelay", "PersistentConnection", "MaxNumber", c.maxNumber);
        SetClientSetting("KIVRelay", "PersistentConnection", "NumberPerSubnet", c.perSubnet);
        PersistentConnectionRegistry built(list);
        EXPECT_EQ(c.expectMax, built.MaxNumber());
        EXPECT_EQ(c.expectPerSubnet, built.NumberPerSubnet());
    }
}

TEST_F(PersistentConnectionsTest, OwnConnectionCarriesTheDatagramByteForByte)
{
    Start();
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "127.0.0.0/8");
    EXPECT_EQ(Eligible, registry->CheckPersistentConnectionEligibility(5, Address("127.0.0.2"), false));
    EXPECT_EQ(1u, registry->Ping().QueuedCount());  // the IsReachable ping, repeated 3 times when sent
    auto peer = Holder(5, "127.0.0.2");
    ASSERT_EQ(1u, registry->GetNumberOfConnections());
    const std::string datagram = Datagram(ClientNotification::Register(), 77, "127.0.0.2");
    EXPECT_TRUE(registry->SendMessage(datagram, Address("127.0.0.2"), 77, 5));
    EXPECT_EQ(datagram, peer->Read(datagram.size()));
    // The notifier's fixed buffer: what lies before its put position goes, nothing after it.
    BufferOfSize<512> area;
    // Writing advances the put position to the datagram's size, so the rest of the 512 bytes must
    // not show up at the peer.
    area << ConstData(datagram.data(), datagram.size());
    EXPECT_TRUE(registry->SendMessage(area, Address("127.0.0.2"), 77, 5));
    EXPECT_EQ(datagram, peer->Read(datagram.size()));
    // Never for the relay's own machine.
    EXPECT_FALSE(registry->SendMessage(datagram, Address("127.0.0.1"), 77, 5));
}

TEST_F(PersistentConnectionsTest, SubnetNeighbourCarriesAForwardDatagram)
{
    Start();
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "127.0.0.0/8");
    // Computer 9 is registered in the same subnet but holds no connection, so its datagram has to
    // go through computer 5.
    list.registrations[9] = Registered(9, "127.0.0.3", "127.0.0.3", "127.0.0.0/8");
    auto peer = Holder(5, "127.0.0.2");
    const std::string datagram = Datagram(ClientNotification::Register(), 1234, "127.0.0.3");
    ASSERT_TRUE(registry->SendMessage(datagram, Address("127.0.0.3"), 1234, 9));
    const std::string got = peer->Read(21 + 9 + datagram.size());
    ASSERT_EQ(21 + 9 + datagram.size(), got.size());
    EXPECT_EQ("KIV13", got.substr(0, 5));
    EXPECT_EQ(1234u, BE32(got, 5));
    EXPECT_EQ(26u, BE32(got, 9));
    EXPECT_EQ(9u, BE32(got, 13));
    EXPECT_EQ(datagram.size() - 4, BE32(got, 17));
    EXPECT_EQ("127.0.0.3", got.substr(21, 9));
    EXPECT_EQ(datagram, got.substr(30));
    // The record is kept with the carrier: asking for computer 5 gives the neighbour it forwarded
    // to.
    EXPECT_EQ(std::set<uint64_t>{9}, registry->LastContactedClients(5));
    // A wrapper past 512 bytes is not sent at all.
    EXPECT_TRUE(MakeForwardDatagram(std::string(500, 'x'), 1, Address("127.0.0.3")).empty());
}

TEST_F(PersistentConnectionsTest, DeadCandidateIsRemovedAndItsRingAskedToReopen)
{
    Start();
    for (uint64_t id : {5, 6}) {
        const std::string from = "127.0.0." + std::to_string(id - 3);
        list.registrations[id] = Registered(id, from.c_str(), from.c_str(), "127.0.0.0/8");
    }
    list.registrations[20] = Registered(20, "127.0.0.20", "127.0.0.20", "127.0.0.0/8");
    list.registrations[21] = Registered(21, "127.0.0.21", "127.0.0.21", "127.0.0.0/8");
    auto first = Holder(5, "127.0.0.2");
    auto second = Holder(6, "127.0.0.3");
    const std::string one = Datagram(ClientNotification::Register(), 1, "127.0.0.20");
    // With both neighbours alive the datagram goes through computer 5, which also records 20 as
    // contacted through it.
    ASSERT_TRUE(registry->SendMessage(one, Address("127.0.0.20"), 1, 20));
    EXPECT_EQ(31u + one.size(), first->Read(31 + one.size()).size());  // header, "127.0.0.20", datagram
    const size_t queued = registry->Ping().QueuedCount();
    first->Close();
    // Closing the client's end alone changes nothing in the registry; the dead connection stays
    // listed until something probes it.
    ASSERT_TRUE(registry->FindConnection({5, false}) != nullptr);
    const std::string two = Datagram(ClientNotification::Register(), 2, "127.0.0.21");
    // The send still succeeds: computer 5 is tried, found dead and removed, and computer 6 carries
    // the datagram in its place.
    EXPECT_TRUE(registry->SendMessage(two, Address("127.0.0.21"), 2, 21));
    EXPECT_EQ(31u + two.size(), second->Read(31 + two.size()).size());
    EXPECT_TRUE(registry->FindConnection({5, false}) == nullptr);
    EXPECT_EQ(queued + 2, registry->Ping().QueuedCount());  // reopen requests for 20 and 21
}

TEST_F(PersistentConnectionsTest, RefusalsAnswer500)
{
    SetClientSetting("KIVRelay", "PersistentConnection", "NumberPerSubnet", 3);
    Start();
    for (uint64_t id = 2; id <= 5; ++id) {
        const std::string from = "127.0.0." + std::to_string(id);
        list.registrations[id] = Registered(id, from.c_str(), from.c_str(), "127.0.0.0/8");
    }
    list.registrations[40] = Registered(40, "127.0.0.40", nullptr, nullptr);
    // These refusals come before any connection is held, so none of them can be due to the subnet
    // limit.
    EXPECT_NE(std::string::npos, Refusal(2, "127.0.0.2", false).find(" 500 "));    // no computer ID
    EXPECT_NE(std::string::npos, Refusal(3, "127.0.0.9").find(" 500 "));           // another computer's ID
    EXPECT_NE(std::string::npos, Refusal(40, "127.0.0.40").find(" 500 "));         // no persistent subnet
    EXPECT_EQ(NoSubnetInformation, registry->CheckPersistentConnectionEligibility(40, Address("127.0.0.40"), false));
    std::unique_ptr<Peer> held[3] = {Holder(2, "127.0.0.2"), Holder(3, "127.0.0.3"), Holder(4, "127.0.0.4")};
    EXPECT_EQ(SubnetAlreadyServed, registry->CheckPersistentConnectionEligibility(5, Address("127.0.0.5"), false));
    EXPECT_NE(std::string::npos, Refusal(5, "127.0.0.5").find(" 500 "));
    held[1]->Close();
    // The place of the closed peer is free again, so the connection refused just before is now
    // accepted. The returned peer is dropped at once, yet it still counts below, because a closed
    // connection stays listed until it is probed.
    Holder(5, "127.0.0.5");
    EXPECT_EQ(3u, registry->GetNumberOfConnections());
}

TEST_F(PersistentConnectionsTest, SecondConnectionOfAKeyEndsTheFirst)
{
    Start();
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "127.0.0.0/8");
    // Both peers use the same key, computer 5 as a client. The newer one replaces the older, whose
    // socket the relay closes, so the count stays at 1.
    auto first = Holder(5, "127.0.0.2");
    auto second = Holder(5, "127.0.0.2");
    EXPECT_TRUE(first->ClosedWithin(30000));
    EXPECT_EQ(1u, registry->GetNumberOfConnections());
}

TEST_F(PersistentConnectionsTest, AConnectionCountsInTheSubnetItIsHeldUnder)
{
    SetClientSetting("KIVRelay", "PersistentConnection", "NumberPerSubnet", 1);
    Start();
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "10.1.0.0/16");
    list.registrations[6] = Registered(6, "127.0.0.3", "127.0.0.3", "10.1.0.0/16");
    list.registrations[7] = Registered(7, "127.0.0.4", "127.0.0.4", "10.2.0.0/16");
    list.registrations[8] = Registered(8, "127.0.0.9", "127.0.0.9", "10.2.0.0/16");
    auto first = Holder(5, "127.0.0.2");
    EXPECT_NE(std::string::npos, Refusal(6, "127.0.0.3").find(" 500 "));
    // The same client again after its subnet changed: it leaves the old subnet and fills the new one.
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "10.2.0.0/16");
    auto moved = Holder(5, "127.0.0.2");
    EXPECT_TRUE(first->ClosedWithin(30000));
    auto neighbour = Holder(6, "127.0.0.3");
    EXPECT_NE(std::string::npos, Refusal(7, "127.0.0.4").find(" 500 "));
    // A client of the new subnet without a connection is reached through the moved one, not the old neighbour.
    const std::string datagram = Datagram(ClientNotification::Register(), 3, "127.0.0.9");
    ASSERT_TRUE(registry->SendMessage(datagram, Address("127.0.0.9"), 3, 8));
    EXPECT_EQ(30u + datagram.size(), moved->Read(30 + datagram.size()).size());
    EXPECT_EQ(std::set<uint64_t>{8}, registry->LastContactedClients(5));
    EXPECT_TRUE(registry->LastContactedClients(6).empty());
    // Gone from its subnet once removed: the subnet takes another.
    registry->RemoveConnectedSockets({5, false}, registry->FindConnection({5, false}));
    Holder(7, "127.0.0.4");
    // Computers 6 and 7 remain, one in each subnet.
    EXPECT_EQ(2u, registry->GetNumberOfConnections());
}

TEST_F(PersistentConnectionsTest, ChildRelayGetsHeartbeatsAndNotifications)
{
    // One connection is the whole allowance, so the child relay's connection alone makes the relay
    // full for client 5 below.
    SetClientSetting("KIVRelay", "PersistentConnection", "MaxNumber", 1);
    Start();
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "127.0.0.0/8");
    list.registrations[100] = Registered(100, "127.0.0.4", nullptr, nullptr, true);
    list.registrations[101] = Registered(101, "127.0.0.5", nullptr, nullptr, false);
    EXPECT_NE(std::string::npos, Refusal(101, "127.0.0.5").find(" 500 "));  // a client without persistent subnet
    {
        // The relay header isn't enough: computer 101 is registered as a client, so its claim is
        // refused.
        Peer claim("127.0.0.5", server->Port());
        EXPECT_NE(std::string::npos, claim.Open(101, true).find(" 500 "));  // a client's ID as a relay's
    }
    auto relay = Holder(100, "127.0.0.4", true);
    EXPECT_EQ(RelayLimitReached, registry->CheckPersistentConnectionEligibility(5, Address("127.0.0.2"), false));
    EXPECT_TRUE(registry->SendRelayMessage({100, true}, PersistentRelayMessage::Heartbeat()));
    // A message is a 32-bit type, a 32-bit length, both with the low byte first, and the text: 4 +
    // 4 + 9 = 17 bytes for a heartbeat of type 1. The explicit size is needed because the string
    // would otherwise end at its first zero byte.
    EXPECT_EQ(std::string("\x01\0\0\0\x09\0\0\0HEARTBEAT", 17), relay->Read(17));
    EXPECT_TRUE(registry->SendRelayNotification({100, true}, "zlib"));
    // A notification has type 0 and carries its payload as given: 4 + 4 + 4 = 12 bytes.
    EXPECT_EQ(std::string("\0\0\0\0\x04\0\0\0zlib", 12), relay->Read(12));
    EXPECT_TRUE(registry->SendRelayNotification({100, true}, PersistentRelayHeartbeat{"beat"}));
    EXPECT_EQ(std::string("\x01\0\0\0\x04\0\0\0beat", 12), relay->Read(12));
    // No relay connection is held for 101, so there is nothing to send on.
    EXPECT_FALSE(registry->SendRelayNotification({101, true}, PersistentRelayNotification{"zlib"}));
    const std::set<ConnectionKey> keys = registry->FindConnectionKeysByIpAddress(Address("127.0.0.4"), true);
    ASSERT_EQ(1u, keys.size());
    EXPECT_EQ(100u, keys.begin()->computerID);
    // The filling form adds to what the caller holds and matches relays or clients as asked.
    std::set<ConnectionKey> held{{7, false}};
    registry->FindConnectionKeysByIpAddress(Address("127.0.0.4"), true, held);
    ASSERT_EQ(2u, held.size());
    EXPECT_EQ(1u, held.count({7, false}));
    EXPECT_EQ(1u, held.count({100, true}));
    registry->FindConnectionKeysByIpAddress(Address("127.0.0.4"), false, held);
    registry->FindConnectionKeysByIpAddress(Address("127.0.0.9"), true, held);
    EXPECT_EQ(2u, held.size());
    const HTTPRequestPtr socket = registry->FindConnectedSocketByComputerID({100, true});
    ASSERT_TRUE(socket);
    EXPECT_TRUE(socket->connection.GetClientIPAddress() == Address("127.0.0.4"));
    // The same ID with the client flag is another key and finds nothing.
    EXPECT_FALSE(registry->FindConnectedSocketByComputerID({100, false}));
    relay->Close();
    // The send itself notices the closed peer, reports failure and removes the connection, which
    // is why the count drops to 0.
    EXPECT_FALSE(registry->SendRelayMessage({100, true}, PersistentRelayMessage::Heartbeat()));
    EXPECT_EQ(0u, registry->GetNumberOfConnections());
}

TEST_F(PersistentConnectionsTest, HeartbeatAndPingTasksReachHeldConnections)
{
    SetClientSetting("Trennavar Server", "ClientRegister", "BatchDelay", 10);
    Start();
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "127.0.0.0/8");
    list.registrations[100] = Registered(100, "127.0.0.4", nullptr, nullptr, true);
    auto client = Holder(5, "127.0.0.2");
    auto relay = Holder(100, "127.0.0.4", true);
    UnixPlatform::Event stop;
    registry->Ping().SendHeartbeat(*registry, stop);
    // The relay gets its heartbeat directly, 17 bytes as in the framing checked above; the
    // client's turn comes with SendPing.
    EXPECT_EQ(17u, relay->Read(17).size());
    ASSERT_EQ(1u, registry->Ping().QueuedCount());
    registry->Ping().SendPing(*registry, stop);
    // The number at offset 9 takes bytes 9 to 12, so 13 bytes are the least that BE32 can read
    // here. The forward wrapper has 26 in that position.
    const std::string heartbeat = client->Read(13);
    ASSERT_GE(heartbeat.size(), 13u);
    EXPECT_EQ(27u, BE32(heartbeat, 9));
}

TEST_F(PersistentConnectionsTest, ProbeDrainsWhatAPeerSends)
{
    Start();
    list.registrations[5] = Registered(5, "127.0.0.2", "127.0.0.2", "127.0.0.0/8");
    auto peer = Holder(5, "127.0.0.2");
    peer->Send(std::string(600, 'p'));
    const HTTPRequestPtr held = registry->FindConnection({5, false});
    ASSERT_TRUE(held != nullptr);
    pollfd entry{held->connection.Descriptor(), POLLIN, 0};
    // Waits until the bytes have reached the relay's socket; a probe that ran earlier would find
    // nothing to drain.
    ASSERT_EQ(1, ::poll(&entry, 1, 30000));
    EXPECT_TRUE(CheckPersistentSocket(held->connection));
    char rest[1024];
    // One probe takes 512 of the 600 bytes and leaves 600 - 512 = 88. MSG_PEEK leaves them in
    // place, and MSG_DONTWAIT makes an empty socket return -1 instead of blocking the test.
    EXPECT_EQ(88, ::recv(held->connection.Descriptor(), rest, sizeof rest, MSG_PEEK | MSG_DONTWAIT));
}

TEST(LastContactedRing, KeepsTheThreeLatestDistinctIDs)
{
    PersistentRelayConnectionData data(nullptr, UTextToIPSubnet(U8("10.0.0.0/8")), false);
    std::set<uint64_t> ids;
    EXPECT_EQ(0u, data.GetLastContactedClients(ids));
    // After 5, 6, 5, 7 the ring holds 5, 6 and 7, and adding 8 pushes out 5. Seeing 5 a second
    // time therefore doesn't renew its place; otherwise 6 would have gone.
    for (uint64_t id : {5, 6, 5, 7, 8}) data.AddLastContactedClient(id);
    EXPECT_EQ(3u, data.GetLastContactedClients(ids));
    EXPECT_EQ((std::set<uint64_t>{6, 7, 8}), ids);
}

}  // namespace
