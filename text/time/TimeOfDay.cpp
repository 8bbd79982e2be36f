/*
 * Does time-of-day arithmetic on the second of the day, reducing each result modulo 86400 before
 * splitting it into fields.
 */
#include "text/time/TimeOfDay.h"

void TimeOfDay::SetSecondOfDay(uint32_t n)
{
    n %= 86400;
    second = (unsigned char)(n % 60);
    minute = (unsigned char)((n / 60) % 60);
    hour = (unsigned char)(n / 3600);
}

TimeOfDay& TimeOfDay::operator+=(uint32_t seconds)
{
    SetSecondOfDay(SecondOfDay() + seconds % 86400);
    return *this;
}

TimeOfDay& TimeOfDay::operator-=(uint32_t seconds)
{
    // The added day keeps the unsigned difference from dropping below zero: 00:00:10 less 20 is 10
    // + 86400 - 20 = 86390, or 23:59:50.
    SetSecondOfDay(SecondOfDay() + 86400 - seconds % 86400);
    return *this;
}

TimeOfDay& TimeOfDay::operator+=(int32_t seconds)
{
    // Negating in unsigned form also gives the right magnitude for the lowest int32_t, which has
    // no positive counterpart.
    return seconds < 0 ? *this -= (0u - uint32_t(seconds)) : *this += uint32_t(seconds);
}

TimeOfDay& TimeOfDay::operator-=(int32_t seconds)
{
    return seconds < 0 ? *this += (0u - uint32_t(seconds)) : *this -= uint32_t(seconds);
}

bool TimeOfDay::operator<(const TimeOfDay& b) const
{
    if (hour != b.hour)
        return hour < b.hour;
    if (minute != b.minute)
        return minute < b.minute;
    return second < b.second;
}
