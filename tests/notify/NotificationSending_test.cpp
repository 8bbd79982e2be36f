// The queues and senders against real sockets: UDP receivers on 127.0.0.2 and .3, the scripted loopback
// server as child relay and proxy agent, the "notify" plug-in's queue.

#include <gtest/gtest.h>

#include "NotifyTestSupport.h"
#include "http/client/ScriptedServer.h"
#include "http/server/HTTPResponse.h"
#include "http/server/PlugInTestSupport.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "notify/IncomingNotificationQueue.h"
#include "notify/OutgoingNotificationQueue.h"
#include "notify/SendNotifications.h"
#include "notify/TryParseJSONBody.h"
#include "notify/UDPSender.h"

#include <atomic>
#include <chrono>
#include <thread>
#include "platform/ZlibFilter.h"

using namespace notifytest;

namespace {

// Runs the notification queues and the send functions against UDP receivers, a scripted HTTP
// server or recording fakes. A test fills the registration list and the configuration, queues
// notifications, then calls SendBatch to get traffic or ConsumeBatch to inspect one batch without
// sending it. The fixture members are shared with the queues by every test that builds one, and a
// change to the configuration or the list after construction still takes effect, so the members
// must outlive the queues. The client side yields datagrams or messages on held connections, the
// relay side HTTP requests or relay notifications on held connections.
class Sending : public NotifyTest {
protected:
    FakeRegistrationList list;
    ClientRegisterConfiguration config;
    HTTPRequester requester;
    PersistentRelayConnections connections;
    UnixPlatform::Event stop;
};

// Counts what it is handed, as a registry with persistent connections enabled.
class RecordingConnections : public PersistentRelayConnections {
public:
    bool IsEnabled() const override { return true; }
    // The comma operator counts the call first and then reports success, so the counter grows by
    // one for each copy handed over.
    bool SendMessage(const std::string&, const IPAddressUnified&, uint32_t, uint64_t) override { return ++messages, true; }
    // Computer 9 is the one child with a live connection, so a test picks this path by passing 9
    // as the computer ID.
    bool HasConnectedSocket(const ConnectionKey& key) override { return key.computerID == 9; }
    // The attempt is counted even when it fails. Setting written to false plays a connection that
    // looks connected but cannot be written.
    bool SendRelayNotification(const ConnectionKey&, const std::string&) override { return ++notifications, written; }
    int messages = 0;
    int notifications = 0;
    bool written = true;
};

}  // namespace

TEST_F(Sending, RepeatedDatagramsShareOneSequenceNumber)
{
    // The fourth argument of SendClientNotification is the number of copies: three from the first
    // call and one from the second make the four datagrams read below.
    UDPReceivers udp({"127.0.0.2"});
    SendClientNotification(ClientNotification::Register(), Address("127.0.0.2"), udp.Port(), 3, 1, connections);
    SendClientNotification(ClientNotification::Register(), Address("127.0.0.2"), udp.Port(), 1, 1, connections);
    const auto got = udp.Receive("127.0.0.2", 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[1], got[2]);
    // The four bytes at offset 5 hold the sequence number. Copies within one call are identical,
    // while the next call gets a new number, which lets a receiver tell a repeat from a new
    // notification.
    EXPECT_NE(BE32(got[2], 5), BE32(got[3], 5));

    RecordingConnections held;
    SendClientNotification(ClientNotification::Register(), Address("255.255.255.255"), udp.Port(), 2, 1, held);
    // A held connection is used once per copy as well: two copies give two SendMessage calls.
    EXPECT_EQ(held.messages, 2);
    // With a count of zero nothing leaves by either way: the message counter stays at 2 and the
    // receiver hears nothing.
    SendClientNotification(ClientNotification::Register(), Address("127.0.0.2"), udp.Port(), 0, 1, held);
    EXPECT_EQ(held.messages, 2);
    EXPECT_TRUE(udp.Quiet("127.0.0.2"));
}

