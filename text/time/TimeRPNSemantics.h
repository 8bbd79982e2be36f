#pragma once
// The semantics of the time language: token values are pushed as they arrive and each production's action
// combines the values on top.

#include <cstdint>

class TimeRPNSemantics
{
public:
    virtual ~TimeRPNSemantics() = default;
    virtual void Reset() = 0;
    virtual void PushNumber(int32_t value) = 0;
    virtual void Add1900() = 0;
    virtual void BuildDate() = 0;
    virtual void CheckDay() = 0;
    virtual void BuildTimeWithSeconds() = 0;
    virtual void BuildTimeWithNoSeconds() = 0;
    virtual void MakeNamedZone() = 0;
    virtual void MakePositiveZone() = 0;
    virtual void MakeNegativeZone() = 0;
};
