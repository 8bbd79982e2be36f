#include "text/time/ConvertToTimeout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>

using UnixPlatform::ConvertToTimeout;

namespace
{
timespec At(int64_t s, long ns)
{
    timespec t{};
    t.tv_sec = time_t(s);
    t.tv_nsec = ns;
    return t;
}

int lastCheckedResult = -100;
void Record(int result) { lastCheckedResult = result; }
void ThrowOnError(int result)
{
    if (result != 0)
        throw std::runtime_error("clock");
}
}

TEST(TimeoutConversion, AddsIntervalWithNanosecondCarry)
{
    struct Case { int64_t interval; int64_t nowS; long nowNs; int64_t s; long ns; };
    const Case cases[] = {
        {1500000, 1000, 600000000, 1002, 100000000},
        {0, 1000, 600000000, 1000, 600000000},
        {-1, 1000, 600000000, 1000, 600000000},                 // negative counts as 0
        {INT64_MIN, 7, 5, 7, 5},
        {999999, 0, 1000, 1, 0},                                  // exactly 1e9 ns carries
        {400000, 5, 999999999, 6, 399999999},
        {3000000000LL * 1000000, 1000, 0, 3000001000LL, 0},       // beyond 2038: no saturation
    };
    for (const Case& c : cases)
    {
        const timespec d = ConvertToTimeout(TimeInterval(c.interval), At(c.nowS, c.nowNs));
        EXPECT_EQ(int64_t(d.tv_sec), c.s) << c.interval;
        EXPECT_EQ(d.tv_nsec, c.ns) << c.interval;
    }
}

TEST(TimeoutConversion, LargestIntervalIsFarAheadAndNeverWraps)
{
    const TimeInterval forever(INT64_MAX);
    const timespec d = ConvertToTimeout(forever, At(1000, 999999999));
    EXPECT_EQ(int64_t(d.tv_sec), 1000 + INT64_MAX / 1000000 + 1);
    EXPECT_LT(d.tv_nsec, 1000000000);

    const int64_t top = std::numeric_limits<time_t>::max();
    const timespec edge = ConvertToTimeout(forever, At(top - 10, 999999999));
    EXPECT_GT(int64_t(edge.tv_sec), top - 10);
    EXPECT_GE(edge.tv_nsec, 0);
    EXPECT_LT(edge.tv_nsec, 1000000000);
}

TEST(TimeoutConversion, ReadsTheMonotonicClockAndReportsTheCall)
{
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    lastCheckedResult = -100;
    const timespec d = ConvertToTimeout(2 * TimeInterval::Second(), &Record);
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_EQ(lastCheckedResult, 0);
    EXPECT_GE(int64_t(d.tv_sec), int64_t(before.tv_sec) + 2);
    EXPECT_LE(int64_t(d.tv_sec), int64_t(after.tv_sec) + 3);
    EXPECT_NO_THROW(ConvertToTimeout(TimeInterval::Zero(), &ThrowOnError));
}
