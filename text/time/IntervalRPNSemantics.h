#pragma once
// The semantics of the interval language; every value is a number of seconds.

class IntervalRPNSemantics
{
public:
    virtual ~IntervalRPNSemantics() = default;
    virtual void Reset() = 0;
    virtual void PushNumber(double value) = 0;
    virtual void MakeDays() = 0;
    virtual void MakeHoursMinutesSeconds() = 0;
    virtual void AddTimes() = 0;
    virtual void Negate() = 0;
};
