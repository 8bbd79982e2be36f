#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"
#include "core/IPAddressText.h"
#include "registration/RelayRegistrationList.h"

using namespace registrationtest;

namespace {

const uint64_t local = 100;

// The tree below relay 100 (times in days before now; the expiration period is one day):
//   100 the relay's own client          1 direct client           2 direct proxy client  3 direct proxy client
//   10 child relay (also proxy-flagged) 11 client of 10           12 relay below 10      13 client of 12
//   20 registered under 21, unknown      30 <-> 31 a loop          40 non-relay, parent 0 41 client of 40
//   50 expired direct client             60 wake-on-LAN forwarders 61 (below 10)         62 other subnet
struct Node {
    uint64_t id, parent;
    bool relay, proxy;
    int daysOld;
    std::string adapter;  // empty: none
};

const Node tree[] = {
    {100, 0, true, false, 0, ""},
    {1, local, false, false, 0, ""},
    {2, local, false, true, 0, ""},
    {3, 0, false, true, 0, ""},
    {10, local, true, true, 0, ""},
    {11, 10, false, false, 0, ""},
    {12, 10, true, false, 0, ""},
    {13, 12, false, false, 0, ""},
    {20, 21, false, false, 0, ""},
    {30, 31, false, false, 0, ""},
    {31, 30, false, false, 0, ""},
    {40, 0, false, false, 0, ""},
    {41, 40, false, false, 0, ""},
    {50, local, false, false, 2, ""},
    {60, local, false, false, 0, "02-11-22-33-44-60_10.1.0.0/16_10.1.0.60_1"},
    {61, 10, false, false, 0, "02-11-22-33-44-61_10.1.0.0/16_10.1.0.61_1"},
    {62, local, false, false, 0, "02-11-22-33-44-62_10.1.2.0/24_10.1.2.62_1"},
    {63, local, false, false, 2, "02-11-22-33-44-63_10.1.0.0/16_10.1.0.63_1"},
};

class RegistrationTopology : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        InitializeRelayRegistrationDatabase(Location("registrationlist.db"));
        list.reset(new RelayRegistrationList(Location("registrationlist.db"), TimeInterval::Day(),
                                             [this] { return clock(); }));
        list->OverrideLocalComputerID(local);
        const Instant now = clock.now;
        for (const Node& node : tree) {
            clock.now = now - node.daysOld * TimeInterval::Day();
            std::string query = "Body=" + std::to_string(node.id) + "&ParentID=" + std::to_string(node.parent) +
                                "&IsRelay=" + (node.relay ? "1" : "0") + "&RequiresProxy=" + (node.proxy ? "1" : "0");
            if (!node.adapter.empty())
                query += "&AdapterInfo=" + node.adapter;
            RegisterMeRequest request = Request(query);
            list->Register(request, UTextToIPAddress(Ref("10.9.0." + std::to_string(node.id))), nullptr, nullptr,
                           nullptr, nullptr);
        }
        clock.now = now;
    }

    static std::string Text(const ClientRoute& r)
    {
        static const char* const kinds[] = {"none", "direct", "relay", "proxy"};
        return std::string(kinds[r.m_Kind]) + ":" + std::to_string(r.m_ID);
    }
    static std::string Text(const ClientRoutes& routes)
    {
        std::string text;
        for (const auto& r : routes.m_Routes)
            text += Text(r) + " ";
        text += "|";
        for (const uint64_t id : routes.m_DirectIDs)
            text += " " + std::to_string(id);
        return text;
    }

    ManualClock clock;
    std::unique_ptr<RelayRegistrationList> list;
};

}  // namespace

TEST_F(RegistrationTopology, FirstHops)
{
    const std::pair<uint64_t, std::string> hops[] = {
        {100, "direct:100"}, {1, "direct:1"},   {2, "proxy:0"},    {3, "proxy:0"},    {10, "relay:10"},
        {11, "relay:10"},    {12, "relay:10"},  {13, "relay:10"},  {20, "none:0"},    {30, "none:0"},
        {31, "none:0"},      {40, "direct:40"}, {41, "relay:40"},  {50, "direct:50"}, {61, "relay:10"},
        {999, "none:0"},
    };
    for (const auto& hop : hops) {
        SCOPED_TRACE(hop.first);
        EXPECT_EQ(Text(list->FirstHopTo(hop.first)), hop.second);
    }
    // The relay's own ID routes directly even without a registration.
    list->OverrideLocalComputerID(7777);
    EXPECT_EQ(Text(list->FirstHopTo(7777)), "direct:7777");
}

