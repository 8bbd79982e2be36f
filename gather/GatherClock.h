#pragma once

// The calendar clock of the gather bookkeeping: Instant::Now unless a test installs its own.

#include "text/time/Instant.h"

using GatherClockFunction = Instant (*)();

Instant GatherNow();
// Null restores the real clock; returns the clock that was installed.
GatherClockFunction SetGatherClock(GatherClockFunction clock);
