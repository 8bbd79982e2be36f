/*
 * Does calendar arithmetic by way of a single day count: a date is turned into its absolute day,
 * shifted, and split back into year, month and day. YearOf and DaysBefore must agree at year
 * boundaries, since SetAbsoluteDay uses both to find the day within the year. Ordering compares
 * the fields alone.
 */
#include "text/time/DateRecord.h"

bool DateRecord::IsLeapYear(uint32_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint32_t DateRecord::DaysIn(uint32_t year) { return IsLeapYear(year) ? 366 : 365; }

uint32_t DateRecord::DaysBefore(uint32_t year)
{
    if (year == 0)
        return 0;
    const uint32_t y = year - 1;
    // The "+ 1" is year 0's leap day.
    return 365 * year + 1 + y / 4 - y / 100 + y / 400;
}

uint32_t DateRecord::YearOf(uint32_t d)
{
    // Dropping one day cancels year 0's leap day: day 365 gives 364 / 365 = 0, day 366 gives 365 /
    // 365 = 1.
    uint32_t n = d != 0 ? d - 1 : 0;
    n = n - n / 146097;  // the days of a 400-year cycle
    n = n + n / 36524;   // the days of a century without its leap day
    n = n - n / 1461;    // the days of a 4-year cycle
    return n / 365;
}

bool DateRecord::Valid() const
{
    if (month < January || month > December || day == 0)
        return false;
    return day <= ::DaysIn(month, IsLeapYear(year));
}

uint16_t DateRecord::DayOfYear() const
{
    return uint16_t(day + ::DaysBefore(month, IsLeapYear(year)) - 1);
}

void DateRecord::SetDayOfYear(uint16_t n)
{
    const bool leap = IsLeapYear(year);
    const Month m = MonthOf(n, leap);
    const uint16_t before = ::DaysBefore(m, leap);
    month = m;
    // For n = 59 in a leap year the month is February, with 31 days before it: 59 - 31 + 1 = 29.
    day = (unsigned char)(n - before + 1);
}

uint32_t DateRecord::AbsoluteDay() const { return DaysBefore(year) + DayOfYear(); }

void DateRecord::SetAbsoluteDay(uint32_t d)
{
    // The year must be set first: SetDayOfYear reads it to decide on the leap day.
    year = YearOf(d);
    SetDayOfYear(uint16_t(d - DaysBefore(year)));
}

::DayOfWeek DateRecord::DayOfWeek() const { return ::DayOfWeek((AbsoluteDay() + 6) % 7); }

DateRecord& DateRecord::operator+=(uint32_t days)
{
    SetAbsoluteDay(AbsoluteDay() + days);
    return *this;
}

DateRecord& DateRecord::operator-=(uint32_t days)
{
    // Precondition: days is at most AbsoluteDay(), because the unsigned difference cannot go below
    // 1 January of year 0.
    SetAbsoluteDay(AbsoluteDay() - days);
    return *this;
}

DateRecord& DateRecord::operator+=(int32_t days)
{
    // The magnitude of the most negative count is formed in unsigned arithmetic.
    return days < 0 ? *this -= (0u - uint32_t(days)) : *this += uint32_t(days);
}

DateRecord& DateRecord::operator-=(int32_t days)
{
    return days < 0 ? *this += (0u - uint32_t(days)) : *this -= uint32_t(days);
}

int32_t DateRecord::operator-(const DateRecord& b) const
{
    // The unsigned difference wraps and the cast restores the sign: one day earlier gives
    // 4294967295, read as -1.
    return int32_t(AbsoluteDay() - b.AbsoluteDay());
}

bool DateRecord::operator<(const DateRecord& b) const
{
    if (year != b.year)
        return year < b.year;
    if (month != b.month)
        return month < b.month;
    return day < b.day;
}

DateRecord operator+(DateRecord date, uint32_t days) { return date += days; }
DateRecord operator+(uint32_t days, DateRecord date) { return date += days; }
DateRecord operator-(DateRecord date, uint32_t days) { return date -= days; }
