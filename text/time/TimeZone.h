#pragma once
// A zone as its offset from GMT, positive east of Greenwich (+3600 for GMT+1, -18000 for GMT-5).

#include "text/time/TimeInterval.h"

#include <cstdint>
#include <ctime>

class TimeZone
{
public:
    int32_t seconds;
    TimeInterval offset;  // always seconds x 1 000 000

    constexpr TimeZone() : seconds(0), offset() {}
    constexpr explicit TimeZone(int32_t s) : seconds(s), offset(int64_t(s) * 1000000) {}

    static constexpr TimeZone GMT() { return TimeZone(); }
    // The machine's offset in force now (it follows daylight-saving time).
    static TimeZone Local();

    bool operator==(const TimeZone& b) const { return seconds == b.seconds; }
    bool operator!=(const TimeZone& b) const { return seconds != b.seconds; }
};

// a - b in seconds for two broken-down times of the C library.
int32_t TmDifferenceInSeconds(const tm& a, const tm& b);

// The offset of the local zone at the moment t.
TimeZone LocalTimeZoneAt(time_t t);
