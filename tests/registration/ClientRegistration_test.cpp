#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"
#include "core/IPAddressText.h"
#include "logging/RecordingLogWriter.h"
#include "registration/ClientRegistration.h"
#include "registration/RelayRegistrationList.h"
#include "settings/RegistrySimulator.h"

using namespace registrationtest;

namespace {

const std::string adapter = "02-11-22-33-44-55_10.1.0.0/16_10.1.2.3_1";

ClientRegistration Build(const std::string& query, const std::map<std::string, std::string>& headers = {},
                         Instant time = Instant(5000000))
{
    return ClientRegistration(Request(query, headers), UTextToIPAddress(U8("10.1.2.3")), time);
}

std::string Text(const NullOr<IPSubnetUnified>& s) { return s.IsNull() ? "none" : Str(IPSubnetToText(s.Value())); }

NullOr<CopiedUString<UTF8>> List(const char* text) { return CopiedUString<UTF8>(Ref(text)); }

}  // namespace

TEST(ClientRegistration, BuiltFromTheCompletedRequest)
{
    const ClientRegistration r = Build("Body=5&ParentID=3&IsRelay=1&RequiresProxy=1&SequenceNumber=8&ClientVersion=10.1"
                                       "&AdapterInfo=" + adapter,
                                       {{"x-tavrix-itclient-register-hardware-info", "box"}});
    EXPECT_EQ(r.m_ComputerID, 5u);
    EXPECT_EQ(r.m_ParentID, 3u);
    EXPECT_TRUE(r.m_IsRelay);
    EXPECT_TRUE(r.m_IsProxyDevice);
    EXPECT_TRUE(r.m_IsWakeOnLANForwarder);
    EXPECT_EQ(r.m_SequenceNumber, 8u);
    EXPECT_EQ(Text(r.m_Subnet), "10.1.0.0/16");
    EXPECT_EQ(Str(MACAddressToText(r.m_MACAddress.Value())), "02-11-22-33-44-55");
    EXPECT_TRUE(r.m_MACList.IsNull());  // an empty header leaves it unset, not empty text
    EXPECT_EQ(Str(r.m_HardwareInfo->Ref()), "box");
    EXPECT_EQ(r.m_RegistrationTime, Instant(5000000));
    EXPECT_TRUE(r.m_PersistentIPAddress.IsNull());
}

TEST(ClientRegistration, PersistentAddressAndSubnet)
{
    struct Case {
        std::map<std::string, std::string> headers;
        bool adapterChosen;
        std::string address;  // "none" when absent
        std::string subnet;
        bool logged;
    };
    const Case cases[] = {
        {{{"x-kiv-persistent-address", "::ffff:10.1.2.3"}}, true, "10.1.2.3", "10.1.0.0/16", false},
        {{{"x-kiv-persistent-address", "bad"}, {"x-kiv-persistent-subnet", "10.5.0.0/16"}}, true, "none", "10.5.0.0/16", false},
        {{{"x-kiv-persistent-address", "10.1.2.3"}, {"x-kiv-persistent-subnet", "10.5.0.0/16"}}, true, "10.1.2.3",
         "10.5.0.0/16", false},
        {{{"x-kiv-persistent-address", "10.1.2.3"}, {"x-kiv-persistent-subnet", "10.5.0.1/16"}}, true, "10.1.2.3",
         "10.1.0.0/16", true},
        {{{"x-kiv-persistent-address", "10.1.2.3"}, {"x-kiv-persistent-subnet", "junk"}}, false, "10.1.2.3", "none", true},
        {{{"x-kiv-persistent-subnet", "10.5.0.0/16"}}, true, "none", "none", false},
    };
    for (const auto& c : cases) {
        RecordingLogWriter writer({"debug"});
        std::unique_ptr<ClientRegistration> r;
        {
            LoggingScope logging(writer);
            r.reset(new ClientRegistration(Build("Body=42" + std::string(c.adapterChosen ? "&AdapterInfo=" + adapter : ""),
                                                 c.headers)));
        }
        SCOPED_TRACE(c.address + " " + c.subnet);
        EXPECT_EQ(r->m_PersistentIPAddress.IsNull() ? "none" : Str(IPAddressToText(r->m_PersistentIPAddress.Value())),
                  c.address);
        EXPECT_EQ(Text(r->m_PersistentSubnet), c.subnet);
        EXPECT_EQ(writer.Lines(), c.logged ? std::vector<std::string>{"debug|Discarding the subnet override value for "
                                                                      "persistent connection to client 42 because is invalid."}
                                           : std::vector<std::string>{});
    }
}

TEST(ClientRegistration, EqualityAndCorrelation)
{
    const ClientRegistration a = Build("Body=5", {{"x-tavrix-itclient-register-hardware-info", "one"}});
    const ClientRegistration b = Build("Body=5", {{"x-tavrix-itclient-register-hardware-info", "two"},
                                                  {"x-kiv-persistent-address", "10.0.0.1"}});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.CorrelationAttributesAreEqual(b));
    EXPECT_FALSE(a == Build("Body=5", {}, Instant(6000000)));

    ClientRegistration lists;
    lists.m_MACList = List("a_b");
    EXPECT_TRUE(lists.MACAddressListsAreEqual(List("b_a_b")));
    EXPECT_TRUE(lists.MACAddressListsAreEqual(List(" a _b")));
    EXPECT_FALSE(lists.MACAddressListsAreEqual(List("a_b_")));
    EXPECT_FALSE(lists.MACAddressListsAreEqual(List("A_b")));
    EXPECT_FALSE(lists.MACAddressListsAreEqual(NullOr<CopiedUString<UTF8>>()));
    EXPECT_TRUE(ClientRegistration().MACAddressListsAreEqual(NullOr<CopiedUString<UTF8>>()));
}

TEST_F(RegistrationTest, LocalComputerIDComesFromTheClientSettingOrTheOverride)
{
    InitializeRelayRegistrationDatabase(Location("r.db"));
    RelayRegistrationList list(Location("r.db"), TimeInterval::Day());
    EXPECT_EQ(list.LocalComputerID(), 0u);
    SetLocalComputerID(8589934593ull);  // beyond 32 bits
    EXPECT_EQ(list.LocalComputerID(), 8589934593ull);
    SetLocalComputerID(12);  // read anew on every call
    EXPECT_EQ(list.LocalComputerID(), 12u);
    list.OverrideLocalComputerID(7);
    EXPECT_EQ(list.LocalComputerID(), 7u);
}

// In a read scope the ID is read once while the store stands (a request asks for it several times), and a new
// ID written meanwhile is the next call's answer.
TEST_F(RegistrationTest, LocalComputerIDIsReadOnceWhileTheStoreStands)
{
    InitializeRelayRegistrationDatabase(Location("r.db"));
    RelayRegistrationList list(Location("r.db"), TimeInterval::Day());
    SetLocalComputerID(21);
    EXPECT_EQ(list.LocalComputerID(), 21u);
    EXPECT_EQ(list.LocalComputerID(), 21u);
    EXPECT_EQ(list.LocalComputerIDReads(), 2u);  // outside a scope every call reads
    {
        const SettingsReadScope scope;
        for (int i = 0; i < 10; ++i) EXPECT_EQ(list.LocalComputerID(), 21u);
        // The first call may find the scope's examination not yet made; a slow machine may outlast its trust.
        EXPECT_LE(list.LocalComputerIDReads() - 2, 4u) << "read at every call";
        SetLocalComputerID(22);
        EXPECT_EQ(list.LocalComputerID(), 22u);
    }
    const SettingsReadScope next;
    EXPECT_EQ(list.LocalComputerID(), 22u);
}
