#pragma once
// Spans of time: a signed 64-bit count of microseconds. Settings in seconds, minutes or hours, lifetimes,
// retry delays and time-outs all share this one unit. Arithmetic wraps like 64-bit integers (no checks).

#include <cstdint>

class TimeInterval
{
public:
    constexpr TimeInterval() : microseconds(0) {}
    constexpr explicit TimeInterval(int64_t us) : microseconds(us) {}

    constexpr int64_t Microseconds() const { return microseconds; }

    static constexpr TimeInterval Zero() { return TimeInterval(0); }
    static constexpr TimeInterval Second() { return TimeInterval(1000000); }
    static constexpr TimeInterval Day() { return TimeInterval(86400LL * 1000000); }
    // 365 days: leap days are not counted.
    static constexpr TimeInterval Year() { return TimeInterval(365LL * 86400 * 1000000); }

    TimeInterval& operator+=(TimeInterval t) { microseconds = Wrap(uint64_t(microseconds) + uint64_t(t.microseconds)); return *this; }
    TimeInterval& operator-=(TimeInterval t) { microseconds = Wrap(uint64_t(microseconds) - uint64_t(t.microseconds)); return *this; }

    // Two's-complement wrap-around without signed overflow.
    static constexpr int64_t Wrap(uint64_t u)
    {
        return u <= uint64_t(INT64_MAX) ? int64_t(u) : -int64_t(~u) - 1;
    }

private:
    int64_t microseconds;
};

constexpr TimeInterval operator+(TimeInterval a, TimeInterval b)
{
    return TimeInterval(TimeInterval::Wrap(uint64_t(a.Microseconds()) + uint64_t(b.Microseconds())));
}
constexpr TimeInterval operator-(TimeInterval a, TimeInterval b)
{
    return TimeInterval(TimeInterval::Wrap(uint64_t(a.Microseconds()) - uint64_t(b.Microseconds())));
}
constexpr TimeInterval operator-(TimeInterval a) { return TimeInterval(TimeInterval::Wrap(0 - uint64_t(a.Microseconds()))); }

// n x t in 64 bits; a product beyond the range wraps around.
constexpr TimeInterval operator*(long long n, const TimeInterval& t)
{
    return TimeInterval(TimeInterval::Wrap(uint64_t(n) * uint64_t(t.Microseconds())));
}

constexpr bool operator==(TimeInterval a, TimeInterval b) { return a.Microseconds() == b.Microseconds(); }
constexpr bool operator!=(TimeInterval a, TimeInterval b) { return a.Microseconds() != b.Microseconds(); }
constexpr bool operator<(TimeInterval a, TimeInterval b) { return a.Microseconds() < b.Microseconds(); }
constexpr bool operator>(TimeInterval a, TimeInterval b) { return a.Microseconds() > b.Microseconds(); }
constexpr bool operator<=(TimeInterval a, TimeInterval b) { return a.Microseconds() <= b.Microseconds(); }
constexpr bool operator>=(TimeInterval a, TimeInterval b) { return a.Microseconds() >= b.Microseconds(); }