TEST_F(Sending, ClientQueueMergesPacesAndFiltersByAddress)
{
    UDPReceivers udp({"127.0.0.2", "127.0.0.3", "127.0.0.1"});
    config.m_UDPMessagePort = udp.Port();
    config.m_PingRepetitionCount = 2;
    // The interval is in microseconds, so this pause is 1 ms and does not slow the test.
    config.m_BatchDelay = TimeInterval(1000);
    list.addresses = {{2, Address("127.0.0.2")}, {3, Address("127.0.0.3")}, {1, Address("127.0.0.1")}};
    ClientNotificationQueue queue(list, config, connections);

    const URL site(U8("http://a.example.test/site"));
    ManyVersion v1, v2;
    v1.parts[0] = 1;
    v2.parts[0] = 2;
    queue.QueueAll({2, 3}, ClientNotification::LocalSite(site, v1));
    // Same site, newer version: the entry still pending for each computer is replaced, so only v2
    // goes out. The two equal Register commands further down are both kept, which makes three
    // notifications for computer 2.
    queue.QueueAll({2, 3}, ClientNotification::LocalSite(site, v2));
    queue.Queue(2, ClientNotification::Register());
    queue.Queue(2, ClientNotification::Register());
    queue.SendBatch(stop);
    const auto two = udp.Receive("127.0.0.2", 6);
    ASSERT_EQ(two.size(), 6u);  // the later site version and two registers, each twice
    // The site notification comes before the registers in a batch, and the four bytes at offset 13
    // carry the checksum of its version. Matching v2 proves that v1 was dropped rather than sent
    // first.
    EXPECT_EQ(BE32(two[0], 13), CRC(v2));
    EXPECT_EQ(udp.Receive("127.0.0.3", 2).size(), 2u);
    EXPECT_TRUE(udp.Quiet("127.0.0.2") && udp.Quiet("127.0.0.3"));
    // Reading the history also clears it, so the second call for the same computer finds nothing
    // pending.
    EXPECT_TRUE(queue.ConsumeHistory(2).registerPending);
    EXPECT_FALSE(queue.ConsumeHistory(2).registerPending);

    config.m_DisableChildUDPMessages = true;
    queue.QueueAll({1, 2}, ClientNotification::Register());
    queue.SendBatch(stop);
    EXPECT_EQ(udp.Receive("127.0.0.1", 2).size(), 2u);
    EXPECT_TRUE(udp.Quiet("127.0.0.2"));
}

TEST_F(Sending, HistoryOfResendCommands)
{
    ClientNotificationHistory history;
    history.Add(ClientNotification::ResendReport(5, 9));
    // Ranges are widened to cover both requests: 5 to 9 and 3 to 7 become min(5, 3) = 3 and max(9,
    // 7) = 9. A batch treats the same command differently and keeps only the latest one.
    history.Add(ClientNotification::ResendReport(3, 7));
    EXPECT_TRUE(history.resendPending);
    EXPECT_EQ(history.resendMin, 3u);
    EXPECT_EQ(history.resendMax, 9u);
}

TEST_F(Sending, ProxyAgentPostIsDeflatedJSON)
{
    clienttest::ScriptedServer server(
        [](const clienttest::Request&, clienttest::Connection& c) { c.Write(clienttest::Response(200, "OK", "")); });
    // The override points the queue at the scripted server, whose port is known only once it runs.
    SetClientSetting("ProxyAgent", "Notifications", "PortOverride", server.Port());
    RelayNotificationQueue queue(list, config, requester, connections);
    ManyVersion v;
    v.parts[0] = 4;
    // The proxy agent needs no entry in the registration list: the route kind alone leads to the
    // local port.
    queue.QueueActionSite({ClientRoute(ThroughProxy, 0)}, v);
    queue.SendBatch(stop);
    ASSERT_TRUE(server.WaitForRequests(1));
    const clienttest::Request r = server.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/notify");
    EXPECT_EQ(r.Field("Content-Encoding"), "deflate");
    EXPECT_EQ(r.Field("Content-Type"), "application/json");
    // The body is inflated before the comparison, since the compressed bytes depend on the
    // compressor. A version with only its first part set is written as the short string 4.
    EXPECT_EQ(Decompress(ConstData(r.body.data(), r.body.data() + r.body.size())), R"({"actionSite":"4"})");

    // Without an override the agent listens 3 above the relay's own port, read afresh at every call.
    SetClientSetting("ProxyAgent", "Notifications", "PortOverride", 0);
    // An override of 0 counts as no override. The relay's port has not been set here, so its
    // default applies: 52311 + 3 = 52314.
    EXPECT_EQ(GetProxyPortNumber(), 52314u);
    SetClientSetting("KIVRelay", "HTTPServer", "PortNumber", 40000);
    EXPECT_EQ(GetProxyPortNumber(), 40003u);
    SetClientSetting("ProxyAgent", "Notifications", "PortOverride", 60000);
    // The override is used as it stands, without adding 3, and wins over the relay port of 40000
    // that is still set.
    EXPECT_EQ(GetProxyPortNumber(), 60000u);
}

