#pragma once
// Months of the Gregorian calendar with their day tables and English names.

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

#include <cstdint>

#include "core/Buffer.h"

enum Month : int32_t
{
    January = 1, February, March, April, May, June, July, August, September, October, November, December
};

// A Month outside 1 to 12 where a month is looked up.
class InvalidMonth : public DebuggableException {};

// The days of m; 29 for February in a leap year.
uint32_t DaysIn(Month m, bool leap);
// The days of the year before the first of m.
uint16_t DaysBefore(Month m, bool leap);
// The month in which the zero-based day of the year falls.
Month MonthOf(uint16_t dayOfYear, bool leap);

UStringRef<UTF8> MonthToText(Month m);        // "Jan"
UStringRef<UTF8> FullNameOfMonth(Month m);    // "January"
UStringRef<UTF8> MonthToTwoDigits(Month m);   // "01"
Buffer& operator<<(Buffer& buffer, Month m);

