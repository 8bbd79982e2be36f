/*
 * Checks when RetryTimer allows the next attempt, with the clock and the random draw both replaced
 * by globals so that results can be worked out exactly. The fixture installs FixedRandom before
 * each test and passes null afterwards; a test picks its draw through g_random and its clock
 * through g_now. Ranges are checked with a low, a middle and the highest draw, exact values with
 * the middle one, which halves every skew.
 */
#include "platform/RetryTimer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

constexpr TimeInterval Seconds(int64_t s) { return TimeInterval(s * 1000000); }
constexpr Instant At(int64_t s) { return Instant(s * 1000000); }

// Not reset between tests, so those that call ValidateNextTry set it first.
Instant g_now = At(0);
Instant FakeNow() { return g_now; }

uint32_t g_random = 0;
uint32_t FixedRandom() { return g_random; }
uint32_t FailingRandom() { throw std::runtime_error("no entropy"); }

class RetryTimerTest : public ::testing::Test {
protected:
    void SetUp() override { SetRetryTimerRandomSource(&FixedRandom); }
    void TearDown() override { SetRetryTimerRandomSource(nullptr); }

    // minimum 60 s, maximum 3,600 s, success 600 s, starting in success mode at 1,000 s.
    RetryTimer MakeTimer() { return RetryTimer(Seconds(60), Seconds(3600), Seconds(600), At(1000), At(1000), &FakeNow); }
};

}  // namespace

TEST_F(RetryTimerTest, SkewStaysBelowItsBound) {
    g_random = 0;
    EXPECT_EQ(RetryTimer::Skew(Seconds(10)), TimeInterval(0));
    g_random = 0xFFFFFFFFu;
    EXPECT_LT(RetryTimer::Skew(Seconds(10)), Seconds(10));
    EXPECT_GT(RetryTimer::Skew(Seconds(10)), Seconds(9));
    // The draw acts as a fraction of 2^32: 0x80000000 is one half, so 10 s become 5 s.
    g_random = 0x80000000u;
    EXPECT_EQ(RetryTimer::Skew(Seconds(10)), Seconds(5));
    EXPECT_EQ(RetryTimer::Skew(TimeInterval(0)), TimeInterval(0));
    // Without a generator, and with one that throws, rand_r keeps the result in range.
    for (RetryTimer::RandomSource source : {static_cast<RetryTimer::RandomSource>(nullptr), &FailingRandom}) {
        SetRetryTimerRandomSource(source);
        // These draws are not fixed, so only the range can be checked, over many rounds.
        for (int i = 0; i < 200; ++i) {
            const TimeInterval s = RetryTimer::Skew(Seconds(10));
            ASSERT_GE(s, TimeInterval(0));
            ASSERT_LT(s, Seconds(10));
        }
    }
}

TEST_F(RetryTimerTest, WindowsAfterSuccessAndFailures) {
    for (uint32_t r : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        g_random = r;
        RetryTimer timer = MakeTimer();
        const Instant t = At(5000);
        timer.MarkSuccess(t);
        // After a success the skew is taken off the 600 s and stays below 37.5 s, hence more than
        // 562.5 s. A draw of 0 takes nothing off, which is why the upper bound is inclusive.
        EXPECT_GT(timer.NextTry(), t + TimeInterval(562500000));
        EXPECT_LE(timer.NextTry(), t + Seconds(600));

        const Instant first = t + Seconds(1);  // first failure after a success
        timer.MarkFailure(first);
        // The first failure waits the 60 s minimum plus a skew below 30 s, however long ago the
        // last attempt was.
        EXPECT_GE(timer.NextTry(), first + Seconds(60));
        EXPECT_LT(timer.NextTry(), first + Seconds(90));

        const Instant second = first + Seconds(80);  // 1.25 to 1.75 times the 80 s since the last failure
        timer.MarkFailure(second);
        EXPECT_GE(timer.NextTry(), second + Seconds(100));
        EXPECT_LT(timer.NextTry(), second + Seconds(140));

        const Instant third = second + Seconds(100000);  // long apart: capped at the maximum
        timer.MarkFailure(third);
        // Even the lowest factor gives 125,000 s here, so the cap applies for each draw.
        EXPECT_EQ(timer.NextTry(), third + Seconds(3600));
        EXPECT_EQ(timer.LastAttempt(), third);
    }
}

TEST_F(RetryTimerTest, ExactArithmeticWithAFixedDraw) {
    g_random = 0x80000000u;  // every skew is half its range
    RetryTimer timer = MakeTimer();
    // Half of 37.5 s is 18.75 s, so the next try is at 1,581.25 s.
    EXPECT_EQ(timer.NextTry(), At(1000) + Seconds(600) - TimeInterval(18750000));
    timer.MarkFailure(At(2000));
    EXPECT_EQ(timer.NextTry(), At(2000) + Seconds(75));
    timer.MarkFailure(At(2080));
    // The failures are 80 s apart and the middle draw gives the factor 1.5: 80 * 1.5 = 120.
    EXPECT_EQ(timer.NextTry(), At(2080) + Seconds(120));
    timer.MarkFailure(At(2081));  // 1 s later: the minimum wins
    EXPECT_EQ(timer.NextTry(), At(2081) + Seconds(60));
}