TEST_F(Sending, OlderChildGetsLegacyRequestsUntilOneFails)
{
    int seen = 0;
    clienttest::ScriptedServer server([&](const clienttest::Request&, clienttest::Connection& c) {
        // The counter is raised before the comparison, so the first request gets 200, the second
        // 500 and any later one 200 again. A third request would therefore succeed and show up in
        // the count below.
        c.Write(++seen == 2 ? clienttest::Response(500, "Boom", "") : clienttest::Response(200, "OK", ""));
    });
    config.m_PingRequestPort = server.Port();
    list.addresses[8] = Address("127.0.0.1");
    // A child of version 8.2 is sent one GET per command instead of a single JSON post, so a
    // failure can fall between two commands of the same batch.
    list.relayVersions[8] = WinVersion(8, 2, 0, 0, 4);
    RelayNotificationQueue queue(list, config, requester, connections);
    const ClientRoute child(ThroughRelay, 8);
    // Queued first but sent second, because the order of sending follows the command and not the
    // time of queueing. The version 5 becomes Argument, and Argument2 is a number computed from
    // the URL.
    queue.QueueExternalSite({child}, URL(U8("123456789")), 5);
    queue.QueueIndexedDownload({child}, 1);
    queue.Queue(child, ForwardedClientNotification(ClientNotification::ResendReport(1, 2)));
    EXPECT_THROW(queue.SendBatch(stop), UnexpectedHTTPResponse);
    // In set order (commands 8, 9, 12): the 500 on the second leaves the third unsent.
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0].target,
              "/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=NotifyAllClients&Body=DownloadAvailable&Argument=1");
    EXPECT_EQ(server.Requests()[1].target, "/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=NotifyAllClients"
                                           "&Body=GatherHash&Argument=5&Argument2=4236843288");
}

TEST_F(Sending, DeadHeldConnectionFallsBackToThePost)
{
    clienttest::ScriptedServer server(
        [](const clienttest::Request&, clienttest::Connection& c) { c.Write(clienttest::Response(200, "OK", "")); });
    RelayNotification n;
    n.indexedDownloads.insert(3);
    // The path and query are there to be discarded: only scheme, host and port survive, and the
    // post goes to /notify.
    const URL url(Ref("http://127.0.0.1:" + std::to_string(server.Port()) + "/somewhere?query=1"));
    RecordingConnections held;
    // The given ID 9 has a held connection, so the notification is written there and no HTTP
    // request follows.
    SendBatchRelayNotification(n, url, requester, stop, 9, Address("127.0.0.2"), held);
    EXPECT_EQ(held.notifications, 1);
    EXPECT_EQ(server.Requests().size(), 0u);
    // From here the connection still counts as connected but its write reports failure, which must
    // lead to a post so that the notification is not lost.
    held.written = false;
    SendBatchRelayNotification(n, url, requester, stop, 9, Address("127.0.0.2"), held);
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(server.Requests()[0].target, "/notify");
}

TEST_F(Sending, OutgoingRules)
{
    UDPReceivers udp({"127.0.0.2"});
    // The local computer is also listed among the direct children, so a broadcast reaches its own
    // client through the same client queue as computer 2.
    list.OverrideLocalComputerID(1);
    list.children.m_DirectIDs = {1, 2};
    list.children.m_Routes = {ClientRoute(ThroughRelay, 8)};
    // A command addressed to one computer follows its next hop. A direct hop puts it in the client
    // queue, which is why the forwarding checks look only there.
    list.hops[2] = ClientRoute(Direct, 2);
    OutgoingNotificationQueue out(list, config, requester, connections);

    // The relay's own ID in the path drops the command; 32 IDs go on as 33, 33 are dropped.
    ForwardedClientNotification f(ClientNotification::Register());
    f.destination = 2u;
    // The path lists the relays already passed. Finding the own ID 1 in it means the command has
    // come round in a circle.
    f.path = {1};
    out.Forward(f);
    EXPECT_FALSE(out.ClientQueue().ConsumeBatch());
    // The same foreign ID repeated 32 times is accepted, so the length of the path is what counts
    // here, not duplicates in it.
    f.path = std::vector<uint64_t>(32, 5);
    out.Forward(f);
    EXPECT_TRUE(out.ClientQueue().ConsumeBatch());
    f.path = std::vector<uint64_t>(33, 5);
    out.Forward(f);
    EXPECT_FALSE(out.ClientQueue().ConsumeBatch());

    // A broadcast refresh needs AllowExpensiveBroadcast exactly 1.
    ClientNotification refresh;
    refresh.command = ClientCommandForceRefresh;
    out.Send(refresh);
    EXPECT_FALSE(out.RelayQueue().ConsumeBatch());
    SetClientSetting("KIVRelay", "Notify", "AllowExpensiveBroadcast", 1);
    out.Send(refresh);
    const auto batch = out.RelayQueue().ConsumeBatch();
    ASSERT_TRUE(batch);
    // The relay adds its own ID to the path before passing the command down, so that a relay which
    // sees the command again can drop it.
    EXPECT_EQ(batch->notification.forwarded.begin()->path, std::vector<uint64_t>{1});
    // Each direct child gets its own batch, taken in order of computer ID, and the local client is
    // one of them.
    EXPECT_EQ(out.ClientQueue().ConsumeBatch()->computerID, 1u);
    EXPECT_EQ(out.ClientQueue().ConsumeBatch()->computerID, 2u);

    // Broadcasts off: only the local client hears of a site; fast questions are refused.
    SetClientSetting("KIVGather", "Download", "BroadcastPings", 0);
    ManyVersion v;
    out.NewActionSite(v);
    EXPECT_FALSE(out.RelayQueue().ConsumeBatch());
    EXPECT_EQ(out.ClientQueue().ConsumeBatch()->computerID, 1u);
    EXPECT_FALSE(out.ClientQueue().ConsumeBatch());
    // A try block is used instead of EXPECT_THROW because the text of the message is checked too.
    // FAIL returns from the test, so a missing exception also ends it here.
    try {
        out.NewFastQuestion(SerializedFastQuestion());
        FAIL();
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(Str(e.uwhat()), "Queries cannot be issued because Broadcast Pings are disabled");
    }
    // The value 2 separates the kinds of notification: a dynamic download stays away from the
    // child relays, while a new site still reaches them.
    SetClientSetting("KIVGather", "Download", "BroadcastPings", 2);
    out.NewDynamicDownload(OpenSSLHashValue(ConstData("01234567890123456789"), U8("sha1")));
    EXPECT_FALSE(out.RelayQueue().ConsumeBatch());
    out.NewLocalSite(URL(U8("http://a.example.test/s")), v);
    EXPECT_TRUE(out.RelayQueue().ConsumeBatch());
}

