#pragma once
// A broken-down calendar time: a date and a time of day read in a zone. Arithmetic is in whole seconds and
// carries into the date; comparisons bring both sides into one zone first.

#include "text/time/DateRecord.h"
#include "text/time/Instant.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"

class TimeObject
{
public:
    DateRecord date;
    TimeOfDay time;
    TimeZone zone;

    // 1 January 1970 00:00:00 GMT.
    TimeObject();
    TimeObject(const DateRecord& d, const TimeOfDay& t, TimeZone z) : date(d), time(t), zone(z) {}
    // The instant read on z's clock; microseconds are dropped (truncation toward zero).
    TimeObject(Instant i, TimeZone z);

    bool Valid() const { return date.Valid() && time.Valid(); }

    // Keeps the instant; date and time become those of z's clock.
    void SetTimeZone(TimeZone z);

    TimeObject& operator+=(long long seconds);
    TimeObject operator+(long long seconds) const;
    TimeObject operator-(long long seconds) const;
    // This minus b in seconds.
    long long operator-(const TimeObject& b) const;

    bool operator==(const TimeObject& b) const;
    bool operator!=(const TimeObject& b) const { return !(*this == b); }
    bool operator<(const TimeObject& b) const;
};

TimeObject NowGMT();
TimeObject NowLocalTime();
DateRecord Today(TimeZone z);
