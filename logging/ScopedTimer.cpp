#include "logging/ScopedTimer.h"

#include <cstring>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "text/EncodingCast.h"

namespace {

const TimerClock& ClockOrReal(const TimerClock* clock)
{
    static const TimerClock real;
    return clock ? *clock : real;
}

}  // namespace

TimeMark TimerClock::Now() const
{
    return TimeMark::Now();
}

ScopedTimer::ScopedTimer(const UStringRef<UTF8>& name, const TimerClock* clock)
    : m_name(name), m_clock(ClockOrReal(clock))
{
    Start();
}

ScopedTimer::ScopedTimer(const char* name, const TimerClock* clock)
    : m_name(EncodingCast<UTF8>(name ? name : "")), m_clock(ClockOrReal(clock))
{
    Start();
}

ScopedTimer::ScopedTimer(ConstData name, const TimerClock* clock)
    : m_name(EncodingCast<UTF8>(name)), m_clock(ClockOrReal(clock))
{
    Start();
}

void ScopedTimer::Start()
{
    if (IsLogging(U8("timing")))
        LogStreamHandler(U8("timing"), true) << "Entering " << m_name;
    m_start = m_clock.Now();
    IncreaseLoggingDepth();
}

void ScopedTimer::WarnOnHighTimeConsuming(uint32_t seconds, const UStringRef<UTF8>& text)
{
    m_warningThreshold = seconds;
    m_warningText = text;
}

TimeInterval ScopedTimer::ElapsedTime() const
{
    return m_clock.Now() - m_start;
}

ScopedTimer::~ScopedTimer()
{
    try {
        DecreaseLoggingDepth();
        if (m_warningThreshold != 0 &&
            ElapsedTime() > static_cast<long long>(m_warningThreshold) * TimeInterval::Second() &&
            !m_warningText.Ref().IsEmpty() && IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << m_warningText << " ("
                                                     << ElapsedTime().Microseconds() / 1000 << " ms)";
        if (IsLogging(U8("timing")))
            LogStreamHandler(U8("timing"), true) << "Exiting " << m_name << " (" << ElapsedTime().Microseconds() / 1000
                                                 << " ms)";
    } catch (...) {
        // Logging never ends the timed scope's unwinding.
    }
}
