/*
 * Checks calendar arithmetic on day, month and year against a count of days in which day 0 is 1
 * January of year 0. The first tests pin that count with known values and then sweep whole ranges,
 * so that the conversions in both directions have to agree. Arithmetic, ordering, names and buffer
 * output build on it. Days of the year are counted from 0 throughout.
 */
#include "text/time/DateRecord.h"

#include "core/Buffer.h"
#include "text/UStringRef.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <string>

// The process's own zone, so that nothing depends on the machine's.
static const bool zoneSet = (setenv("TZ", "UTC", 1), tzset(), true);

namespace
{
std::string S(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }
// The cast narrows int literals to the record's day type. Nothing is checked here, so the tests
// can build dates such as 0 January or 31 April.
DateRecord D(unsigned d, Month m, uint32_t y) { return DateRecord((unsigned char)d, m, y); }
}

TEST(CalendarDate, LeapYearsAndYearStarts)
{
    EXPECT_FALSE(DateRecord::IsLeapYear(1900));
    EXPECT_TRUE(DateRecord::IsLeapYear(2000));
    EXPECT_TRUE(DateRecord::IsLeapYear(2024));
    EXPECT_FALSE(DateRecord::IsLeapYear(2023));
    // Year 0 counts as divisible by 400, so it is leap. That is why year 1 starts at day 366 and
    // not 365.
    EXPECT_TRUE(DateRecord::IsLeapYear(0));
    EXPECT_EQ(DateRecord::DaysIn(0u), 366u);
    EXPECT_EQ(DateRecord::DaysBefore(0), 0u);
    EXPECT_EQ(DateRecord::DaysBefore(1), 366u);
    // 1970 * 365 = 719050, plus 478 leap days in the years 0 to 1969 (493 multiples of 4, less 20
    // centuries, plus 5 multiples of 400).
    EXPECT_EQ(DateRecord::DaysBefore(1970), 719528u);
    // YearOf inverts DaysBefore at every year boundary, across leap centuries.
    for (uint32_t y = 0; y < 2500; ++y)
    {
        const uint32_t first = DateRecord::DaysBefore(y);
        const uint32_t next = DateRecord::DaysBefore(y + 1);
        ASSERT_EQ(next - first, DateRecord::DaysIn(y)) << y;
        // The first and the last day of a year are where an estimate of the year from a day count
        // would be off by one.
        ASSERT_EQ(DateRecord::YearOf(first), y) << y;
        ASSERT_EQ(DateRecord::YearOf(next - 1), y) << y;
    }
}

TEST(CalendarDate, AbsoluteDaysAndDaysOfWeekAcrossCenturies)
{
    struct Case { DateRecord date; uint32_t absolute; DayOfWeek dow; };
    // The weekdays follow from day 0 being a Saturday: 740330 leaves 3 when divided by 7, and
    // three days after Saturday is Tuesday.
    const Case cases[] = {
        {D(1, January, 1970), 719528, Thursday},
        {D(15, December, 2026), 740330, Tuesday},
        {D(1, January, 0), 0, Saturday},
        {D(1, January, 1), 366, Monday},
        {D(1, January, 1900), 693961, Monday},
        {D(29, February, 2000), 730544, Tuesday},
        {D(4, July, 1776), 648856, Thursday},
        {D(31, December, 1969), 719527, Wednesday},
        {D(1, March, 1600), 584448, Wednesday},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.date.AbsoluteDay(), c.absolute) << c.date.year;
        EXPECT_EQ(c.date.DayOfWeek(), c.dow) << c.date.year;
        DateRecord back;
        back.SetAbsoluteDay(c.absolute);
        EXPECT_EQ(back, c.date) << c.date.year;
    }
    // Every day of four centuries maps back to itself.
    for (uint32_t d = DateRecord::DaysBefore(1600); d < DateRecord::DaysBefore(2001); ++d)
    {
        DateRecord r;
        r.SetAbsoluteDay(d);
        // The range holds the leap centuries 1600 and 2000 and the common ones 1700, 1800 and
        // 1900.
        ASSERT_TRUE(r.Valid()) << d;
        ASSERT_EQ(r.AbsoluteDay(), d);
    }
}

TEST(CalendarDate, ValidityAndDayOfYear)
{
    EXPECT_FALSE(D(29, February, 2023).Valid());
    EXPECT_TRUE(D(29, February, 2024).Valid());
    EXPECT_FALSE(D(0, January, 2024).Valid());
    // Valid answers false for a month outside the enumeration, where AbsoluteDay throws
    // InvalidMonth for it.
    EXPECT_FALSE(D(1, Month(13), 2024).Valid());
    EXPECT_FALSE(D(1, Month(0), 2024).Valid());
    EXPECT_FALSE(D(31, April, 2024).Valid());
    // 31 + 28 days come before 1 March in a common year, giving 59. The leap day makes it 60.
    EXPECT_EQ(D(1, March, 2023).DayOfYear(), 59);
    EXPECT_EQ(D(1, March, 2024).DayOfYear(), 60);
    EXPECT_EQ(D(31, December, 2024).DayOfYear(), 365);

    DateRecord common = D(1, January, 2023);
    // SetDayOfYear keeps the year and replaces day and month, so the same 59 is 1 March in 2023
    // but 29 February in 2024.
    common.SetDayOfYear(59);
    EXPECT_EQ(common, D(1, March, 2023));
    DateRecord leap = D(1, January, 2024);
    leap.SetDayOfYear(59);
    EXPECT_EQ(leap, D(29, February, 2024));
    leap.SetDayOfYear(365);
    EXPECT_EQ(leap, D(31, December, 2024));
}

