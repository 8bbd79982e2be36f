#pragma once
// A time of day in whole seconds. Arithmetic wraps round midnight and carries no day.

#include <cstdint>

class TimeOfDay
{
public:
    unsigned char hour;
    unsigned char minute;
    unsigned char second;

    constexpr TimeOfDay() : hour(0), minute(0), second(0) {}
    constexpr TimeOfDay(unsigned char h, unsigned char m, unsigned char s) : hour(h), minute(m), second(s) {}

    bool Valid() const { return hour < 24 && minute < 60 && second < 60; }

    uint32_t SecondOfDay() const { return (uint32_t(hour) * 60 + minute) * 60 + second; }
    // n is taken modulo 86400.
    void SetSecondOfDay(uint32_t n);

    TimeOfDay& operator+=(uint32_t seconds);
    TimeOfDay& operator-=(uint32_t seconds);
    TimeOfDay& operator+=(int32_t seconds);
    TimeOfDay& operator-=(int32_t seconds);

    // This second of the day minus b's.
    int32_t operator-(const TimeOfDay& b) const { return int32_t(SecondOfDay()) - int32_t(b.SecondOfDay()); }

    bool operator==(const TimeOfDay& b) const { return hour == b.hour && minute == b.minute && second == b.second; }
    bool operator!=(const TimeOfDay& b) const { return !(*this == b); }
    bool operator<(const TimeOfDay& b) const;
};
