/*
 * Holds the replaceable clock in an atomic, loaded once per call so that check and use agree.
 */
#include "gather/GatherClock.h"

#include <atomic>

namespace {
std::atomic<GatherClockFunction> g_clock{nullptr};
}

Instant GatherNow()
{
    const GatherClockFunction clock = g_clock.load();
    return clock ? clock() : Instant::Now();
}

GatherClockFunction SetGatherClock(GatherClockFunction clock) { return g_clock.exchange(clock); }
