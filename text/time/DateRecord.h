#pragma once
// A date of the proleptic Gregorian calendar, with day arithmetic on the absolute day number counted from
// 1 January of year 0 (a leap year). A plain value: nothing checks the fields until Valid().

#include "text/time/DayOfWeek.h"
#include "text/time/Month.h"

#include <cstdint>

class DateRecord
{
public:
    unsigned char day;
    Month month;
    uint32_t year;  // the full year: 2026, not 126

    constexpr DateRecord() : day(0), month(Month(0)), year(0) {}
    constexpr DateRecord(unsigned char d, Month m, uint32_t y) : day(d), month(m), year(y) {}

    static bool IsLeapYear(uint32_t year);
    static uint32_t DaysIn(uint32_t year);
    // The absolute day number of 1 January of the year.
    static uint32_t DaysBefore(uint32_t year);
    // The year in which the absolute day falls.
    static uint32_t YearOf(uint32_t absoluteDay);

    // Never throws: the month is tested before anything is looked up.
    bool Valid() const;

    // The members below throw InvalidMonth for a record whose month is invalid.
    uint16_t DayOfYear() const;            // zero-based
    void SetDayOfYear(uint16_t n);        // keeps the year
    uint32_t AbsoluteDay() const;
    void SetAbsoluteDay(uint32_t d);
    ::DayOfWeek DayOfWeek() const;

    DateRecord& operator+=(uint32_t days);
    DateRecord& operator-=(uint32_t days);
    DateRecord& operator+=(int32_t days);
    DateRecord& operator-=(int32_t days);

    // Positive when this date is later.
    int32_t operator-(const DateRecord& b) const;

    bool operator==(const DateRecord& b) const { return day == b.day && month == b.month && year == b.year; }
    bool operator!=(const DateRecord& b) const { return !(*this == b); }
    bool operator<(const DateRecord& b) const;
};

DateRecord operator+(DateRecord date, uint32_t days);
DateRecord operator+(uint32_t days, DateRecord date);
DateRecord operator-(DateRecord date, uint32_t days);
