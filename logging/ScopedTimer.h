#pragma once

// ScopedTimer: logs entering and leaving a scope at "timing" ("Entering {name}", "Exiting {name} ({ms}
// ms)"), indents the scope's own lines by one logging depth, and optionally warns at "critical" when the
// scope took longer than a threshold ("{text} ({ms} ms)"). The time is read from a TimerClock, so that
// tests control it.

#include <cstdint>

#include "core/ConstData.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "text/time/TimeMark.h"
#include "text/time/TimeInterval.h"

// The monotonic time a ScopedTimer measures with.
class TimerClock {
public:
    virtual ~TimerClock() = default;
    // The real clock: TimeMark::Now().
    virtual TimeMark Now() const;
};

class ScopedTimer {
public:
    // A null clock is the real one; a given clock must outlive the timer.
    explicit ScopedTimer(const UStringRef<UTF8>& name, const TimerClock* clock = nullptr);
    explicit ScopedTimer(const char* name, const TimerClock* clock = nullptr);  // UTF-8, up to the NUL
    explicit ScopedTimer(ConstData name, const TimerClock* clock = nullptr);     // UTF-8 bytes
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    // Warn when the scope takes strictly longer than the seconds; an empty text or 0 seconds: no warning.
    void WarnOnHighTimeConsuming(uint32_t seconds, const UStringRef<UTF8>& text);
    TimeInterval ElapsedTime() const;

private:
    void Start();

    CopiedUString<UTF8> m_name;
    const TimerClock& m_clock;
    TimeMark m_start;
    uint32_t m_warningThreshold = 0;
    CopiedUString<UTF8> m_warningText;
};
