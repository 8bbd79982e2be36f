#pragma once

// A transfer rate in bytes per microsecond, and the two conversions the pacing code uses everywhere.

#include <cstdint>

#include "text/time/TimeInterval.h"

class Bandwidth {
public:
    constexpr Bandwidth() = default;
    constexpr explicit Bandwidth(double bytesPerMicrosecond) : m_rate(bytesPerMicrosecond) {}
    // An empty interval counts as 1 µs.
    Bandwidth(uint64_t bytes, TimeInterval interval)
        : m_rate(double(bytes) / double(interval.Microseconds() == 0 ? 1 : interval.Microseconds()))
    {
    }
    static Bandwidth BytesPerSecond(uint64_t bytes) { return Bandwidth(bytes, TimeInterval::Second()); }

    constexpr double PerMicrosecond() const { return m_rate; }
    // Whole bytes per second, truncated.
    uint64_t WholeBytesPerSecond() const { return static_cast<uint64_t>(m_rate * 1000000.0); }

private:
    double m_rate = 0.0;
};

inline bool operator<(Bandwidth a, Bandwidth b) { return a.PerMicrosecond() < b.PerMicrosecond(); }
inline bool operator>(Bandwidth a, Bandwidth b) { return b < a; }
inline bool operator==(Bandwidth a, Bandwidth b) { return a.PerMicrosecond() == b.PerMicrosecond(); }

// Bytes carried in the interval, truncated (negative intervals carry nothing).
inline uint64_t operator*(Bandwidth rate, TimeInterval interval)
{
    const double bytes = double(interval.Microseconds()) * rate.PerMicrosecond();
    if (!(bytes > 0.0)) return 0;
    if (bytes >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(bytes);
}

// The time the bytes take; the largest interval at a zero rate.
inline TimeInterval operator/(uint64_t bytes, Bandwidth rate)
{
    if (rate.PerMicrosecond() == 0.0) return TimeInterval(INT64_MAX);
    const double us = double(bytes) / rate.PerMicrosecond();
    if (us >= 9223372036854775807.0) return TimeInterval(INT64_MAX);
    if (us <= -9223372036854775808.0) return TimeInterval(INT64_MIN);
    return TimeInterval(static_cast<int64_t>(us));
}