TEST_F(RetryTimerTest, FirstFailureNeverExceedsANarrowMaximum) {
    for (uint32_t r : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        g_random = r;
        // With only 10 s between minimum and maximum, the skew range shrinks from 30 s to 10 s.
        // Merely capping the usual 75 s of the middle draw at 70 s would give At(80), which the
        // strict bound below rejects.
        RetryTimer timer(Seconds(60), Seconds(70), Seconds(600), At(0), At(0), &FakeNow);
        timer.MarkFailure(At(10));
        EXPECT_GE(timer.NextTry(), At(70));
        EXPECT_LT(timer.NextTry(), At(80));
    }
}

TEST_F(RetryTimerTest, LateMarksAreIgnored) {
    g_random = 0;
    RetryTimer timer = MakeTimer();
    timer.MarkFailure(At(2000));
    const Instant next = timer.NextTry();
    // Older than the attempt at 2,000 s, so it changes nothing.
    timer.MarkFailure(At(1500));
    EXPECT_EQ(timer.NextTry(), next);
    EXPECT_EQ(timer.LastAttempt(), At(2000));
    timer.MarkSuccess(At(1800));  // advances the last success only
    EXPECT_EQ(timer.LastSuccess(), At(1800));
    EXPECT_EQ(timer.NextTry(), next);
    EXPECT_EQ(timer.LastAttempt(), At(2000));
}

TEST_F(RetryTimerTest, BumpOnlyMovesAPastNextTry) {
    g_random = 0x80000000u;
    RetryTimer timer = MakeTimer();
    const Instant next = timer.NextTry();
    timer.BumpNextTryToFuture(next - Seconds(1));
    EXPECT_EQ(timer.NextTry(), next);
    // 9,000 s is past the next try at 1,581.25 s, so the try moves to that time plus a skew within
    // the 60 s minimum, here 30 s.
    timer.BumpNextTryToFuture(At(9000));
    EXPECT_EQ(timer.NextTry(), At(9000) + Seconds(30));
}

TEST_F(RetryTimerTest, ValidateAfterTheClockWasSetBack) {
    g_random = 0x80000000u;
    RetryTimer timer = MakeTimer();
    timer.MarkFailure(At(5000));
    g_now = At(100);  // before the last attempt
    timer.ValidateNextTry();
    // The attempt at 5,000 s and the success at 1,000 s both lie ahead of a clock at 100 s, so
    // both are forgotten.
    EXPECT_EQ(timer.LastAttempt(), RetryTimer::Never());
    EXPECT_EQ(timer.LastSuccess(), RetryTimer::Never());
    EXPECT_EQ(timer.NextTry(), At(100) + Seconds(30));  // re-timed, then bumped within the minimum
}

TEST_F(RetryTimerTest, ValidateKeepsAPlausibleNextTry) {
    g_random = 0x80000000u;
    RetryTimer timer = MakeTimer();
    timer.MarkFailure(At(5000));
    const Instant next = timer.NextTry();
    g_now = At(5001);
    // The next try is at 5,075 s, 74 s ahead of the clock and well within the limits.
    timer.ValidateNextTry();
    EXPECT_EQ(timer.NextTry(), next);
    EXPECT_EQ(timer.LastAttempt(), At(5000));
}

TEST_F(RetryTimerTest, SetRetryTimesPullsInAnOutOfRangeNextTry) {
    g_random = 0;
    RetryTimer timer = MakeTimer();
    timer.MarkFailure(At(5000));
    timer.MarkFailure(At(8000));  // next try 3,750 s after
    EXPECT_EQ(timer.NextTry(), At(8000) + Seconds(3600));
    // 3,600 s after the last attempt exceeds the new maximum of 100 s, so the wait is timed afresh
    // and, with a draw of 0, becomes the new minimum.
    timer.SetRetryTimes(Seconds(10), Seconds(100), Seconds(60));
    EXPECT_EQ(timer.NextTry(), At(8000) + Seconds(10));
    timer.MarkSuccess(At(9000));
    EXPECT_EQ(timer.NextTry(), At(9000) + Seconds(60));
    // After a success the success interval is the limit: the pending 60 s exceed 30 s and are cut
    // down.
    timer.SetRetryTimes(Seconds(10), Seconds(100), Seconds(30));
    EXPECT_EQ(timer.NextTry(), At(9000) + Seconds(30));
}
