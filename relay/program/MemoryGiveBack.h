#pragma once
// Gives the memory of a burst back to the system once the relay has gone quiet. A burst of requests runs on
// as many threads, each of which may get an allocator arena of its own; what they free stays in those arenas
// (and in the main heap below its top) after the threads are gone, so the resident size follows the peak.
// malloc_trim returns it, but it walks every arena under its lock, so it runs only on a period whose process
// CPU time stayed under a small share of the period, and only once after each busy period.
//
// Period: KIVRelay / MemoryGiveBack / IntervalSeconds (default 5).

#include <cstdint>
#include <functional>

#include "platform/TaskScheduler.h"

class MemoryGiveBack {
public:
    // The process's CPU time so far (user and system, every thread), in microseconds.
    using CPUClock = std::function<int64_t()>;
    // Gives what the allocator holds free back to the system; the default is malloc_trim(0).
    using Trim = std::function<void()>;

    MemoryGiveBack();
    MemoryGiveBack(CPUClock cpu, Trim trim);

    void ScheduleTasks(TaskScheduler& scheduler);
    // One run at the end of a period of that length: trims when the period was quiet and one before it since
    // the last trim was not. True when it trimmed.
    bool Run(int64_t periodMicroseconds);

    // The share of a period's length below which the period counts as quiet, in thousandths.
    static constexpr int64_t cQuietPerMille = 20;

private:
    CPUClock m_cpu;
    Trim m_trim;
    int64_t m_lastCPU;
    bool m_busySinceTrim = false;
};
