#include "platform/RetryTimer.h"

#include <atomic>
#include <cstdlib>
#include <time.h>

namespace {

std::atomic<RetryTimer::RandomSource> g_randomSource{nullptr};

// A fraction in [0, 1) from the installed generator, else from rand_r.
double randomFraction() {
    if (RetryTimer::RandomSource source = g_randomSource.load()) {
        try {
            return static_cast<double>(source()) / (4294967295.0 + 1.0);
        } catch (...) {
            // fall back below
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned seed = static_cast<unsigned>((static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000) % 32767);
    // rand_r may return up to RAND_MAX (2^31 - 1 here); keep 15 bits so the fraction stays below 1.
    const int value = rand_r(&seed) % 32768;
    return static_cast<double>(value) / (32767.0 + 1.0);
}

bool within(Instant t, Instant low, Instant high) { return !(t < low) && !(high < t); }

}  // namespace

void SetRetryTimerRandomSource(RetryTimer::RandomSource source) { g_randomSource.store(source); }

RetryTimer::RetryTimer(TimeInterval minimum, TimeInterval maximum, TimeInterval success, Instant lastAttempt,
                       Instant lastSuccess, Clock clock)
    : m_minimum(minimum),
      m_maximum(maximum),
      m_success(success),
      m_lastAttempt(lastAttempt),
      m_lastSuccess(lastSuccess),
      m_clock(clock ? clock : &Instant::Now) {
    m_nextTry = inSuccessMode() ? m_lastSuccess + DelayAfterSuccess() : m_lastAttempt + DelayAfterFirstFailure();
}

TimeInterval RetryTimer::Skew(TimeInterval t) {
    const double product = randomFraction() * static_cast<double>(t.Microseconds());
    return TimeInterval(static_cast<int64_t>(product));
}

TimeInterval RetryTimer::DelayAfterSuccess() const {
    return m_success - Skew(TimeInterval(m_success.Microseconds() / 16));
}

TimeInterval RetryTimer::DelayAfterFirstFailure() const {
    TimeInterval range(m_minimum.Microseconds() / 2);
    if (m_minimum + range > m_maximum) range = m_maximum - m_minimum;
    return m_minimum + Skew(range);
}

TimeInterval RetryTimer::DelayAfterSubsequentFailure(TimeInterval e) const {
    TimeInterval low = e + TimeInterval(e.Microseconds() / 4);
    TimeInterval high = low + TimeInterval(e.Microseconds() / 2);
    if (low < m_minimum) low = m_minimum;
    if (high < m_minimum) high = m_minimum;
    if (high > m_maximum) high = m_maximum;
    if (low > m_maximum) low = m_maximum;
    return low + Skew(high - low);
}

void RetryTimer::MarkFailure(Instant t) {
    if (t < m_lastAttempt) return;
    const TimeInterval delay =
        inSuccessMode() ? DelayAfterFirstFailure() : DelayAfterSubsequentFailure(t - m_lastAttempt);
    m_nextTry = t + delay;
    m_lastAttempt = t;
}

void RetryTimer::MarkSuccess(Instant t) {
    if (t > m_lastSuccess) m_lastSuccess = t;
    if (t < m_lastAttempt) return;
    m_nextTry = m_lastSuccess + DelayAfterSuccess();
    m_lastAttempt = t;
}

void RetryTimer::BumpNextTryToFuture(Instant now) {
    if (m_nextTry < now) m_nextTry = now + Skew(m_minimum);
}

void RetryTimer::ValidateNextTry() {
    const Instant now = m_clock();
    if (m_lastAttempt > now || m_lastSuccess > now) {
        m_lastAttempt = Never();
        m_lastSuccess = Never();
    }
    if (!(m_nextTry > now + m_minimum)) return;
    if (inSuccessMode()) {
        if (within(m_nextTry, m_lastSuccess, m_lastSuccess + m_success)) return;
        m_nextTry = m_lastSuccess + DelayAfterSuccess();
    } else {
        if (within(m_nextTry, m_lastAttempt + m_minimum, m_lastAttempt + m_maximum)) return;
        m_nextTry = m_lastAttempt + DelayAfterFirstFailure();
    }
    BumpNextTryToFuture(now);
}

void RetryTimer::SetRetryTimes(TimeInterval minimum, TimeInterval maximum, TimeInterval success) {
    m_minimum = minimum;
    m_maximum = maximum;
    m_success = success;
    if (inSuccessMode()) {
        if (m_lastSuccess + m_success < m_nextTry) m_nextTry = m_lastSuccess + DelayAfterSuccess();
    } else if (!within(m_nextTry, m_lastAttempt + m_minimum, m_lastAttempt + m_maximum)) {
        m_nextTry = m_lastAttempt + DelayAfterFirstFailure();
    }
}
