#include "text/time/TimeObject.h"

#include <ctime>

namespace
{
constexpr DateRecord epochDate(1, January, 1970);
// The absolute day number of 1 January 1970.
constexpr uint32_t epochDay = 719528;  // tested against DateRecord::AbsoluteDay
}

TimeObject::TimeObject() : date(epochDate), time(), zone() {}

TimeObject::TimeObject(Instant i, TimeZone z) : TimeObject()
{
    *this += i.Microseconds() / 1000000;
    SetTimeZone(z);
}

void TimeObject::SetTimeZone(TimeZone z)
{
    *this += (long long)(z.seconds) - (long long)(zone.seconds);
    zone = z;
}

TimeObject& TimeObject::operator+=(long long s)
{
    long long d = s / 86400;
    long long r = s % 86400;
    if (r < 0)
    {
        d -= 1;
        r += 86400;
    }
    // Dates outside the calendar's range are not representable; the day count is taken as 32 bits.
    date += int32_t(d);
    if (time.SecondOfDay() + uint32_t(r) < 86400)
        time += uint32_t(r);
    else
    {
        date += uint32_t(1);
        time -= uint32_t(86400 - r);
    }
    return *this;
}

TimeObject TimeObject::operator+(long long seconds) const
{
    TimeObject t(*this);
    t += seconds;
    return t;
}

TimeObject TimeObject::operator-(long long seconds) const
{
    TimeObject t(*this);
    t += -seconds;
    return t;
}

long long TimeObject::operator-(const TimeObject& b) const
{
    TimeObject other(b);
    other.SetTimeZone(zone);
    return (long long)(date - other.date) * 86400 + (time - other.time);
}

bool TimeObject::operator==(const TimeObject& b) const
{
    TimeObject other(b);
    other.SetTimeZone(zone);
    return date == other.date && time == other.time;
}

bool TimeObject::operator<(const TimeObject& b) const
{
    TimeObject other(b);
    other.SetTimeZone(zone);
    if (date == other.date)
        return time < other.time;
    return date < other.date;
}

Instant::Instant(const TimeObject& t) : microseconds(0)
{
    // Wrapping arithmetic: a record far outside the calendar gives a meaningless instant, never a trap.
    const uint64_t days = uint64_t(int64_t(t.date.AbsoluteDay()) - int64_t(epochDay));
    const uint64_t us = days * 86400000000ULL + uint64_t(t.time.SecondOfDay()) * 1000000ULL
        - uint64_t(t.zone.offset.Microseconds());
    microseconds = TimeInterval::Wrap(us);
}

Instant Instant::Now()
{
    // The clock's seconds since 1970 in GMT are the instant's own count: no calendar conversion, no zone, and so
    // nothing to straddle a change of daylight-saving time.
    return Instant(int64_t(::time(nullptr)) * 1000000);
}

TimeObject NowGMT() { return TimeObject(Instant::Now(), TimeZone::GMT()); }

TimeObject NowLocalTime() { return TimeObject(Instant::Now(), TimeZone::Local()); }

DateRecord Today(TimeZone z) { return TimeObject(Instant::Now(), z).date; }
