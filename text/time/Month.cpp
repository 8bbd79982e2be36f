/*
 * Answers calendar questions from constant tables indexed by month number; leap years are handled
 * by adjusting the common-year figures.
 */
#include "text/time/Month.h"

#include "core/Buffer.h"
#include "text/time/BufferText.h"

namespace
{
// Entry 0 is a filler, so that January is index 1 and a month number needs no subtraction.
const unsigned char daysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const uint16_t daysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Filled during static initialisation, before any thread exists.
const UStringRef<UTF8> shortNames[13] = {UStringRef<UTF8>(), U8("Jan"), U8("Feb"), U8("Mar"), U8("Apr"),
    U8("May"), U8("Jun"), U8("Jul"), U8("Aug"), U8("Sep"), U8("Oct"), U8("Nov"), U8("Dec")};
const UStringRef<UTF8> fullNames[13] = {UStringRef<UTF8>(), U8("January"), U8("February"), U8("March"),
    U8("April"), U8("May"), U8("June"), U8("July"), U8("August"), U8("September"), U8("October"),
    U8("November"), U8("December")};
const UStringRef<UTF8> twoDigits[13] = {UStringRef<UTF8>(), U8("01"), U8("02"), U8("03"), U8("04"), U8("05"),
    U8("06"), U8("07"), U8("08"), U8("09"), U8("10"), U8("11"), U8("12")};

// A number cast to Month can be anything, so a caller's month passes through here before it
// indexes a table; 0 and 13 throw.
int32_t Checked(Month m)
{
    if (m < January || m > December)
        throw InvalidMonth();
    return int32_t(m);
}
}

uint32_t DaysIn(Month m, bool leap)
{
    const int32_t i = Checked(m);
    return (leap && m == February) ? 29 : daysInMonth[i];
}

uint16_t DaysBefore(Month m, bool leap)
{
    const int32_t i = Checked(m);
    // The leap day counts from March on: 60 days precede March in a leap year, 59 otherwise.
    return uint16_t(daysBeforeMonth[i] + ((leap && m >= March) ? 1 : 0));
}

Month MonthOf(uint16_t dayOfYear, bool leap)
{
    // From 29 February on, days of a leap year move back by one to fit the common-year table: day
    // 59 becomes 58, still February, and day 60 becomes 59, the first of March.
    const uint32_t k = (!leap || dayOfYear < 59) ? dayOfYear : uint32_t(dayOfYear) - 1;
    for (int32_t m = 2; m <= 12; ++m)
        if (k < daysBeforeMonth[m])
            return Month(m - 1);
    return December;
}

UStringRef<UTF8> MonthToText(Month m) { return shortNames[Checked(m)]; }
UStringRef<UTF8> FullNameOfMonth(Month m) { return fullNames[Checked(m)]; }
UStringRef<UTF8> MonthToTwoDigits(Month m) { return twoDigits[Checked(m)]; }

Buffer& operator<<(Buffer& buffer, Month m)
{
    PutText(buffer, MonthToText(m));
    return buffer;
}
