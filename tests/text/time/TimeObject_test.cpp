/*
 * Checks times of day, zoned times and full time objects, and their conversion to and from
 * instants counted in microseconds since 1970. A time object holds local fields with their zone,
 * so moving it to another zone changes the fields but not the moment. Arithmetic carries into the
 * date, while a bare time of day wraps round midnight. The last tests cover broken-down C times
 * and the system clock under several process zones.
 */
#include "text/time/TimeObject.h"
#include "text/time/ZonedTimeOfDay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
DateRecord D(unsigned d, Month m, uint32_t y) { return DateRecord((unsigned char)d, m, y); }
TimeOfDay T(unsigned h, unsigned m, unsigned s) { return TimeOfDay((unsigned char)h, (unsigned char)m, (unsigned char)s); }

class TimeObjectTest : public ::testing::Test
{
protected:
    // The last test changes TZ for the whole process, so the zone is set afresh before each test.
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
}

TEST_F(TimeObjectTest, TimesOfDayWrapRoundMidnight)
{
    TimeOfDay t = T(23, 59, 30);
    // 23:59:30 is second 86370; adding 45 gives 86415, which is 15 past the end of the day.
    t += uint32_t(45);
    EXPECT_EQ(t, T(0, 0, 15));
    t = T(0, 0, 10);
    t -= uint32_t(20);
    EXPECT_EQ(t, T(23, 59, 50));
    t += int32_t(-50);
    EXPECT_EQ(t, T(23, 59, 0));
    // Subtracting a negative amount moves forward, again across midnight.
    t -= int32_t(-61);
    EXPECT_EQ(t, T(0, 0, 1));
    t.SetSecondOfDay(86400 + 3723);
    EXPECT_EQ(t, T(1, 2, 3));
    // A difference is a plain signed count of seconds.
    EXPECT_EQ(T(1, 0, 0) - T(0, 0, 1), 3599);
    EXPECT_TRUE(T(1, 59, 59) < T(2, 0, 0));
    EXPECT_FALSE(T(24, 0, 0).Valid());
    EXPECT_FALSE(T(1, 60, 0).Valid());
    EXPECT_TRUE(T(23, 59, 59).Valid());
}

TEST_F(TimeObjectTest, ZonedTimesOfDay)
{
    ZonedTimeOfDay z(T(1, 0, 0), TimeZone());
    ZonedTimeOfDay east = z;
    // Setting the zone shifts the clock time by the change of offset, so the moment stays the
    // same.
    east.SetTimeZone(TimeZone(7200));
    EXPECT_EQ(east.time, T(3, 0, 0));
    ZonedTimeOfDay west = z;
    west.SetTimeZone(TimeZone(-7200));
    EXPECT_EQ(west.time, T(23, 0, 0));
    EXPECT_EQ(west.zone.offset.Microseconds(), -7200000000LL);
    // 03:00 at +0200 and 23:00 at -0200 are both 01:00 GMT once the day is wrapped. Without the
    // wrap the second would be 25:00 and compare unequal.
    EXPECT_TRUE(east == west);
    EXPECT_TRUE(z == east);
    EXPECT_FALSE(z == ZonedTimeOfDay(T(1, 0, 0), TimeZone(3600)));
}

