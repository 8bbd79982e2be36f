#pragma once

// Where the download subsystem reads the time: every age, retry interval and timestamp it writes comes from
// one clock, so that tests can set the time instead of waiting for it.

#include "text/time/Instant.h"

class DownloadClock {
public:
    virtual ~DownloadClock() = default;
    virtual Instant Now() const = 0;
};

// The calendar clock (clock_gettime, CLOCK_REALTIME), to the microsecond.
const DownloadClock& SystemDownloadClock();
