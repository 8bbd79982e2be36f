#include "text/time/IntervalAutomaton.h"

#include <cstdint>

void IntervalAutomaton::MakeDays() { values.Top() = values.Top() * 86400.0; }

void IntervalAutomaton::MakeHoursMinutesSeconds()
{
    const double s = *values.AtDepth(0);
    const double m = *values.AtDepth(1);
    const double h = *values.AtDepth(2);
    values.Pop(2);
    // The inner sum is rounded to a double before the outer product.
    const double minutes = 60.0 * h + m;
    values.Top() = 60.0 * minutes + s;
}

void IntervalAutomaton::AddTimes()
{
    const double top = values.Top();
    values.Pop(1);
    values.Top() = values.Top() + top;
}

void IntervalAutomaton::Negate() { values.Top() = -values.Top(); }

TimeInterval IntervalAutomaton::Result() const
{
    const double x = values.Top() * 1000000.0;
    // 2^63 is the first double above the largest 64-bit value.
    if (x >= 9223372036854775808.0)
        return TimeInterval(INT64_MAX);
    if (x < -9223372036854775808.0)
        return TimeInterval(INT64_MIN);
    if (x != x)
        return TimeInterval(0);
    return TimeInterval(int64_t(x));
}