TEST(CalendarDate, Arithmetic)
{
    EXPECT_EQ(D(31, December, 2024) + 1u, D(1, January, 2025));
    EXPECT_EQ(1u + D(31, December, 2024), D(1, January, 2025));
    EXPECT_EQ(D(1, March, 2024) - 1u, D(29, February, 2024));
    DateRecord d = D(2, January, 2025);
    d += int32_t(-3);
    EXPECT_EQ(d, D(30, December, 2024));
    d -= int32_t(-3);
    EXPECT_EQ(d, D(2, January, 2025));
    // Going back 366 days crosses the leap year 2024, and another 365 crosses 2023, so day and
    // month end unchanged.
    d -= uint32_t(365 + 366);
    EXPECT_EQ(d, D(2, January, 2023));
    EXPECT_EQ(D(1, January, 2025) - D(31, December, 2024), 1);
    EXPECT_EQ(D(31, December, 2024) - D(1, January, 2025), -1);
    EXPECT_EQ(D(1, January, 1970) - D(1, January, 1900), 25567);
}

TEST(CalendarDate, Ordering)
{
    EXPECT_TRUE(D(31, December, 2024) < D(1, January, 2025));
    EXPECT_TRUE(D(1, February, 2025) < D(2, February, 2025));
    // The day number is larger on the left, so this fails if days are compared before months.
    EXPECT_TRUE(D(30, January, 2025) < D(1, February, 2025));
    EXPECT_FALSE(D(1, February, 2025) < D(1, February, 2025));
}

TEST(CalendarDate, NamesAndTheirFailures)
{
    EXPECT_EQ(S(MonthToText(January)), "Jan");
    EXPECT_EQ(S(MonthToText(December)), "Dec");
    EXPECT_EQ(S(FullNameOfMonth(September)), "September");
    EXPECT_EQ(S(MonthToTwoDigits(October)), "10");
    EXPECT_EQ(S(MonthToTwoDigits(March)), "03");
    EXPECT_EQ(S(DayOfWeekToText(Tuesday)), "Tue");
    EXPECT_EQ(S(FullNameOfDayOfWeek(Wednesday)), "Wednesday");
    EXPECT_EQ(DaysIn(February, true), 29u);
    EXPECT_EQ(DaysIn(February, false), 28u);
    EXPECT_EQ(DaysBefore(March, true), 60);
    EXPECT_EQ(DaysBefore(February, true), 31);
    // 364 is the last zero-based day of a common year.
    EXPECT_EQ(MonthOf(364, false), December);
    EXPECT_EQ(MonthOf(59, true), February);
    EXPECT_EQ(MonthOf(60, true), March);

    EXPECT_THROW(MonthToText(Month(13)), InvalidMonth);
    EXPECT_THROW(FullNameOfMonth(Month(0)), InvalidMonth);
    EXPECT_THROW(DaysIn(Month(0), false), InvalidMonth);
    EXPECT_THROW(D(1, Month(13), 2000).AbsoluteDay(), InvalidMonth);
    EXPECT_THROW(DayOfWeekToText(DayOfWeek(7)), InvalidDay);
    EXPECT_THROW(FullNameOfDayOfWeek(DayOfWeek(-1)), InvalidDay);
    EXPECT_STREQ(InvalidMonth().what(), "InvalidMonth");

    EXPECT_EQ(TextToDayOfWeek(U8("Mon")), Monday);
    EXPECT_EQ(TextToDayOfWeek(U8("Sat")), Saturday);
    // The match is exact and case-sensitive. Text that isn't a known abbreviation gives Sunday
    // instead of throwing, so a caller can't tell a failure from a real Sunday by the result.
    EXPECT_EQ(TextToDayOfWeek(U8("mon")), Sunday);
    EXPECT_EQ(TextToDayOfWeek(U8("Monday")), Sunday);
    EXPECT_EQ(TextToDayOfWeek(U8("")), Sunday);
}

TEST(CalendarDate, BufferWriters)
{
    BufferOfSize<8> b;
    b << Month(May) << DayOfWeek(Friday);
    EXPECT_EQ(MakeString(b.Filled()), "MayFri");
    // Six of the eight bytes are taken, so three more letters don't fit.
    EXPECT_THROW(b << Month(June), DataOverflow);
}
