/*
 * Checks the reading of time intervals from text: a count of days, a clock part of hours, minutes
 * and seconds, or both joined by a comma. Tables list accepted texts with their microseconds, and
 * rejected ones that must fail in both the throwing and the null-returning form. The last test
 * writes intervals out and reads them back, which ties the reader to the writer's format.
 */
#include "text/time/TextToInterval.h"

#include "text/time/TimeText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
// The length comes from strlen, so the terminating null is not part of the text.
ConstData C(const char* s) { return ConstData(s, std::strlen(s)); }
const int64_t second = 1000000;

class TextToIntervalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
}

TEST_F(TextToIntervalTest, Accepted)
{
    struct Case { const char* text; int64_t microseconds; };
    // One leading sign covers the whole interval, so "-1 day, 00:00:01" is -(86400 + 1) seconds.
    // Clock fields are not limited to 59: 100:99:99 is 360000 + 5940 + 99 = 366039 seconds.
    // Fractions below a microsecond are cut toward zero, and 1.001 gives 1000999 because its
    // nearest double, scaled up, lands just under 1001000.
    const Case cases[] = {
        {"1 day", 86400 * second},
        {"2 days", 172800 * second},
        {"2 day", 172800 * second},
        {"1 DAYS", 86400 * second},
        {"1.5 days", 129600 * second},
        {"00:00:00", 0},
        {"1:2:3", 3723 * second},
        {"100:99:99", 366039 * second},
        {"+00:01:00", 60 * second},
        {"00:00:01.5", 1500000},
        {"1 day, 00:00:01", 86401 * second},
        {"-1 day, 00:00:01", -86401 * second},
        {"- 2 days", -172800 * second},
        {"00:00:01.000500", 1000500},
        {"00:00:01.001", 1000999},
        {" \t1day,1:0:0\r\n", 90000 * second},
        {".5:0:0", 1800 * second},
        {"1.:0:0", 3600 * second},
        {"0:0:0.0000009", 0},
        {"-0:0:0.0000019", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextToInterval(C(c.text)).Microseconds(), c.microseconds) << c.text;
    // Beyond the 64-bit range the result saturates.
    EXPECT_EQ(TextToInterval(C("999999999999 days")).Microseconds(), INT64_MAX);
    EXPECT_EQ(TextToInterval(C("-999999999999 days")).Microseconds(), INT64_MIN);
}

TEST_F(TextToIntervalTest, Rejected)
{
    // Days come before the clock part, the comma between them is required, and a sign may stand
    // just once, at the very front. A bare number has no unit, and a clock part needs all three
    // fields.
    const char* texts[] = {"1 day 00:00:01", "00:01", "5", "", "   ", "days", "1 day,", "1 day, 1:2:3, 4", "--1 day",
                           "01:02:03, 1 day", "1 week", "1 dayss", "+-1 day", "1 day, 2 days", "1:2:3:4", "1 # day",
                           "1,5 days", "1 day, -1:0:0", "d", "1 days day"};
    for (const char* text : texts)
    {
        EXPECT_THROW(TextToInterval(C(text)), ParsingFailure) << text;
        EXPECT_TRUE(TryTextToInterval(C(text)).IsNull()) << text;
    }
    const NullOr<TimeInterval> day = TryTextToInterval(C("1 day"));
    ASSERT_FALSE(day.IsNull());
    EXPECT_EQ(day.Value().Microseconds(), 86400000000LL);
}

TEST_F(TextToIntervalTest, ReadsBackEveryWrittenInterval)
{
    // The set covers both signs, the largest microsecond counts around 2^53 that a double holds
    // exactly, and both ends of the 64-bit range.
    const int64_t values[] = {0, 1, -1, 999, 1000, 1000500, -1500000, 59 * second, 3599 * second + 999999,
                              86400 * second, -86400 * second, 86401 * second, 172800 * second + 1,
                              365LL * 86400 * second + 12345678, -98765432101234LL, 4102444799LL * second + 7,
                              INT64_MAX, INT64_MIN, (int64_t(1) << 53) - 1, -(int64_t(1) << 53) + 1};
    for (int64_t v : values)
    {
        const std::string text = MakeString(IntervalToText(TimeInterval(v)));
        const int64_t back = TextToInterval(C(text.c_str())).Microseconds();
        // Within a microsecond wherever a double holds the seconds that finely (about 285 years); the
        // extremes saturate back to themselves.
        const int64_t diff = back > v ? int64_t(uint64_t(back) - uint64_t(v)) : int64_t(uint64_t(v) - uint64_t(back));
        // The distance is taken in unsigned arithmetic because a signed subtraction could overflow
        // near the extremes. One microsecond is allowed since reading truncates, as with 1.001
        // seconds above.
        EXPECT_LE(diff, 1) << text;
    }
}
