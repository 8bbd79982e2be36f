// The delay before a parent that could not be reached is asked again: short, growing while it stays away, and
// short again once it answers.

#include <gtest/gtest.h>

#include "download/ParentRetryDelay.h"

namespace {

Instant At(double seconds) { return Instant(1800000000LL * 1000000 + static_cast<int64_t>(seconds * 1e6)); }

}  // namespace

TEST(ParentRetryDelay, GrowsFromOneSecondToFifteenWhileThereIsNoAnswerAndStartsOverAfterAnAnswer)
{
    ParentRetryDelay delay;
    EXPECT_TRUE(delay.Due(At(0)));
    // Each failure at once when due: the waits between asks, in seconds.
    const double waits[] = {1, 2, 4, 8, 15, 15, 15};
    double now = 0;
    for (const double wait : waits) {
        delay.NoAnswer(At(now));
        EXPECT_FALSE(delay.Due(At(now + wait - 0.001))) << "after a wait of " << wait << " s";
        EXPECT_TRUE(delay.Due(At(now + wait))) << "after a wait of " << wait << " s";
        now += wait;
    }
    delay.Answered();
    EXPECT_TRUE(delay.Due(At(now)));
    delay.NoAnswer(At(now));
    EXPECT_FALSE(delay.Due(At(now + 0.5)));
    EXPECT_TRUE(delay.Due(At(now + 1)));
}

TEST(ParentRetryDelay, AnAskUnderWayHoldsTheNextForTheDelayWithoutGrowingIt)
{
    ParentRetryDelay delay;
    delay.NoAnswer(At(0));  // next wait 2 s
    delay.Asked(At(1));
    EXPECT_FALSE(delay.Due(At(2.9)));
    EXPECT_TRUE(delay.Due(At(3)));
    EXPECT_EQ(delay.Delay().Microseconds(), 2000000);
}

TEST(ParentRetryDelay, AClockSetBackCountsAsTheDelayPassed)
{
    ParentRetryDelay delay;
    delay.NoAnswer(At(100));
    EXPECT_FALSE(delay.Due(At(100.5)));
    EXPECT_TRUE(delay.Due(At(50)));
}
