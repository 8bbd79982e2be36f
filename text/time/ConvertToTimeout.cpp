/*
 * Turns a wait relative to now into an absolute timespec: one overload reads the clock and hands
 * the reading to the other, which does only arithmetic.
 */
#include "text/time/ConvertToTimeout.h"

#include <cstdint>
#include <limits>

namespace UnixPlatform
{
timespec ConvertToTimeout(TimeInterval interval, TimeoutClockCheck check)
{
    timespec now{};
    const int result = clock_gettime(TimeoutClock, &now);
    if (check)
        check(result);
    return ConvertToTimeout(interval, now);
}

timespec ConvertToTimeout(TimeInterval interval, const timespec& now)
{
    const int64_t us = interval.Microseconds() < 0 ? 0 : interval.Microseconds();
    const int64_t wholeSeconds = us / 1000000;
    // Keep one second of room for the nanosecond carry below; only an absurd clock reading can get here.
    const int64_t limit = std::numeric_limits<time_t>::max() - 1;
    int64_t seconds = int64_t(now.tv_sec) > limit - wholeSeconds ? limit : int64_t(now.tv_sec) + wholeSeconds;
    // For a normalised reading the sum stays below 2000000000, so at most one second carries: 10 s
    // 900000000 ns plus 2300000 us gives 12 s 1200000000 ns, then 13 s 200000000 ns.
    int64_t nanoseconds = int64_t(now.tv_nsec) + (us % 1000000) * 1000;
    if (nanoseconds >= 1000000000)
    {
        seconds += nanoseconds / 1000000000;
        nanoseconds %= 1000000000;
    }
    timespec deadline{};
    deadline.tv_sec = time_t(seconds);
    deadline.tv_nsec = long(nanoseconds);
    return deadline;
}
}