TEST_F(TimeObjectTest, InstantsInZonesTruncateTowardZero)
{
    const TimeObject epoch(Instant(0), TimeZone());
    EXPECT_EQ(epoch.date, D(1, January, 1970));
    EXPECT_EQ(epoch.time, T(0, 0, 0));
    EXPECT_EQ(epoch.zone.seconds, 0);
    EXPECT_EQ(TimeObject().date, D(1, January, 1970));

    const TimeObject west(Instant(0), TimeZone(-18000));
    EXPECT_EQ(west.date, D(31, December, 1969));
    EXPECT_EQ(west.time, T(19, 0, 0));
    EXPECT_EQ(west.zone.seconds, -18000);

    // One microsecond before 1970 is cut to second 0 and so stays in 1970. It takes more than a
    // whole second, as in the next case, to reach 23:59:59 of the day before.
    EXPECT_EQ(TimeObject(Instant(-1), TimeZone()).time, T(0, 0, 0));
    EXPECT_EQ(TimeObject(Instant(-1), TimeZone()).date, D(1, January, 1970));
    EXPECT_EQ(TimeObject(Instant(-1000001), TimeZone()).date, D(31, December, 1969));
    EXPECT_EQ(TimeObject(Instant(-1000001), TimeZone()).time, T(23, 59, 59));

    // The 999999 microseconds are dropped, not rounded up to 03:56:12.
    const TimeObject tue(Instant(1797303371LL * 1000000 + 999999), TimeZone(3600));
    EXPECT_EQ(tue.date, D(15, December, 2026));
    EXPECT_EQ(tue.time, T(3, 56, 11));

    const TimeObject old(Instant(-2208988800LL * 1000000), TimeZone(19800));
    EXPECT_EQ(old.date, D(1, January, 1900));
    EXPECT_EQ(old.time, T(5, 30, 0));
}

TEST_F(TimeObjectTest, InstantRoundTripIsWholeSecondsInAnyZone)
{
    // The last two are the final second of year 9999 and the start of year 1. In the zones below
    // they spill into year 10000 and year 0, and must still convert back.
    const int64_t instants[] = {0, -1, 1, 999999, -999999, -1000001, 1797303371123456LL, -2208988800000001LL,
                                253402300799000000LL, -62135596800000000LL};
    // The offset of -30 seconds shows that zones need not be whole minutes.
    const int32_t zones[] = {0, 3600, -18000, 19800, -43200, 50400, -30};
    for (int64_t us : instants)
        for (int32_t z : zones)
        {
            const TimeObject t{Instant(us), TimeZone(z)};
            EXPECT_TRUE(t.Valid());
            // Integer division truncates toward zero, the same rule as the conversion, so -1 is
            // expected to come back as 0.
            EXPECT_EQ(Instant(t).Microseconds(), us / 1000000 * 1000000) << us << " " << z;
        }
    // Midnight in a zone one hour east comes an hour before midnight GMT, hence the negative
    // result.
    EXPECT_EQ(Instant(TimeObject(D(1, January, 1970), T(0, 0, 0), TimeZone(3600))).Microseconds(), -3600000000LL);
}

TEST_F(TimeObjectTest, SecondArithmeticCarriesIntoTheDate)
{
    const TimeObject midnight(D(1, March, 2024), T(0, 0, 0), TimeZone());
    const TimeObject before = midnight - 1;
    EXPECT_EQ(before.date, D(29, February, 2024));
    EXPECT_EQ(before.time, T(23, 59, 59));
    const TimeObject later = midnight + (86400LL * 3 + 5);
    EXPECT_EQ(later.date, D(4, March, 2024));
    EXPECT_EQ(later.time, T(0, 0, 5));
    EXPECT_EQ(later - midnight, 86400LL * 3 + 5);
    EXPECT_EQ(midnight - later, -(86400LL * 3 + 5));
    TimeObject t(D(31, December, 2024), T(23, 0, 0), TimeZone());
    t += 3600;
    EXPECT_EQ(t.date, D(1, January, 2025));
    EXPECT_EQ(t.time, T(0, 0, 0));
    // 366 days back from 1 January 2025 is 1 January 2024, since 2024 is leap. The extra second
    // then crosses into 2023.
    t += -86400LL * 366 - 1;
    EXPECT_EQ(t.date, D(31, December, 2023));
    EXPECT_EQ(t.time, T(23, 59, 59));
}

