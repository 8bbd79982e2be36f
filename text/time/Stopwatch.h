#pragma once
// Accumulated running time over TimeMark readings. Belongs to one thread at a time.

#include "text/time/TimeMark.h"

class Stopwatch
{
public:
    Stopwatch() : running(false) {}

    // Restarts the current run when already running (its time so far is dropped).
    void Start();
    // Adds the current run; does nothing on a stopped stopwatch.
    void Stop();
    void Reset();
    TimeInterval ElapsedTime() const;
    bool Running() const { return running; }

private:
    TimeInterval accumulated;
    TimeMark start;
    bool running;
};
