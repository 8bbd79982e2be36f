// The time-debt throttle on injected times, with the relay's settings.

#include <gtest/gtest.h>

#include "downloadplugins/TimeDebtDataThrottle.h"

namespace {

// Charges a fixed debt per burst.
class FixedPolicy : public TimeDebtPolicy {
public:
    // Returns the same debt whatever the time and sizes, so each expected wait can be worked out
    // by hand. Tests that record bursts set debt first.
    TimeDebt DebtIncurred(TimeMark, uint32_t, uint32_t) override { return debt; }
    void StartDebt(TimeMark) override { ++starts; }
    void EndDebt() override { ++ends; }
    TimeDebt debt;
    int starts = 0;
    int ends = 0;
};

TimeDebtDataThrottle RelayThrottle()
{
    // Times are in microseconds. The tests rest on these ranges: bursts run from 2048 to 1048576
    // bytes, a partial write is followed by a wait of at least 50000, and the direct debt stops at
    // 10000000.
    return TimeDebtDataThrottle(10.0, TimeInterval(15000000), Range<unsigned>{2048, 1048576},
                                Range<TimeInterval>{TimeInterval(50000), TimeInterval(10000000)});
}

class ThrottleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The policy has to be in place before StartThrottle, since starting is what calls its
        // StartDebt; the first test counts that call.
        throttle.SetPolicy(&policy);
        throttle.StartThrottle(start);
    }
    TimeMark At(int64_t us) const { return start + TimeInterval(us); }

    TimeMark start{1000000000};
    FixedPolicy policy;
    // Declared after policy and so destroyed before it, which keeps the pointer handed over in
    // SetUp valid for as long as the throttle lives.
    TimeDebtDataThrottle throttle = RelayThrottle();
};

TEST_F(ThrottleTest, StartsAtOnceWithTheSmallestBurst)
{
    EXPECT_EQ(throttle.TimeForBurst().Microseconds(), start.Microseconds());
    EXPECT_EQ(throttle.SizeOfBurst(), 2048u);
    EXPECT_EQ(throttle.DecayingCeiling().Microseconds(), 19476383);
    EXPECT_EQ(policy.starts, 1);
    throttle.StopThrottle();
    EXPECT_EQ(policy.ends, 1);
}

TEST_F(ThrottleTest, DebtIsClampedAndADecayingPartAloneCostsNothing)
{
    throttle.AddDebt({TimeInterval(0), TimeInterval(100000000)});
    EXPECT_EQ(throttle.Debt().decaying.Microseconds(), 19476383);
    EXPECT_EQ(throttle.DebtPayment().Microseconds(), 0);
    throttle.AddDebt({TimeInterval(30000000), TimeInterval()});
    EXPECT_EQ(throttle.Debt().direct.Microseconds(), 10000000);
    // A full decaying part stretches the direct wait, but never beyond tenfold.
    const int64_t pay = throttle.DebtPayment().Microseconds();
    EXPECT_GT(pay, 10000000);
    EXPECT_LE(pay, 100000000);
    // Without dynamic the decaying part, still full here, no longer stretches the wait, so the
    // payment is just the direct 10 s.
    throttle.SetDynamic(false);
    EXPECT_EQ(throttle.DebtPayment().Microseconds(), 10000000);
    // An overpaid direct part eats into the decaying part.
    throttle.AddDebt({TimeInterval(-10000000 - 476383), TimeInterval()});
    EXPECT_EQ(throttle.Debt().direct.Microseconds(), 0);
    EXPECT_EQ(throttle.Debt().decaying.Microseconds(), 19000000);
}