TEST_F(RegistrationTopology, DescendantsAndExpiry)
{
    EXPECT_TRUE(list->Exists(50));
    EXPECT_FALSE(list->IsDescendant(50));
    EXPECT_TRUE(list->IsDescendant(13));
    EXPECT_FALSE(list->Exists(999));
    EXPECT_FALSE(list->IsDescendant(999));
    EXPECT_TRUE(list->IsRelay(12));
    EXPECT_FALSE(list->IsRelay(11));
    EXPECT_FALSE(list->IsRelay(999));
    EXPECT_TRUE(list->IsDirectChildOf(11, 10));
    EXPECT_FALSE(list->IsDirectChildOf(13, 10));
    EXPECT_FALSE(list->IsDirectChildOf(999, 0));

    EXPECT_EQ(list->SelectDescendants({13, 50, 999, 1}), (std::set<uint64_t>{1, 13}));
    EXPECT_EQ(list->SelectNonDescendants({999, 50, 13, 999, 998}), (std::vector<uint64_t>{999, 999, 998}));
    const std::vector<uint64_t> all = list->AllDescendants();
    EXPECT_EQ(all.size(), std::size(tree) - 2);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(std::count(all.begin(), all.end(), 50), 0);
    EXPECT_EQ(list->AllRegistrations().size(), all.size());

    ClientRegistration expired;
    EXPECT_TRUE(list->TryRegistration(50, expired));
    EXPECT_EQ(expired.m_ComputerID, 50u);
    IPAddressUnified address(1, 2, 3, 4);
    WinVersion version(1, 2, 3, 4, 4);
    EXPECT_FALSE(list->TryIPAddress(50, address));
    EXPECT_FALSE(list->TryIPAddressAndRelayVersion(999, address, version));
    EXPECT_TRUE(address == IPAddressUnified(1, 2, 3, 4));  // untouched on false
    EXPECT_TRUE(list->TryIPAddressAndRelayVersion(13, address, version));
    EXPECT_EQ(Str(IPAddressToText(address)), "10.9.0.13");
}

TEST_F(RegistrationTopology, BroadcastWakeOnLANFastQuestionAndMailboxRoutes)
{
    // The own client and plain direct clients directly, one route per child relay, one proxy route for all
    // proxy clients; expired ones and computers below child relays are left out.
    EXPECT_EQ(Text(list->DirectChildren()), "relay:10 proxy:0 | 1 40 60 62 100");
    // Same subnet only, not contained ones; expired forwarders are skipped.
    EXPECT_EQ(Text(list->RouteWakeOnLAN(TextToIPSubnet(ConstData("10.1.0.0/16")))), "relay:10 | 60");
    EXPECT_EQ(Text(list->RouteWakeOnLAN(TextToIPSubnet(ConstData("10.9.0.0/16")))), "|");
    // One route per target, repeats kept.
    EXPECT_EQ(Text(list->RouteFastQuestion({ComputerID(13), ComputerID(1), ComputerID(999), ComputerID(11)})),
              "relay:10 relay:10 | 1");

    const std::vector<MailboxVersion> versions = {MailboxVersion(13, ManyVersion()), MailboxVersion(1, ManyVersion()),
                                                  MailboxVersion(999, ManyVersion()), MailboxVersion(2, ManyVersion()),
                                                  MailboxVersion(11, ManyVersion())};
    const MailboxRoutes routes = list->RouteMailboxes(versions);
    ASSERT_EQ(routes.m_Direct.size(), 1u);
    EXPECT_EQ(routes.m_Direct[0].m_ComputerID, 1u);
    std::vector<std::string> grouped;
    for (const auto& entry : routes.m_Routes) {
        std::string text = Text(entry.first) + ":";
        for (const auto& v : entry.second)
            text += " " + std::to_string(v.m_ComputerID);
        grouped.push_back(text);
    }
    EXPECT_EQ(grouped, (std::vector<std::string>{"relay:10: 13 11", "proxy:0: 2"}));
}
