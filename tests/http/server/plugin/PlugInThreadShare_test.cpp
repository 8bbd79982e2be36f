// The admission rule of a plug-in's threads, counted without a server: an address alone on the road uses what
// nobody else asks for (all but the reserve), gives way once another address waits, and is free again when the
// other is served or the wait is old; a child relay's address is held to no share; a share refusal writes one
// line for the address's streak.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/ChildRelayAddresses.h"
#include "http/server/plugin/PlugInThreadShare.h"

using namespace plugintest;

namespace {

IPAddressUnified Loopback(uint8_t host) { return IPAddressUnified(127, 0, 0, host); }

TimeMark At(int64_t seconds) { return TimeMark(1000000LL * 1000 + seconds * 1000000LL); }

class FixedChildRelays : public ChildRelayAddresses {
public:
    bool IsChildRelay(const IPAddressUnified& address) override
    {
        ++asked;
        return relays.count(HTTPText::AddressText(address)) != 0;
    }
    std::set<std::string> relays;
    int asked = 0;
};

class ThreadShare : public ::testing::Test {
protected:
    // Admits requests of the address until one is refused or count are in; how many were.
    uint32_t Admit(uint8_t host, uint32_t count, TimeMark now = At(0))
    {
        uint32_t admitted = 0;
        while (admitted < count && share.TryAdmit(Loopback(host), terms, U8("road"), now)) ++admitted;
        return admitted;
    }
    void Release(uint8_t host, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) share.Release(Loopback(host));
    }

    LoggingOn logging;
    LoggerScope logs;
    PlugInThreadShare share;
    PlugInThreadShare::Terms terms{250, PlugInThreadShare::ThreadsPerAddress(250, 25), nullptr};
};

TEST(ThreadsPerAddress, AShareOfTheLimitRoundedUpNeverBelowTheFloorAndOffAtZeroOrAHundred)
{
    const struct {
        uint32_t limit, percent, expected;
    } cases[] = {
        {250, 25, 63}, {250, 10, 25}, {40, 25, 10}, {20, 25, 8}, {3, 25, 8},
        {250, 0, 250}, {250, 100, 250}, {250, 150, 250}, {1, 50, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlugInThreadShare::ThreadsPerAddress(c.limit, c.percent), c.expected)
            << c.limit << " at " << c.percent << "%";
    const struct {
        uint32_t limit, expected;
    } reserves[] = {{250, 50}, {40, 8}, {8, 2}, {1, 1}, {0, 0}};
    for (const auto& r : reserves) EXPECT_EQ(PlugInThreadShare::ReserveThreads(r.limit), r.expected) << r.limit;
}

// The clients behind one address on an idle road: 200 of 250 (all but the reserve of 50), where a share that
// bound always stopped them at 63. The 201st is refused with one line naming the address, what it holds and its
// share, and so is every further one (still one line).
TEST_F(ThreadShare, AnAddressAloneTakesAllButTheReserve)
{
    EXPECT_EQ(Admit(2, 250), 200u);
    EXPECT_EQ(share.Running(Loopback(2)), 200u);
    EXPECT_EQ(share.AdmissionsPastShare(), 200u - 63u);
    EXPECT_EQ(Admit(2, 5), 0u);
    EXPECT_EQ(share.ShareRefusals(), 2u);
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The client 127.0.0.2 holds 200 of the 250 HTTP threads of "
                                "the internal 'road' service, past its share of 63 with 50 free and 50 kept for "
                                "other clients. "),
              1u);
    EXPECT_EQ(share.LimitRefusals(), 0u);
    // Other addresses find the reserve.
    EXPECT_EQ(Admit(3, 30), 30u);
    EXPECT_EQ(Admit(4, 20), 20u);
    EXPECT_EQ(share.Running(), 250u);
}