TEST_F(ThrottleTest, FullBurstsAreSpacedByTheirDebtAndAPartialRestWaitsTheMinimum)
{
    throttle.SetDynamic(false);
    policy.debt = {TimeInterval(100000), TimeInterval()};
    throttle.RecordBurst(At(0), 2048, 2048);
    EXPECT_EQ(throttle.TimeForBurst().Microseconds(), At(100000).Microseconds());
    throttle.RecordBurst(At(100000), 2048, 2048);
    EXPECT_EQ(throttle.TimeForBurst().Microseconds(), At(200000).Microseconds());

    policy.debt = {TimeInterval(1000), TimeInterval()};
    // 1000 of 2048 bytes are taken, so the next burst is only the 1048 left over. The debt of 1000
    // µs is below the minimum wait, which gives 200000 + 50000 = 250000.
    throttle.RecordBurst(At(200000), 1000, 2048);
    EXPECT_EQ(throttle.SizeOfBurst(), 1048u);
    EXPECT_EQ(throttle.TimeForBurst().Microseconds(), At(250000).Microseconds());
}

TEST_F(ThrottleTest, MinimumBandwidthBoundsTheWaitOfAFullBurst)
{
    throttle.SetDynamic(false);
    throttle.SetMinimumBandwidth(Bandwidth::BytesPerSecond(1000000));  // 2048 bytes in 2048 µs
    policy.debt = {TimeInterval(5000000), TimeInterval()};
    throttle.RecordBurst(At(0), 2048, 2048);
    EXPECT_EQ(throttle.TimeForBurst().Microseconds(), At(2048).Microseconds());
}

TEST_F(ThrottleTest, BurstSizeDoublesAfterTwentyFastBurstsAndHalvesAfterTwentyShortWrites)
{
    policy.debt = {TimeInterval(1000), TimeInterval()};
    int64_t t = 0;
    for (int i = 0; i < 19; ++i) throttle.RecordBurst(At(t += 1000), 2048, 2048);
    EXPECT_EQ(throttle.SizeOfBurst(), 2048u);
    throttle.RecordBurst(At(t += 1000), 2048, 2048);
    EXPECT_EQ(throttle.SizeOfBurst(), 4096u);
    for (int i = 0; i < 20; ++i) throttle.RecordBurst(At(t += 1000), 4096, 4096);
    EXPECT_EQ(throttle.BurstSize(), 8192u);

    // The socket keeps taking 5000 of 8192: halved, and the maximum capped there.
    for (int i = 0; i < 38; ++i) {
        // Read before recording, because RecordBurst changes it: 8192 is offered and 5000 taken,
        // then the remaining 3192 is offered and taken whole. So 38 rounds hold 19 short writes.
        const uint32_t offered = throttle.SizeOfBurst();
        throttle.RecordBurst(At(t += 100000), offered < 5000 ? offered : 5000, offered);
    }
    EXPECT_EQ(throttle.BurstSize(), 8192u);  // nineteen short writes, each followed by the rest
    throttle.RecordBurst(At(t += 100000), 5000, throttle.SizeOfBurst());
    EXPECT_EQ(throttle.BurstSize(), 4096u);
    EXPECT_EQ(throttle.MaximumBurstSize(), 4096u);
    // Forty full bursts would be enough for two doublings, so a size still at 4096 shows that the
    // cap holds.
    for (int i = 0; i < 40; ++i) throttle.RecordBurst(At(t += 1000), throttle.SizeOfBurst(), throttle.SizeOfBurst());
    EXPECT_EQ(throttle.BurstSize(), 4096u);
}

TEST(ThrottleBounds, BurstSizeStaysWithinItsRange)
{
    TimeDebtDataThrottle throttle = RelayThrottle();
    throttle.StartThrottle(TimeMark(0));
    throttle.DecreaseBurstSize();
    EXPECT_EQ(throttle.BurstSize(), 2048u);
    // 2048 doubled nine times is 1048576, so the last three calls meet the upper limit and must
    // leave the size there.
    for (int i = 0; i < 12; ++i) throttle.IncreaseBurstSize();
    EXPECT_EQ(throttle.BurstSize(), 1048576u);
}

}  // namespace
