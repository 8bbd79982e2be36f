#include "text/time/ZonedTimeOfDay.h"

void ZonedTimeOfDay::SetTimeZone(TimeZone z)
{
    // Reduced modulo a day first, so that no offset overflows the 32-bit second count.
    const int64_t difference = (int64_t(z.seconds) - int64_t(zone.seconds)) % 86400;
    time += int32_t(difference);
    zone = z;
}

bool operator==(ZonedTimeOfDay a, ZonedTimeOfDay b)
{
    a.SetTimeZone(b.zone);
    return a.time == b.time;
}
