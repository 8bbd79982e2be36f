#pragma once

// RetryTimer: when a repeated operation against a remote party should be tried next. Soon after a success,
// after a short randomised delay after a first failure, and after a growing, randomised, bounded delay after
// further failures. Pure arithmetic on instants: the caller marks each outcome and waits for NextTry().
//
// The random bits come from the crypto layer, which lies above this one: it installs its generator with
// SetRetryTimerRandomSource when it starts. Without one, or when it throws, rand_r is used.

#include "text/time/Instant.h"

#include <cstdint>

class RetryTimer {
public:
    using Clock = Instant (*)();
    using RandomSource = uint32_t (*)();

    // The clock is what ValidateNextTry calls "now"; tests inject their own.
    RetryTimer(TimeInterval minimum, TimeInterval maximum, TimeInterval success, Instant lastAttempt,
               Instant lastSuccess, Clock clock = &Instant::Now);

    void MarkFailure(Instant t);
    void MarkSuccess(Instant t);
    void BumpNextTryToFuture(Instant now);
    void ValidateNextTry();
    void SetRetryTimes(TimeInterval minimum, TimeInterval maximum, TimeInterval success);

    TimeInterval DelayAfterSuccess() const;
    TimeInterval DelayAfterFirstFailure() const;
    TimeInterval DelayAfterSubsequentFailure(TimeInterval sinceLastFailure) const;
    // A random interval in [0, t) for positive t; 0 for 0.
    static TimeInterval Skew(TimeInterval t);

    Instant NextTry() const { return m_nextTry; }
    Instant LastAttempt() const { return m_lastAttempt; }
    Instant LastSuccess() const { return m_lastSuccess; }
    TimeInterval MinimumDelay() const { return m_minimum; }
    TimeInterval MaximumDelay() const { return m_maximum; }
    TimeInterval SuccessDelay() const { return m_success; }

    // The earliest instant, which stands for "never".
    static constexpr Instant Never() { return Instant(INT64_MIN); }

private:
    bool inSuccessMode() const { return !(m_lastSuccess < m_lastAttempt); }

    TimeInterval m_minimum;
    TimeInterval m_maximum;
    TimeInterval m_success;
    Instant m_lastAttempt;
    Instant m_lastSuccess;
    Instant m_nextTry;
    Clock m_clock;
};

// Installs the process-wide source of 32 random bits (the crypto layer's generator); null removes it.
void SetRetryTimerRandomSource(RetryTimer::RandomSource source);
