#include "text/time/TimeText.h"

#include "core/DataOverflow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <cstdint>
#include <string>

// The process's own zone, so that nothing depends on the machine's.
static const bool zoneSet = (setenv("TZ", "UTC", 1), tzset(), true);

namespace
{
template <unsigned N>
std::string S(const USAsciiStringOfCapacity<N>& t) { return MakeString(t); }
DateRecord D(unsigned d, Month m, uint32_t y) { return DateRecord((unsigned char)d, m, y); }
TimeOfDay T(unsigned h, unsigned m, unsigned s) { return TimeOfDay((unsigned char)h, (unsigned char)m, (unsigned char)s); }
const int64_t second = 1000000;
}

TEST(TimeText, DatesAndTimesOfDay)
{
    EXPECT_EQ(S(DateToText(D(15, December, 2026))), "Tue, 15 Dec 2026");
    EXPECT_EQ(S(DateToText(D(5, January, 2026))), "Mon, 05 Jan 2026");
    EXPECT_EQ(S(DateToText(D(1, March, 999))), "Fri, 01 Mar 0999");
    EXPECT_EQ(S(DateToISO8601Text(D(15, December, 2026))), "2026-12-15");
    EXPECT_EQ(S(DateToISO8601Text(D(9, February, 7))), "0007-02-09");
    EXPECT_EQ(S(TimeOfDayToText(T(2, 56, 11))), "02:56:11");
    EXPECT_EQ(S(TimeOfDayToText(T(23, 0, 9))), "23:00:09");
    EXPECT_EQ(S(ZonedTimeOfDayToText(ZonedTimeOfDay(T(2, 56, 11), TimeZone()))), "02:56:11 +0000");
    EXPECT_THROW(DateToText(D(1, Month(13), 2026)), InvalidMonth);
    EXPECT_THROW(DateToISO8601Text(D(1, Month(0), 2026)), InvalidMonth);
    EXPECT_THROW(DateToText(D(1, January, 10000)), DataOverflow);
}

TEST(TimeText, Zones)
{
    const std::pair<int32_t, const char*> cases[] = {
        {0, "+0000"}, {-18000, "-0500"}, {19800, "+0530"}, {-30, "-0000"}, {3659, "+0100"}, {-43200, "-1200"},
        {50400, "+1400"}, {359940, "+9959"}};
    for (const auto& c : cases)
        EXPECT_EQ(S(TimeZoneToText(TimeZone(c.first))), c.second) << c.first;
    EXPECT_THROW(TimeZoneToText(TimeZone(360000)), DataOverflow);
}

TEST(TimeText, WholeTimes)
{
    const TimeObject epoch(Instant(0), TimeZone());
    EXPECT_EQ(S(TimeToText(epoch)), "Thu, 01 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(S(TimeToISO8601Text(epoch)), "1970-01-01T00:00:00+0000");
    EXPECT_EQ(S(TimeToExcelText(epoch)), "1970-01-01 00:00:00");

    const Instant i(1797303371LL * second);
    EXPECT_EQ(S(TimeToText(i, TimeZone())), "Tue, 15 Dec 2026 02:56:11 +0000");
    EXPECT_EQ(S(TimeToText(i, TimeZone(3600))), "Tue, 15 Dec 2026 03:56:11 +0100");
    EXPECT_EQ(S(TimeToText(i, TimeZone(-18000))), "Mon, 14 Dec 2026 21:56:11 -0500");
    const TimeObject t(i, TimeZone(19800));
    EXPECT_EQ(S(TimeToISO8601Text(t)), "2026-12-15T08:26:11+0530");
    EXPECT_EQ(S(TimeToExcelText(t)), "2026-12-15 08:26:11");
    EXPECT_EQ(S(TimeToText(Instant(-1000001), TimeZone())), "Wed, 31 Dec 1969 23:59:59 +0000");
    EXPECT_EQ(S(TimeToText(TimeObject(D(31, December, 9999), T(23, 59, 59), TimeZone(-43200)))),
              "Fri, 31 Dec 9999 23:59:59 -1200");
}

TEST(TimeText, Intervals)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00:00"},
        {86400 * second, "1 day"},
        {2 * 86400 * second, "2 days"},
        {86401 * second, "1 day, 00:00:01"},
        {-86401 * second, "-1 day, 00:00:01"},
        {-1500000, "-00:00:01.500"},
        {1, "00:00:00.000001"},
        {1000500, "00:00:01.000500"},
        {90 * 60 * second, "01:30:00"},
        {(86400 + 2 * 3600 + 3 * 60 + 4) * second + 500000, "1 day, 02:03:04.500"},
        {-3 * 86400 * second, "-3 days"},
        {INT64_MAX, "106751991 days, 04:00:54.775807"},
        {INT64_MIN, "-106751991 days, 04:00:54.775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(IntervalToText(TimeInterval(c.first))), c.second) << c.first;
}

TEST(TimeText, BufferWritersAppend)
{
    BufferOfSize<64> b;
    b << D(15, December, 2026);
    b.Put('|');
    b << T(2, 56, 11) << TimeZone(-18000);
    b.Put('|');
    b << TimeInterval(1000500);
    EXPECT_EQ(MakeString(b.Filled()), "Tue, 15 Dec 2026|02:56:11-0500|00:00:01.000500");
    BufferOfSize<4> small;
    EXPECT_THROW(small << T(1, 2, 3), DataOverflow);
}
