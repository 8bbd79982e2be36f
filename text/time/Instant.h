/*
 * Keeps a point in time as one signed 64-bit count, so that comparing and shifting instants is
 * plain integer work. Instants and intervals stay separate types: an instant plus or minus an
 * interval is an instant, and the difference of two instants is an interval.
 */
#pragma once
// A point in calendar time: signed microseconds since 1 January 1970 00:00:00 GMT.

#include "text/time/TimeInterval.h"

class TimeObject;

class Instant
{
public:
    // A default instant equals Jan_1_1970_GMT(); there is no separate unset state.
    constexpr Instant() : microseconds(0) {}
    constexpr explicit Instant(int64_t us) : microseconds(us) {}
    // The instant of a calendar time read in its zone (whole seconds).
    explicit Instant(const TimeObject& t);

    constexpr int64_t Microseconds() const { return microseconds; }

    static constexpr Instant Jan_1_1970_GMT() { return Instant(0); }
    // From 1904 to 1970 there are 66 years with 17 leap days: 24107 days of 86400 seconds, hence
    // 2082844800 seconds before zero.
    static constexpr Instant Jan_1_1904_GMT() { return Instant(-2082844800LL * 1000000); }

    // The current calendar time in whole seconds (the microsecond part is always 0).
    static Instant Now();

    // The sum is formed in uint64_t, where overflow wraps modulo 2^64; signed overflow would be
    // undefined.
    Instant& operator+=(TimeInterval t) { microseconds = TimeInterval::Wrap(uint64_t(microseconds) + uint64_t(t.Microseconds())); return *this; }
    Instant& operator-=(TimeInterval t) { microseconds = TimeInterval::Wrap(uint64_t(microseconds) - uint64_t(t.Microseconds())); return *this; }

private:
    int64_t microseconds;
};

constexpr Instant operator+(Instant i, TimeInterval t)
{
    return Instant(TimeInterval::Wrap(uint64_t(i.Microseconds()) + uint64_t(t.Microseconds())));
}
constexpr Instant operator+(TimeInterval t, Instant i) { return i + t; }
constexpr Instant operator-(Instant i, TimeInterval t)
{
    return Instant(TimeInterval::Wrap(uint64_t(i.Microseconds()) - uint64_t(t.Microseconds())));
}
constexpr TimeInterval operator-(Instant a, Instant b)
{
    // Positive when a is later: Jan_1_1970_GMT() - Jan_1_1904_GMT() is 2082844800000000
    // microseconds.
    return TimeInterval(TimeInterval::Wrap(uint64_t(a.Microseconds()) - uint64_t(b.Microseconds())));
}

constexpr bool operator==(Instant a, Instant b) { return a.Microseconds() == b.Microseconds(); }
constexpr bool operator!=(Instant a, Instant b) { return a.Microseconds() != b.Microseconds(); }
constexpr bool operator<(Instant a, Instant b) { return a.Microseconds() < b.Microseconds(); }
constexpr bool operator>(Instant a, Instant b) { return a.Microseconds() > b.Microseconds(); }
constexpr bool operator<=(Instant a, Instant b) { return a.Microseconds() <= b.Microseconds(); }
constexpr bool operator>=(Instant a, Instant b) { return a.Microseconds() >= b.Microseconds(); }
