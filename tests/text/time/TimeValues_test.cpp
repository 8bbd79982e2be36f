#include "text/time/Instant.h"
#include "text/time/Stopwatch.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeMark.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

// The process's own zone, so that nothing depends on the machine's.
static const bool zoneSet = (setenv("TZ", "UTC", 1), tzset(), true);

TEST(TimeValues, UnitsAndProducts)
{
    EXPECT_EQ(TimeInterval().Microseconds(), 0);
    EXPECT_EQ(TimeInterval::Zero().Microseconds(), 0);
    EXPECT_EQ(TimeInterval::Second().Microseconds(), 1000000);
    EXPECT_EQ(TimeInterval::Day().Microseconds(), 86400000000LL);
    EXPECT_EQ(TimeInterval::Year(), 365 * TimeInterval::Day());
    EXPECT_EQ((398 * TimeInterval::Day()).Microseconds(), 34387200000000LL);
    // A product beyond 64 bits wraps instead of trapping.
    EXPECT_EQ((2 * TimeInterval(INT64_MAX)).Microseconds(), -2);
    EXPECT_EQ((-1 * TimeInterval(INT64_MIN)).Microseconds(), INT64_MIN);
}

TEST(TimeValues, ArithmeticAndOrder)
{
    EXPECT_EQ(Instant::Jan_1_1904_GMT() - Instant::Jan_1_1970_GMT(), -2082844800LL * TimeInterval::Second());
    EXPECT_EQ(Instant().Microseconds(), 0);
    const Instant i(5000000);
    EXPECT_EQ((i + TimeInterval::Second()).Microseconds(), 6000000);
    EXPECT_EQ((i - 10 * TimeInterval::Second()).Microseconds(), -5000000);
    EXPECT_EQ(-(i - Instant(7000000)), 2 * TimeInterval::Second());
    EXPECT_TRUE(Instant(-1) < Instant(0));
    EXPECT_TRUE(TimeInterval(-5) < TimeInterval::Zero());
    TimeInterval t = TimeInterval::Second();
    t -= 3 * TimeInterval::Second();
    EXPECT_EQ(t.Microseconds(), -2000000);
    t += TimeInterval(INT64_MAX);
    EXPECT_EQ(t.Microseconds(), INT64_MAX - 2000000);
}

TEST(TimeValues, TimeMarkStartsAtZeroAndGrows)
{
    // This test's process takes its first reading here.
    EXPECT_EQ(TimeMark::Now().Microseconds(), 0);
    // Microseconds, not a finer unit: no more than the steady clock measures around the two readings, however
    // long the machine takes over them.
    const auto outerStart = std::chrono::steady_clock::now();
    const TimeMark a = TimeMark::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const TimeMark b = TimeMark::Now();
    const auto outer = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - outerStart);
    EXPECT_GE((b - a).Microseconds(), 5000);
    EXPECT_LE((b - a).Microseconds(), outer.count() + 1);
}

TEST(TimeValues, TimeMarksFromManyThreadsNeverPrecedeTheBase)
{
    std::vector<std::thread> threads;
    std::atomic<int> negative{0};
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&] {
            for (int n = 0; n < 1000; ++n)
                if (TimeMark::Now().Microseconds() < 0)
                    ++negative;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(negative.load(), 0);
}

TEST(TimeValues, StopwatchAccumulatesRuns)
{
    using std::chrono::milliseconds;
    Stopwatch w;
    EXPECT_FALSE(w.Running());
    EXPECT_EQ(w.ElapsedTime(), TimeInterval::Zero());

    w.Start();
    std::this_thread::sleep_for(milliseconds(20));
    w.Stop();
    const TimeInterval first = w.ElapsedTime();
    EXPECT_GE(first.Microseconds(), 20000);
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(w.ElapsedTime(), first) << "a stopped stopwatch does not run";

    w.Start();
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_GE(w.ElapsedTime().Microseconds(), first.Microseconds() + 10000);

    // Starting a running stopwatch drops the current run (at least 10 ms old): what it reads right after is
    // no more than the time measured around the restart, however slowly the machine runs.
    {
        const TimeMark before = TimeMark::Now();
        w.Start();
        const TimeInterval restarted = w.ElapsedTime();
        const TimeMark after = TimeMark::Now();
        EXPECT_LE(restarted, first + (after - before));
    }

    w.Reset();
    EXPECT_FALSE(w.Running());
    EXPECT_EQ(w.ElapsedTime(), TimeInterval::Zero());
    const TimeMark before = TimeMark::Now();
    w.Start();
    std::this_thread::sleep_for(milliseconds(20));
    w.Stop();
    const TimeMark after = TimeMark::Now();
    w.Stop(); // stopping twice adds nothing
    EXPECT_GE(w.ElapsedTime().Microseconds(), 20000);
    EXPECT_LE(w.ElapsedTime(), after - before) << "only the run since the reset counts";
}