// Another address comes and is refused at the limit: from then on the big address gets no thread past its share
// while the other waits, however many free up; within its share it is served as before. Once the other is
// admitted (or its wait is older than the window) the big address may grow again.
TEST_F(ThreadShare, TheBigAddressGivesWayOnceAnotherWaits)
{
    ASSERT_EQ(Admit(2, 200), 200u);
    ASSERT_EQ(Admit(3, 50), 50u);
    EXPECT_FALSE(share.TryAdmit(Loopback(4), terms, U8("road"), At(1)));
    EXPECT_EQ(share.LimitRefusals(), 1u);

    Release(2, 100);
    EXPECT_EQ(Admit(2, 10, At(2)), 0u) << "past its share while 127.0.0.4 waits";
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The client 127.0.0.2 holds 100 of the 250 HTTP threads of "
                                "the internal 'road' service, past its share of 63 while another client waits. "),
              1u);
    // 127.0.0.3, within its share, is served up to it, then gives way too.
    EXPECT_EQ(Admit(3, 20, At(2)), 13u);
    EXPECT_TRUE(share.TryAdmit(Loopback(4), terms, U8("road"), At(3)));
    // 127.0.0.4 served: the road is uncontended again, as far as the reserve.
    EXPECT_EQ(share.Running(), 164u);
    EXPECT_EQ(Admit(2, 100, At(3)), 36u);

    // A wait ends with the window too.
    Release(2, 136);
    Release(3, 63);
    Release(4, 1);
    ASSERT_EQ(Admit(2, 200, At(10)), 200u);
    ASSERT_EQ(Admit(3, 50, At(10)), 50u);
    EXPECT_FALSE(share.TryAdmit(Loopback(5), terms, U8("road"), At(10)));
    Release(2, 60);
    EXPECT_EQ(Admit(2, 10, At(19)), 0u);
    const int64_t window = PlugInThreadShare::cWaitingWindowMicroseconds / 1000000;
    EXPECT_EQ(Admit(2, 10, At(10 + window)), 10u);
}

// Within its share an address is served whenever a thread is free, whoever waits.
TEST_F(ThreadShare, WithinItsShareAnAddressIsServedWhileOthersWait)
{
    ASSERT_EQ(Admit(2, 200), 200u);
    ASSERT_EQ(Admit(3, 50), 50u);
    EXPECT_FALSE(share.TryAdmit(Loopback(4), terms, U8("road"), At(1)));
    Release(2, 10);
    EXPECT_EQ(Admit(5, 10, At(2)), 10u);
    EXPECT_EQ(share.Running(), 250u);
}

// A child relay's address takes every thread while nobody waits, and while another waits all but the reserve;
// the list of relays is asked only of an address at its share.
TEST_F(ThreadShare, AChildRelayIsHeldToNoOneClientsShare)
{
    FixedChildRelays relays;
    relays.relays.insert("127.0.0.9");
    terms.childRelays = &relays;
    EXPECT_EQ(Admit(2, 63), 63u);
    EXPECT_EQ(relays.asked, 0);
    Release(2, 63);

    EXPECT_EQ(Admit(9, 250), 250u);
    EXPECT_EQ(relays.asked, 250 - 63);
    EXPECT_FALSE(share.TryAdmit(Loopback(2), terms, U8("road"), At(1)));
    Release(9, 60);
    // .2 waits: the relay leaves the last 50 free.
    EXPECT_EQ(Admit(9, 60, At(2)), 10u);
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The child relay 127.0.0.9 holds 200 of the 250 HTTP threads "
                                "of the internal 'road' service; the last 50 are kept for other clients while one "
                                "waits. "),
              1u);
    EXPECT_EQ(Admit(2, 50, At(3)), 50u);
}

// A share refusal writes one line for the address's streak: a new one only after it held none.
TEST_F(ThreadShare, OneLineForAStreak)
{
    ASSERT_EQ(Admit(2, 200), 200u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Admit(2, 1), 0u);
    EXPECT_EQ(share.ShareRefusals(), 20u);
    Release(2, 1);
    EXPECT_EQ(Admit(2, 2), 1u);
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The client 127.0.0.2 holds 200 of the 250 HTTP threads of "
                                "the internal 'road' service, past its share of 63 with 50 free and 50 kept for "
                                "other clients. "),
              1u);
    Release(2, 200);
    ASSERT_EQ(Admit(2, 201), 200u);
    EXPECT_EQ(logs.logger.Count("C: Server could be busy. The client 127.0.0.2 holds 200 of the 250 HTTP threads of "
                                "the internal 'road' service, past its share of 63 with 50 free and 50 kept for "
                                "other clients. "),
              2u);
}

}  // namespace
