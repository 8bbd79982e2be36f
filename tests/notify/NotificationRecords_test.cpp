// Client commands, their datagrams, forwarded commands and relay notifications: bytes, JSON and query forms.

#include <gtest/gtest.h>

#include <set>

#include "NotifyTestSupport.h"
#include "core/NumeralTooLarge.h"
#include "formats/JSONExceptions.h"
#include "notify/ClientDatagram.h"
#include "notify/PersistentRelayMessage.h"
#include "notify/RelayNotification.h"
#include "notify/SendNotifications.h"
#include "core/StringReceiver.h"
#include "platform/ZlibFilter.h"
#include "text/ExceptionPL.h"

using namespace notifytest;

namespace {

std::string Datagram(const ClientNotification& n, uint32_t seq = 0x01020304)
{
    ClientDatagramArea area;
    const size_t length = MakeClientDatagram(n, seq, Address("127.0.0.2"), area);
    return std::string(reinterpret_cast<const char*>(area.data()), length);
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

ManyVersion Version(std::initializer_list<uint32_t> parts)
{
    ManyVersion v;
    unsigned i = 0;
    for (uint32_t p : parts)
        v.parts[i++] = p;
    return v;
}

CGIParameterMgr Query(const std::string& text)
{
    CGIParameterMgr parameters;
    parameters.AddParamsFromString(Ref(text));
    return parameters;
}

RelayNotification FromJSON(const std::string& text)
{
    RelayNotification n;
    JSONSerialize(ParseJSONToTree(Ref(text)), n);
    return n;
}

std::string ToJSON(const RelayNotification& n) { return Str(JSONSerialize(n).Ref()); }

class Records : public NotifyTest {};

}  // namespace

TEST_F(Records, DatagramForms)
{
    EXPECT_EQ(Hex(Datagram(ClientNotification::Register())), Hex(std::string("KIV10\x01\x02\x03\x04", 9) +
                                                                     std::string("\0\0\0\x07\0\0\0\0DONE", 12)));
    EXPECT_EQ(CRC32Of(ConstData("123456789")), 0xFC891918u);

    const std::string gather = Datagram(ClientNotification::ExternalSite(URL(U8("123456789")), 5));
    ASSERT_EQ(gather.size(), 25u);
    EXPECT_EQ(gather.substr(0, 5), "KIV11");
    EXPECT_EQ(BE32(gather, 9), 9u);
    EXPECT_EQ(BE32(gather, 13), 5u);
    EXPECT_EQ(BE32(gather, 17), 0xFC891918u);
    EXPECT_EQ(gather.substr(21), "DONE");

    // The short form carries arg1 only; a parent's command without arg1 writes 0.
    const std::string resend = Datagram(ClientNotification::ResendReport(3, 99));
    ASSERT_EQ(resend.size(), 21u);
    EXPECT_EQ(BE32(resend, 13), 3u);
    ClientNotification bare;
    bare.command = 2;
    EXPECT_EQ(BE32(Datagram(bare), 13), 0u);

    const std::string push = Datagram(ClientNotification::PushNotification(U8("t"), U8("hello")));
    EXPECT_EQ(push, std::string("KIV13\x01\x02\x03\x04\0\0\0\x18\0\0\0\x01\0\0\0\x05thelloDONE", 31));
}

TEST_F(Records, WakeOnLAN)
{
    const IPSubnetUnified subnet = UTextToIPSubnet(U8("10.1.0.0/16"));
    const std::string one = Datagram(ClientNotification::WakeOnLAN(subnet, {MACAddress(0xAABBCCDDEEFFull)}));
    ASSERT_EQ(one.size(), 146u);
    EXPECT_EQ(one.substr(0, 5), "KIV12");
    EXPECT_EQ(Hex(one.substr(13, 5)), "0a01000010");
    EXPECT_EQ(BE32(one, 18), 1u);
    EXPECT_EQ(Hex(one.substr(22, 6)), "aabbccddeeff");
    EXPECT_EQ(one.substr(28, 114), std::string(114, '\0'));
    EXPECT_EQ(one.substr(142), "DONE");

    EXPECT_EQ(Datagram(ClientNotification::WakeOnLAN(UTextToIPSubnet(U8("fd00::/64")), {})).size(), 158u);

    std::vector<MACAddress> twenty(20, MACAddress(1));
    EXPECT_EQ(ClientNotification::WakeOnLAN(subnet, twenty).payload->Ref().SizeInBytes(), 160u);
    twenty.push_back(MACAddress(2));
    try {
        ClientNotification::WakeOnLAN(subnet, twenty);
        FAIL();
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(Str(e.uwhat()), "WakeOnLAN payload contains too many MAC addresses");
    }

    // Payloads that are not whole addresses within 20 slots, or no subnet: no datagram.
    ClientNotification n = ClientNotification::WakeOnLAN(subnet, {});
    for (const std::string& payload : {std::string(168, 'A'), std::string("AAAAAAAAAA==")}) {
        n.payload = CopiedUString<UTF8>(Ref(payload));
        EXPECT_EQ(Datagram(n).size(), 0u) << payload;
    }
    n.subnet.Reset();
    EXPECT_EQ(Datagram(n).size(), 0u);
}

TEST_F(Records, PushLimitsAndOrder)
{
    EXPECT_NO_THROW(ClientNotification::PushNotification(Ref(std::string(64, 't')), Ref(std::string(255, 'p'))));
    EXPECT_THROW(ClientNotification::PushNotification(Ref(std::string(65, 't')), U8("")), ExceptionPL);
    EXPECT_THROW(ClientNotification::PushNotification(U8(""), Ref(std::string(256, 'p'))), ExceptionPL);

    // Two messages of the same lengths stay two.
    std::set<ClientNotification> set{ClientNotification::PushNotification(U8("a"), U8("x")),
                                     ClientNotification::PushNotification(U8("b"), U8("y"))};
    EXPECT_EQ(set.size(), 2u);

    // A parent's push too long for the datagram area is dropped, not cut.
    ClientNotification big = ClientNotification::PushNotification(U8("a"), U8("x"));
    big.pushNotifyPayload = CopiedUString<UTF8>(Ref(std::string(500, 'x')));
    EXPECT_EQ(Datagram(big).size(), 0u);

    ClientNotification withArg = ClientNotification::Register();
    withArg.arg1 = 1u;
    EXPECT_TRUE(withArg < ClientNotification::Register());
    EXPECT_FALSE(ClientNotification::Register() < withArg);
}

TEST_F(Records, QueryForm)
{
    const ForwardedClientNotification one(
        Query("RequestType=notifyclient&ComputerID=42&Body=GatherHash&Argument=5&Argument1MV=7&Argument2=99"
              "&RelayPath=!!%2015%20!27!!x!!5000000000!9223372036854775808"));
    EXPECT_EQ(one.destination.Value(), 42u);
    EXPECT_EQ(one.path, (std::vector<uint64_t>{15, 27, 5000000000ull}));
    EXPECT_EQ(one.notification.command, 16u);
    EXPECT_EQ(one.notification.arg1.Value(), 7u);
    EXPECT_EQ(one.notification.arg2.Value(), 99u);
    EXPECT_EQ(Str(one.MakeQuery().UText()),
              "RequestType=NotifyClient&Body=GatherHash&ComputerID=42&RelayPath=!15!27!5000000000!"
              "&Argument=0&Argument1MV=7&Argument2=99");
    EXPECT_TRUE(ForwardedClientNotification(CGIParameterMgr(URL(Ref("x?" + Str(one.MakeQuery().UText()))))) == one);

    // A "%" in a value read from a query travels escaped, not to be decoded twice.
    const ForwardedClientNotification wol(
        Query("RequestType=NotifyAllClients&Body=WakeOnLanForward&WOLSubnet=10.1.0.0/16&WOLPayload=qrvM%2555"));
    EXPECT_EQ(Str(wol.notification.payload->Ref()), "qrvM%55");
    EXPECT_TRUE(ForwardedClientNotification(Query(Str(wol.MakeQuery().UText()))) == wol);

    EXPECT_TRUE(ForwardedClientNotification(Query("RequestType=NotifyAllClients&ComputerID=42&Body=Register"))
                    .destination.IsNull());
    EXPECT_THROW(ForwardedClientNotification(Query("RequestType=NotifyAllClients&Body=Nonsense")), UnknownClientCommand);
    EXPECT_THROW(ForwardedClientNotification(Query("RequestType=NotifyClient&Body=Register")), std::exception);
    EXPECT_THROW(ForwardedClientNotification(Query("RequestType=NotifyClient&ComputerID=-3&Body=Register")),
                 NumeralTooLarge);
    EXPECT_FALSE(one.PathContains(16));
    EXPECT_FALSE(ForwardedClientNotification().PathContains(0));
}

TEST_F(Records, ForwardedJSON)
{
    struct Case {
        const char* json;
        bool ok;
    };
    for (const Case& c : {Case{R"({"command":7})", true}, Case{R"({"command":255,"arg1":null})", true},
                          Case{R"({"command":256})", false}, Case{R"({"arg1":1})", false},
                          Case{R"({"command":7,"dest":-1})", false}, Case{R"({"command":7,"path":[1,-2]})", false},
                          Case{R"({"command":"7"})", false}}) {
        ForwardedClientNotification f;
        if (c.ok)
            EXPECT_NO_THROW(JSONSerialize(ParseJSONToTree(Ref(c.json)), f)) << c.json;
        else
            EXPECT_ANY_THROW(JSONSerialize(ParseJSONToTree(Ref(c.json)), f)) << c.json;
    }
    ForwardedClientNotification f;
    EXPECT_THROW(JSONSerialize(ParseJSONToTree(U8(R"({"command":256})")), f), NumeralTooLarge);
}

TEST_F(Records, RelayNotificationJSON)
{
    EXPECT_EQ(ToJSON(RelayNotification()), "{}");
    EXPECT_TRUE(FromJSON(R"({"other":1})").Empty());
    EXPECT_TRUE(FromJSON(R"({"actionSite":null})").actionSite.IsNull());
    EXPECT_THROW(FromJSON(R"({"actionSite":5})"), JSONTypeMismatch);
    EXPECT_THROW(FromJSON(R"({"externalSites":[{"url":"u","version":4294967296}]})"), NumeralTooLarge);
    EXPECT_THROW(FromJSON(R"({"mailboxes":[{"computer":-1,"version":"1"}]})"), NumeralTooLarge);
    EXPECT_THROW(FromJSON(R"({"localSites":[{"url":"u"}]})"), NoSuchJSONValue);
    EXPECT_EQ(ConstManyVersionRef(FromJSON(R"({"localSites":[{"url":"u","version":"1"},{"url":"u","version":"2"}]})")
                                      .localSites.begin()->second),
              ConstManyVersionRef(Version({1})));

    RelayNotification n;
    n.actionSite = Version({7, 0, 0});
    EXPECT_EQ(ToJSON(n), R"({"actionSite":"7"})");
    n.localSites[URL(U8("http://a.example.test/x"))] = Version({9, 1, 2});
    n.externalSites[URL(U8("http://b.example.test/y"))] = 12;
    n.mailboxes[44] = Version({});
    n.indexedDownloads = {3, 1};
    n.dynamicDownloads.insert(OpenSSLHashValue(ConstData("01234567890123456789"), U8("sha1")));
    n.queries.insert(SerializedFastQuestion{5, 6, std::vector<uint32_t>{1, 2}, CopiedUString<UTF8>(U8("q"))});
    n.forwarded.insert(ForwardedClientNotification(ClientNotification::Register()));
    const std::string text = ToJSON(n);
    EXPECT_NE(text.find(R"("version":"9,1,2")"), std::string::npos);
    EXPECT_NE(text.find(R"({"computer":44,"version":""})"), std::string::npos);
    EXPECT_TRUE(FromJSON(text) == n) << text;
}

TEST_F(Records, PersistentRelayMessageAlternatives)
{
    RelayNotification n;
    n.actionSite = Version({7, 1});
    n.externalSites[URL(U8("http://b.example.test/y"))] = 12;
    n.indexedDownloads = {3};
    const std::string deflated = DeflatedRelayNotification(n);
    const PersistentRelayNotification notification{deflated};
    EXPECT_TRUE(notification.Notification() == n);
    EXPECT_ANY_THROW(PersistentRelayNotification{"not deflated"}.Notification());
    EXPECT_THROW(PersistentRelayNotification{Compress(ConstData("{\"actionSite\":5}"))}.Notification(),
                 JSONTypeMismatch);

    const auto bytes = [](const AutoUString<UTF8>& text) {
        return std::string(reinterpret_cast<const char*>(text.Ref().begin()), text.Ref().SizeInUnits());
    };
    EXPECT_EQ(bytes(DataSerializeUTF8(PersistentRelayHeartbeat{"HEARTBEAT"})),
              std::string("\x01\0\0\0\x09\0\0\0HEARTBEAT", 17));
    // The compressed payload goes as it is, whatever its bytes.
    const std::string payload(300, '\xFF');
    const std::string serialized = bytes(DataSerializeUTF8(PersistentRelayNotification{payload}));
    ASSERT_EQ(serialized.size(), 308u);
    EXPECT_EQ(serialized.substr(0, 8), std::string("\0\0\0\0\x2C\x01\0\0", 8));
    EXPECT_EQ(serialized.substr(8), payload);

    std::string written;
    StringReceiver out(written);
    DataSerialize(out, PersistentRelayMessage(notification));
    EXPECT_EQ(written, bytes(DataSerializeUTF8(notification)));
}

TEST_F(Records, MergeAndLegacyConversion)
{
    RelayNotification pending;
    pending.actionSite = Version({9});
    pending.queries.insert(SerializedFastQuestion{5, 0, NullOr<std::vector<uint32_t>>(), CopiedUString<UTF8>(U8("first"))});
    RelayNotification later;
    later.actionSite = Version({3});
    later.queries.insert(SerializedFastQuestion{5, 0, NullOr<std::vector<uint32_t>>(), CopiedUString<UTF8>(U8("second"))});
    pending.CombineWith(later);
    EXPECT_EQ(pending.actionSite->parts[0], 3u);
    EXPECT_EQ(Str(pending.queries.begin()->queryBody.Ref()), "first");
    pending.CombineWith(RelayNotification());
    EXPECT_EQ(pending.actionSite->parts[0], 3u);

    RelayNotification batch;
    batch.actionSite = Version({1});
    batch.localSites[URL(U8("http://a.example.test/1"))] = Version({1});
    batch.localSites[URL(U8("http://a.example.test/2"))] = Version({1});
    batch.mailboxes[5] = Version({1});
    batch.forwarded.insert(ForwardedClientNotification(ClientNotification::ActionSite(Version({1}))));
    batch.forwarded.insert(ForwardedClientNotification(ClientNotification::Register()));
    EXPECT_EQ(batch.MakePreVarnelNotifications().size(), 4u);
}
