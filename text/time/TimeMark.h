#pragma once
// Elapsed-time stamps: microseconds since the first reading in the process. Read from CLOCK_MONOTONIC, so
// a change of the system clock does not move idle times, throttles or stopwatches.

#include "text/time/TimeInterval.h"

class TimeMark
{
public:
    constexpr TimeMark() : microseconds(0) {}
    constexpr explicit TimeMark(int64_t us) : microseconds(us) {}

    constexpr int64_t Microseconds() const { return microseconds; }

    // The first call in the process returns 0; the base is taken exactly once, also under races.
    static TimeMark Now();

private:
    int64_t microseconds;
};

constexpr TimeInterval operator-(TimeMark a, TimeMark b)
{
    return TimeInterval(TimeInterval::Wrap(uint64_t(a.Microseconds()) - uint64_t(b.Microseconds())));
}
constexpr TimeMark operator+(TimeMark m, TimeInterval t)
{
    return TimeMark(TimeInterval::Wrap(uint64_t(m.Microseconds()) + uint64_t(t.Microseconds())));
}
constexpr bool operator==(TimeMark a, TimeMark b) { return a.Microseconds() == b.Microseconds(); }
constexpr bool operator!=(TimeMark a, TimeMark b) { return a.Microseconds() != b.Microseconds(); }
constexpr bool operator<(TimeMark a, TimeMark b) { return a.Microseconds() < b.Microseconds(); }
constexpr bool operator<=(TimeMark a, TimeMark b) { return a.Microseconds() <= b.Microseconds(); }
constexpr bool operator>(TimeMark a, TimeMark b) { return a.Microseconds() > b.Microseconds(); }
constexpr bool operator>=(TimeMark a, TimeMark b) { return a.Microseconds() >= b.Microseconds(); }