TEST_F(Sending, IncomingQueueMergesAndBoundsBodies)
{
    IncomingNotificationQueue queue;
    // Taking from an empty queue yields a null result and does not wait.
    EXPECT_FALSE(queue.ConsumeBatch());
    EXPECT_TRUE(queue.Peek().Empty());
    IncomingNotificationSinkAdapter sink(queue);
    sink.QueueNotification(U8(R"({"indexedDownloads":[1]})"));
    // Command 7 is Register, so this JSON entry equals the command queued directly afterwards. The
    // pending set keeps one of them, while the download IDs of both bodies are united to {1, 2}.
    sink.QueueNotification(U8(R"({"indexedDownloads":[2],"forwarded":[{"command":7}]})"));
    EXPECT_TRUE(queue.Pending().IsSet());
    queue.Queue(ForwardedClientNotification(ClientNotification::Register()));
    const auto taken = queue.ConsumeBatch();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->indexedDownloads, (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(taken->forwarded.size(), 1u);
    // Taking the batch empties the queue and resets its event, so a task waiting on that event
    // does not wake for nothing.
    EXPECT_FALSE(queue.Pending().IsSet());

    // One level too deep: 64 nested arrays are accepted and 65 are refused, which bounds the
    // recursion a body can cause.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    EXPECT_ANY_THROW(ParseBoundedJSON(ConstData(deep.data(), deep.data() + deep.size()), false));
    const std::string fine = std::string(64, '[') + std::string(64, ']');
    EXPECT_NO_THROW(ParseBoundedJSON(ConstData(fine.data(), fine.data() + fine.size()), false));
    // 17 * 1,048,576 = 17,825,792 spaces, above the limit of 16 MiB, yet they deflate to a small
    // body. The exception shows that the limit holds for the inflated size and not only for the
    // bytes received.
    const std::string spaces(17u << 20, ' ');
    const std::string deflated = Compress(ConstData(spaces.data(), spaces.data() + spaces.size()));
    EXPECT_THROW(ParseBoundedJSON(ConstData(deflated.data(), deflated.data() + deflated.size()), true),
                 NotificationBodyTooLarge);
}

TEST_F(Sending, ChildRelayRoutesByVersionAndRegistration)
{
    // Requests are recorded instead of sent, so the test can use addresses and an https URL that
    // nothing answers.
    RecordingRequester recorder;
    config.m_PingRequestPort = 52400;
    // Computer 6 is left out on purpose: it is routed to below but has no address, so its
    // notification is dropped without stopping the batch.
    list.addresses = {{9, Address("127.0.0.3")}, {8, Address("::1")}, {7, Address("127.0.0.4")}};
    list.relayVersions = {{9, WinVersion(9, 0, 0, 0, 1)}, {8, WinVersion(8, 2, 0, 0, 4)}, {7, WinVersion(8, 0, 0, 0, 4)}};
    RelayNotificationQueue queue(list, config, recorder, connections);
    queue.QueueIndexedDownload({ClientRoute(ThroughRelay, 9), ClientRoute(ThroughRelay, 8)}, 5);
    // Version 8.0 has no legacy request for mailboxes, so this entry is consumed without any
    // traffic.
    queue.QueueMailboxes({{ClientRoute(ThroughRelay, 7), {MailboxVersion(70, ManyVersion())}}});
    queue.QueueActionSite({ClientRoute(ThroughRelay, 6), ClientRoute(static_cast<ClientRouteKind>(cServerRouteKind), 1),
                           ClientRoute(NoRoute, 0)},
                          ManyVersion());
    queue.SendBatch(stop);
    // Entries that produced no request are used up too. If they stayed pending, the event would
    // remain set and the sending task would find work again and again.
    EXPECT_FALSE(queue.Pending().IsSet());

    const auto asked = recorder.Requests();
    ASSERT_EQ(asked.size(), 2u);  // nothing for the unregistered child, the server, or mailboxes of an old child
    // Child 8 comes before child 9 although it was queued after it: batches are taken in the order
    // of the routes.
    EXPECT_EQ(asked[0].method, "GET");
    // An IPv6 address has to stand in brackets in a URL, or its colons would run into the port.
    EXPECT_EQ(asked[0].url, "http://[::1]:52400/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=NotifyAllClients"
                            "&Body=DownloadAvailable&Argument=5");
    EXPECT_EQ(asked[1].method, "POST");
    // A child of version 9 gets https and one JSON post, while the 8.2 child above gets plain http
    // and a GET.
    EXPECT_EQ(asked[1].url, "https://127.0.0.3:52400/notify");
    EXPECT_TRUE(asked[1].downstream);
    EXPECT_EQ(asked[1].contentEncoding, "deflate");
    EXPECT_EQ(Decompress(ConstData(asked[1].body.data(), asked[1].body.data() + asked[1].body.size())),
              R"({"indexedDownloads":[5]})");

    // A 204 is a success in HTTP, but the sender does not accept it as an answer to a notification
    // and throws.
    recorder.status = 204;
    queue.QueueIndexedDownload({ClientRoute(ThroughRelay, 9)}, 6);
    EXPECT_THROW(queue.SendBatch(stop), UnexpectedHTTPResponse);
}

TEST_F(Sending, BatchesAreTakenRoundRobin)
{
    RelayNotificationQueue queue(list, config, requester, connections);
    const ClientRoute a(ThroughRelay, 1), b(ThroughRelay, 2), c(ThroughRelay, 3);
    queue.QueueIndexedDownload({a, b, c}, 1);
    EXPECT_EQ(queue.ConsumeBatch()->route, a);
    EXPECT_EQ(queue.ConsumeBatch()->route, b);
    // Route a has had its turn, so its new entry waits until c is served. Restarting from the
    // lowest route each time would let a busy child starve the others.
    queue.QueueIndexedDownload({a}, 2);
    EXPECT_EQ(queue.ConsumeBatch()->route, c);
    const auto again = queue.ConsumeBatch();
    EXPECT_EQ(again->route, a);
    EXPECT_EQ(again->notification.indexedDownloads, std::set<uint32_t>{2});
    EXPECT_FALSE(queue.ConsumeBatch());
    EXPECT_FALSE(queue.Pending().IsSet());

    const ForwardedClientNotification command(ClientNotification::Register());
    queue.Queue(a, command);
    queue.ConsumeBatch();
    // Queueing after the queue was drained must set the event again, whatever route was served
    // last. The steps below repeat this for a route just served and for a different one, and check
    // that the event is clear in between.
    queue.QueueAll({a, b}, command);
    EXPECT_TRUE(queue.Pending().IsSet());
    queue.ConsumeBatch();
    queue.ConsumeBatch();
    queue.Queue(a, command);
    queue.ConsumeBatch();
    queue.Queue(a, command);
    queue.ConsumeBatch();
    EXPECT_FALSE(queue.Pending().IsSet());
    queue.Queue(b, command);
    EXPECT_TRUE(queue.Pending().IsSet());
}

namespace {

// Two held child-relay connections from one address, under other computer IDs.
class ConnectionsByAddress : public PersistentRelayConnections {
public:
    bool IsEnabled() const override { return true; }
    std::set<ConnectionKey> FindConnectionKeysByIpAddress(const IPAddressUnified& address, bool childRelays) override
    {
        // Both conditions matter: the search must ask for child relays and for this address,
        // otherwise no key is found and the sender would have to post.
        if (!childRelays || address != Address("127.0.0.2"))
            return {};
        return {ConnectionKey{31, true}, ConnectionKey{32, true}};
    }
    bool SendRelayNotification(const ConnectionKey& key, const std::string&) override
    {
        // Records the ID of every connection written to, in call order, so a test sees which ones
        // were used and not just how many.
        written.push_back(key.computerID);
        return true;
    }
    std::vector<uint64_t> written;
};

}  // namespace

TEST_F(Sending, HeldConnectionsFoundByAddress)
{
    RecordingRequester recorder;
    ConnectionsByAddress held;
    RelayNotification n;
    n.indexedDownloads.insert(1);
    // ID 5 is not among the held connections, so they are found by address instead. Both
    // connections from that address are written, since the sender cannot tell which of them
    // belongs to the child.
    SendBatchRelayNotification(n, URL(U8("https://127.0.0.2:52311/")), recorder, stop, 5, Address("127.0.0.2"), held);
    EXPECT_EQ(held.written, (std::vector<uint64_t>{31, 32}));
    EXPECT_TRUE(recorder.Requests().empty());
    // The proxy agent (ID 0) is always posted to.
    SendBatchRelayNotification(n, URL(U8("http://127.0.0.1:52314/")), recorder, stop, 0, Address("127.0.0.2"), held);
    EXPECT_EQ(recorder.Requests().size(), 1u);
}

TEST_F(Sending, PauseAfterBatchCountDatagrams)
{
    UDPReceivers udp({"127.0.0.2"});
    config.m_UDPMessagePort = udp.Port();
    config.m_PingRepetitionCount = 3;
    // The count is compared between notifications, not between datagrams. After 33 notifications
    // 99 datagrams are out, the 34th brings 102, and only then does the pause begin.
    config.m_BatchCount = 100;
    // A pause of a day cannot run out during the test, so the stop event is the only thing that
    // can end it.
    config.m_BatchDelay = TimeInterval::Day();
    list.addresses[2] = Address("127.0.0.2");
    ClientNotificationQueue queue(list, config, connections);
    for (int i = 0; i < 40; ++i)
        queue.Queue(2, ClientNotification::Register());

    // SendBatch blocks during the pause, so it needs a thread of its own while the test reads the
    // socket and sets the event.
    std::thread sender([&] { queue.SendBatch(stop); });
    // The counts are stored here and checked after the join. A fatal assertion in between would
    // leave the function with a joinable thread, and destroying that ends the process.
    const size_t beforePause = udp.Receive("127.0.0.2", 102).size();
    // The pause: nothing more until the stop (without it the rest would follow at once).
    EXPECT_TRUE(udp.Quiet("127.0.0.2", 500));
    stop.SetEvent();  // ends the pause; the batch is finished all the same
    // 40 notifications of 3 copies are 120 datagrams, so 18 remain after the first 102.
    const size_t afterPause = udp.Receive("127.0.0.2", 18).size();
    sender.join();
    EXPECT_TRUE(udp.Quiet("127.0.0.2"));
    EXPECT_EQ(beforePause, 102u);  // 34 notifications of 3 datagrams
    EXPECT_EQ(afterPause, 18u);
}

namespace {

// Persistent connections on; the write for one computer fails.
class FailingForOne : public PersistentRelayConnections {
public:
    bool IsEnabled() const override { return true; }
    bool SendMessage(const std::string&, const IPAddressUnified&, uint32_t, uint64_t computerID) override
    {
        // An exception, unlike a false result, leaves the send function at once, so the queue has
        // to catch it for each notification.
        if (computerID == 2)
            throw std::runtime_error("connection lost");
        return true;
    }
};

bool HasLine(const plugintest::CapturingLogWriter& writer, const std::string& category, const std::string& start)
{
    // Only the start of the text is compared, because the rest can hold the wording of an error.
    // An empty start matches any line of the category.
    for (const auto& line : writer.Lines())
        if (line.category == category && line.text.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

}  // namespace

TEST_F(Sending, RejectedSendIsLoggedAndThrown)
{
    plugintest::LoggingOn logging;
    UDPSender sender(0, 2);  // the system refuses port 0
    EXPECT_THROW(sender.SendMessage(ClientNotification::Register(), Address("127.0.0.2"), 1, connections),
                 UDPSocketError);
    // 22 is EINVAL, which Linux returns for a datagram to port 0. The line that reports a sent
    // ping must be absent, as it may only follow a successful send.
    EXPECT_TRUE(logging.writer.Has("critical", "ERROR: unable to send packet (Error #22).\n"));
    EXPECT_FALSE(HasLine(logging.writer, "debug", "Sent UDP ping to "));
}

TEST_F(Sending, OneFailedRecipientDoesNotStopTheOthers)
{
    plugintest::LoggingOn logging;
    UDPReceivers udp({"127.0.0.2", "127.0.0.3"});
    config.m_UDPMessagePort = udp.Port();
    config.m_BatchDelay = TimeInterval(1000);
    list.addresses = {{2, Address("127.0.0.2")}, {3, Address("127.0.0.3")}};
    FailingForOne held;
    ClientNotificationQueue queue(list, config, held);
    queue.Queue(2, ClientNotification::Register());
    queue.Queue(2, ClientNotification::IndexedDownload(4));
    queue.Queue(3, ClientNotification::Register());
    queue.SendBatch(stop);
    // Computer 3 gets a datagram although its held connection accepted the message, so the
    // connection does not replace UDP here. For computer 2 the exception comes before the
    // datagram, and nothing reaches its address.
    EXPECT_EQ(udp.Receive("127.0.0.3", 1).size(), 1u);
    EXPECT_TRUE(udp.Quiet("127.0.0.2"));
    EXPECT_TRUE(HasLine(logging.writer, "critical", "Client notification 7 to computer 2 at 127.0.0.2 not sent: "));
    // A second line for the same computer shows that the failure of one notification does not skip
    // the next one in its batch.
    EXPECT_TRUE(HasLine(logging.writer, "critical", "Client notification 8 to computer 2 at 127.0.0.2 not sent: "));
}

TEST_F(Sending, BatchOrderAndHistoryCleaning)
{
    ClientNotificationBatch batch(1);
    const ClientNotification siteA = ClientNotification::ExternalSite(URL(U8("http://a.example.test/1")), 1);
    const ClientNotification siteB = ClientNotification::ExternalSite(URL(U8("http://a.example.test/2")), 1);
    batch.Add(ClientNotification::Register());
    batch.Add(siteA);
    batch.Add(ClientNotification::IndexedDownload(9));
    batch.Add(siteB);
    batch.Add(ClientNotification::ResendReport(1, 2));
    batch.Add(ClientNotification::IndexedDownload(3));
    batch.Add(ClientNotification::ResendReport(4, 5));  // replaces the first: one per single command
    const std::vector<ClientNotification> order = batch.Notifications();
    // Seven were added and one was replaced, which leaves six. The commands come out in descending
    // order, 12, 9, 8, 7, and entries with the same command are sorted by their arguments.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0].arg1.Value(), 4u);
    // Both sites have version 1, so the number derived from the URL decides. The test computes
    // which is smaller instead of fixing an order.
    const bool aFirst = siteA.arg2.Value() < siteB.arg2.Value();
    EXPECT_TRUE(order[1] == (aFirst ? siteA : siteB));
    EXPECT_TRUE(order[2] == (aFirst ? siteB : siteA));
    EXPECT_EQ(order[3].arg1.Value(), 3u);
    EXPECT_EQ(order[4].arg1.Value(), 9u);
    EXPECT_EQ(order[5].command, uint32_t(ClientCommandRegister));

    ClientNotificationQueue queue(list, config, connections);
    // The history is written when a notification is queued, so no SendBatch is needed before it
    // can be read.
    queue.QueueAll({5, 6}, ClientNotification::Register());
    list.nonDescendants = {6};
    // Drops the history of computers that are no longer below this relay, here 6, so that it does
    // not grow with each computer that moves away.
    queue.GarbageCollectHistory();
    EXPECT_TRUE(queue.ConsumeHistory(5).registerPending);
    EXPECT_FALSE(queue.ConsumeHistory(6).registerPending);
}

namespace {

// Fails the post to one host; counts how many requests run at once.
class SelectiveRequester : public HTTPRequester {
public:
    // The counters are mutable because RequestImpl is const, and atomic because sender threads may
    // call it at the same time.
    mutable std::atomic<int> inFlight{0};
    mutable std::atomic<int> most{0};
    mutable std::atomic<int> posts{0};

protected:
    void RequestImpl(const HTTPMethod&, const URL& url, HTTPResponseReceiver& receiver, DataReader&, uint64_t,
                     const HTTPHeaders&, NullOrConstRef<Interruptor>, bool, bool, const HTTPRequestOptions&) const override
    {
        const int now = ++inFlight;
        // Raises the maximum without a lock. A failed exchange reloads seen with the current
        // value, and the loop ends once the stored maximum is at least now, so a larger value from
        // another thread is not overwritten.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Keeps the request in flight long enough for a second thread to overlap with it. Without
        // the wait, a wrong thread count could go unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // stands for the network
        --inFlight;
        ++posts;
        const bool fail = Str(url.UTextWithFragment()).find("127.0.0.9") != std::string::npos;
        StartReceiveAndEnd(receiver, HTTPResponse(fail ? 500 : 200, U8("")));
    }
};

}  // namespace

TEST_F(Sending, AFailedBatchLeavesTheOthersAndOneThreadSendsOneAtATime)
{
    SelectiveRequester failing;
    for (uint64_t id = 1; id <= 9; ++id) {
        list.addresses[id] = Address(("127.0.0." + std::to_string(id)).c_str());
        list.relayVersions[id] = WinVersion(9, 0, 0, 0, 4);
    }
    // One sending thread means at most one request at a time, which the maximum recorded by the
    // requester confirms.
    config.m_RelayNotificationThreadCount = 1;
    RelayNotificationQueue queue(list, config, failing, connections);
    std::vector<ClientRoute> routes;
    for (uint64_t id = 1; id <= 9; ++id)
        routes.emplace_back(ThroughRelay, id);
    queue.QueueIndexedDownload(routes, 1);
    {
        // The inner scope ends the scheduler before the checks and before the queue it works on is
        // destroyed.
        TaskScheduler scheduler;
        queue.ScheduleTasks(scheduler);
        scheduler.Start();
        // At least a minute (each wait is 10 ms or longer): far above a quiet run.
        for (int i = 0; i < 6000 && failing.posts.load() < 9; ++i)
            UnixPlatform::WaitForSingleEvent(scheduler.StopEvent(), TimeInterval(10000));
        scheduler.Stop();
    }
    EXPECT_EQ(failing.posts.load(), 9);  // the failure of .9 is logged by the task runner; nothing else is lost
    EXPECT_EQ(failing.most.load(), 1);
    EXPECT_FALSE(queue.Pending().IsSet());
}

TEST_F(Sending, OutgoingBroadcastSettingsAndRoutes)
{
    list.OverrideLocalComputerID(1);
    OutgoingNotificationQueue out(list, config, requester, connections);

    // Nobody registered below, not even the local client: a broadcast makes no queue call.
    out.NewIndexedDownload(4);
    // With no children there is nobody to queue for, and the event stays clear too, so no sending
    // task is woken for an empty batch.
    EXPECT_FALSE(out.ClientQueue().Pending().IsSet());
    EXPECT_FALSE(out.RelayQueue().Pending().IsSet());

    list.children.m_DirectIDs = {1, 2};
    list.children.m_Routes = {ClientRoute(ThroughRelay, 8)};
    SetClientSetting("KIVGather", "Download", "BroadcastPings", 7);  // anything else acts as 1
    out.NewIndexedDownload(4);
    EXPECT_TRUE(out.RelayQueue().ConsumeBatch());
    EXPECT_TRUE(out.ClientQueue().ConsumeBatch());
    EXPECT_TRUE(out.ClientQueue().ConsumeBatch());

    // A fast question with an empty target list goes to all direct children.
    SerializedFastQuestion question;
    question.queryId = 77;
    // The list is present but empty. It is taken as no restriction, not as a question for nobody.
    question.targetIds = std::vector<uint32_t>();
    out.NewFastQuestion(question);
    const auto relayBatch = out.RelayQueue().ConsumeBatch();
    ASSERT_TRUE(relayBatch);
    EXPECT_EQ(relayBatch->notification.queries.begin()->queryId, 77u);
    const auto clientBatch = out.ClientQueue().ConsumeBatch();
    ASSERT_TRUE(clientBatch);
    EXPECT_EQ(clientBatch->Notifications()[0].command, ClientCommandFastQuestion);
    // Takes the batch of the second direct child. If it were left, the check further down that the
    // client event is clear would fail.
    out.ClientQueue().ConsumeBatch();

    // A broadcast wake-on-LAN without its payload is dropped.
    ClientNotification wake;
    wake.command = ClientCommandWakeOnLanForward;
    out.Send(wake);
    EXPECT_FALSE(out.RelayQueue().Pending().IsSet());
    EXPECT_FALSE(out.ClientQueue().Pending().IsSet());

    // Mailboxes with broadcasts off: only the local computer's version is queued.
    SetClientSetting("KIVGather", "Download", "BroadcastPings", 0);
    out.NewMailboxes({MailboxVersion(2, ManyVersion())});
    // The only mailbox belongs to computer 2. With broadcasts off it is filtered out, and an empty
    // result must not set the event.
    EXPECT_FALSE(out.ClientQueue().Pending().IsSet());
    // Of the two versions only the one for the local computer 1 passes the filter, hence one batch
    // with one notification.
    out.NewMailboxes({MailboxVersion(2, ManyVersion()), MailboxVersion(1, ManyVersion())});
    const auto local = out.ClientQueue().ConsumeBatch();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->computerID, 1u);
    EXPECT_EQ(local->Notifications().size(), 1u);
}
