#include "text/time/TimeZone.h"

int32_t TmDifferenceInSeconds(const tm& a, const tm& b)
{
    // The years before each year, so the leap days between them count whole years.
    const int32_t ay = a.tm_year + 1899;
    const int32_t by = b.tm_year + 1899;
    const int32_t leapDays = ((ay >> 2) - (by >> 2)) - (ay / 100 - by / 100) + ((ay / 100) >> 2) - ((by / 100) >> 2);
    const int32_t days = 365 * (a.tm_year - b.tm_year) + leapDays + (a.tm_yday - b.tm_yday);
    // Formed in 64 bits and cut to 32: the same as 32-bit arithmetic wherever that is defined.
    const int64_t seconds = 60 * (60 * (24 * int64_t(days) + (a.tm_hour - b.tm_hour)) + (a.tm_min - b.tm_min))
        + (a.tm_sec - b.tm_sec);
    return int32_t(seconds);
}

TimeZone LocalTimeZoneAt(time_t t)
{
    tm local{};
    tm gmt{};
    localtime_r(&t, &local);
    gmtime_r(&t, &gmt);
    return TimeZone(TmDifferenceInSeconds(local, gmt));
}

TimeZone TimeZone::Local() { return LocalTimeZoneAt(time(nullptr)); }
