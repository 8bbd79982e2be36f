#pragma once
// Computes the seconds of an interval text as a double and turns them into microseconds.

#include "core/FiniteStack.h"
#include "text/time/IntervalRPNSemantics.h"
#include "text/time/TimeInterval.h"

class IntervalAutomaton : public IntervalRPNSemantics
{
public:
    void Reset() override { values.PopAll(); }
    void PushNumber(double value) override { values.Push(value); }
    void MakeDays() override;
    void MakeHoursMinutesSeconds() override;
    void AddTimes() override;
    void Negate() override;

    // The top value in microseconds: saturated at the 64-bit limits, otherwise truncated toward zero.
    TimeInterval Result() const;

private:
    // A day count and three clock numbers at most.
    FiniteStack<double, 4> values;
};
