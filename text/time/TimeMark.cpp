#include "text/time/TimeMark.h"

#include <time.h>

namespace
{
int64_t ReadMonotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}

TimeMark TimeMark::Now()
{
    const int64_t now = ReadMonotonicMicroseconds();
    // Thread-safe one-time initialisation: the first reader's value becomes the base.
    static const int64_t base = now;
    // A reading taken on another thread just before the base was fixed counts as the base itself.
    return TimeMark(now > base ? now - base : 0);
}
