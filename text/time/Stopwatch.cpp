/*
 * Keeps finished runs summed in accumulated and measures the open run from start on demand.
 */
#include "text/time/Stopwatch.h"

void Stopwatch::Start()
{
    running = true;
    start = TimeMark::Now();
}

void Stopwatch::Stop()
{
    if (!running)
        return;
    accumulated += TimeMark::Now() - start;
    running = false;
}

void Stopwatch::Reset()
{
    // Also ends a current run, whose time is lost.
    accumulated = TimeInterval::Zero();
    running = false;
}

TimeInterval Stopwatch::ElapsedTime() const
{
    if (running)
        return accumulated + (TimeMark::Now() - start);
    return accumulated;
}