TEST_F(TimeObjectTest, ComparisonsBringBothIntoOneZone)
{
    const Instant i(1797303371LL * 1000000);
    const TimeObject a(i, TimeZone(3600));
    const TimeObject b(i, TimeZone(-18000));
    // The fields differ, 03:56:11 on the 15th against 21:56:11 on the 14th, so comparing them
    // directly would fail.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_EQ(a - b, 0);
    // This moment is a second later but its local clock shows 14:56:12 on the 14th, so order must
    // not be judged by the fields.
    const TimeObject c(i + TimeInterval::Second(), TimeZone(-43200));
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
    EXPECT_EQ(c - a, 1);
    EXPECT_TRUE(a != c);
    TimeObject moved = a;
    moved.SetTimeZone(TimeZone(-18000));
    EXPECT_EQ(moved.date, b.date);
    EXPECT_EQ(moved.time, b.time);
    EXPECT_EQ(Instant(moved), i);
}

TEST_F(TimeObjectTest, ZoneDifferenceOfBrokenDownTimes)
{
    tm a{};
    tm b{};
    // tm_year counts from 1900 and tm_yday from 0. Month and day of the month stay zero, as the
    // difference comes from the year, day of the year and time.
    a.tm_year = 101; a.tm_yday = 0; a.tm_hour = 1;           // 1 Jan 2001 01:00
    b.tm_year = 100; b.tm_yday = 365; b.tm_hour = 23;        // 31 Dec 2000 23:00 (2000 is leap)
    EXPECT_EQ(TmDifferenceInSeconds(a, b), 7200);
    EXPECT_EQ(TmDifferenceInSeconds(b, a), -7200);
    a = tm{}; b = tm{};
    a.tm_year = 70; b.tm_year = 60; a.tm_sec = 1;              // 1970 - 1960, across 1964 and 1968
    // Ten years of 365 days plus the leap days of 1960, 1964 and 1968 make 3653 days.
    EXPECT_EQ(TmDifferenceInSeconds(a, b), 3653 * 86400 + 1);
}

TEST_F(TimeObjectTest, TheClockInTheProcessZone)
{
    EXPECT_EQ(TimeZone::Local().seconds, 0);
    // Reading the clock before and after gives bounds that hold even if a second ticks over in
    // between.
    const time_t before = time(nullptr);
    const Instant now = Instant::Now();
    const time_t after = time(nullptr);
    EXPECT_EQ(now.Microseconds() % 1000000, 0);
    EXPECT_GE(now.Microseconds() / 1000000, int64_t(before));
    EXPECT_LE(now.Microseconds() / 1000000, int64_t(after));
    // Whole seconds read one after the other: no further apart than the clock moved around both readings.
    const time_t aroundStart = time(nullptr);
    // The two readings are separate, so they may differ by as much time as passed around them.
    const TimeObject g = NowGMT();
    const TimeObject l = NowLocalTime();
    const time_t aroundEnd = time(nullptr);
    EXPECT_LE(l - g, int64_t(aroundEnd - aroundStart));
    EXPECT_EQ(l.zone.seconds, 0);

    // A zone east of GMT, without daylight saving.
    setenv("TZ", "<+0530>-5:30", 1);
    tzset();
    // The POSIX string has the sign reversed: -5:30 there is 5 * 3600 + 1800 = 19800 seconds east.
    EXPECT_EQ(TimeZone::Local().seconds, 19800);
    const time_t b2 = time(nullptr);
    const Instant n2 = Instant::Now();
    const time_t a2 = time(nullptr);
    EXPECT_GE(n2.Microseconds() / 1000000, int64_t(b2)) << "Now is independent of the zone";
    EXPECT_LE(n2.Microseconds() / 1000000, int64_t(a2)) << "Now is independent of the zone";
    EXPECT_EQ(NowLocalTime().zone.seconds, 19800);
    const DateRecord today = Today(TimeZone(19800));
    // The date depends on when the test runs, so just its validity is checked.
    EXPECT_TRUE(today.Valid());

    setenv("TZ", "<-05>5", 1);
    tzset();
    // The same checks west of GMT, where the local offset is negative.
    EXPECT_EQ(TimeZone::Local().seconds, -18000);
    const time_t b3 = time(nullptr);
    const Instant n3 = Instant::Now();
    const time_t a3 = time(nullptr);
    EXPECT_GE(n3.Microseconds() / 1000000, int64_t(b3));
    EXPECT_LE(n3.Microseconds() / 1000000, int64_t(a3));
}
