#pragma once

// Time owed before the next burst: the direct part is always waited out; the decaying part only stretches
// that wait by what decays of it meanwhile.

#include "text/time/TimeInterval.h"

struct TimeDebt {
    TimeInterval direct;
    TimeInterval decaying;

    TimeDebt& operator+=(const TimeDebt& d)
    {
        direct += d.direct;
        decaying += d.decaying;
        return *this;
    }
};

inline TimeDebt operator+(TimeDebt a, const TimeDebt& b) { return a += b; }
inline bool operator==(const TimeDebt& a, const TimeDebt& b) { return a.direct == b.direct && a.decaying == b.decaying; }

// Totals for the trace: direct parts, positive and negative decaying parts apart.
struct AccumulatedTimeDebt {
    TimeInterval direct;
    TimeInterval positive;
    TimeInterval negative;

    AccumulatedTimeDebt& operator+=(const TimeDebt& d)
    {
        direct += d.direct;
        (d.decaying.Microseconds() < 0 ? negative : positive) += d.decaying;
        return *this;
    }
};
