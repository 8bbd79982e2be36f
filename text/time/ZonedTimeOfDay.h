#pragma once
// A time of day with its zone and no date.

#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"

class ZonedTimeOfDay
{
public:
    TimeOfDay time;
    TimeZone zone;

    constexpr ZonedTimeOfDay() = default;
    constexpr ZonedTimeOfDay(TimeOfDay t, TimeZone z) : time(t), zone(z) {}

    // The same moment read on z's clock (wraps round midnight).
    void SetTimeZone(TimeZone z);
};

// The same moment of the day: a moved into b's zone reads b's time of day.
bool operator==(ZonedTimeOfDay a, ZonedTimeOfDay b);
inline bool operator!=(ZonedTimeOfDay a, ZonedTimeOfDay b) { return !(a == b); }
