/*
 * Checks the reading of dates, times of day and zones from mail-style text and from compact digit
 * strings. Text goes through a lexer, which feeds a parser, which fills an automaton with date,
 * time and zone. Most tests call the functions wrapped around that chain, and the last one drives
 * it by hand. Failures fall into two groups: text that doesn't fit the grammar, and well-formed
 * text whose values are impossible or lack a zone.
 */
#include "text/time/TextToTime.h"

#include "core/NotANumeral.h"
#include "text/time/TimeAutomaton.h"
#include "text/time/TimeLexer.h"
#include "text/time/TimeParser.h"
#include "text/time/TimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
// The result is built from pointers into the string's own bytes, so the string must outlive its
// use. A temporary, as in V(c.text), lasts until the end of the full expression, which covers the
// parse.
UStringRef<UTF8> V(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return UStringRef<UTF8>(p, p + s.size());
}
DateRecord D(unsigned d, Month m, uint32_t y) { return DateRecord((unsigned char)d, m, y); }
// Out-of-range fields pass through unchecked.
TimeOfDay T(unsigned h, unsigned m, unsigned s) { return TimeOfDay((unsigned char)h, (unsigned char)m, (unsigned char)s); }

class TextToTimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing here may depend on the machine's zone; a zone far from GMT would show it.
        setenv("TZ", "<+1130>-11:30", 1);
        // setenv changes just the environment; tzset makes the C library take it up. POSIX zone
        // strings count westward as positive, so -11:30 means eleven and a half hours east of GMT.
        tzset();
    }
};

// The kinds of failure the tests tell apart. None means that nothing was thrown.
enum class Outcome { Parsing, NoSuchDate, WrongDay, NoSuchTime, NoZone, Other, None };

// Runs the call and turns what it throws into an Outcome that a table can hold. An InvalidTime
// that is none of the listed kinds ends up as Other, which the compact-digit test relies on.
template <class F>
Outcome Classify(F f)
{
    try
    {
        f();
    }
    catch (const ParsingFailure&) { return Outcome::Parsing; }
    catch (const NoSuchDate&) { return Outcome::NoSuchDate; }
    catch (const WrongDayOfWeek&) { return Outcome::WrongDay; }
    catch (const NoSuchTimeOfDay&) { return Outcome::NoSuchTime; }
    catch (const NoTimeZone&) { return Outcome::NoZone; }
    catch (...) { return Outcome::Other; }
    return Outcome::None;
}
}

TEST_F(TextToTimeTest, AcceptsTheWrittenFormsAndTheirVariants)
{
    struct Case { const char* text; DateRecord date; TimeOfDay time; int32_t zone; };
    // Two-digit years count from 1900, so 26 is 1926, while 999 stays as it is. Zone digits are
    // hours and minutes without a limit of 59: +0099 is 99 minutes, and -0500 is -18000 seconds.
    // Letter case and the amount of white space don't matter, and seconds may be left out.
    const Case cases[] = {
        {"Tue, 15 Dec 2026 02:56:11 +0000", D(15, December, 2026), T(2, 56, 11), 0},
        {"15 Dec 2026 02:56 -0500", D(15, December, 2026), T(2, 56, 0), -18000},
        {"15 DEC 2026 02:56:11 Gmt", D(15, December, 2026), T(2, 56, 11), 0},
        {"15Dec2026 02:56:11GMT", D(15, December, 2026), T(2, 56, 11), 0},
        {"\t15\nDec\r\n2026  02 : 56 : 11\tEST ", D(15, December, 2026), T(2, 56, 11), -18000},
        {"5 Dec 26 02:56:11 +0530", D(5, December, 1926), T(2, 56, 11), 19800},
        {"15 Dec 999 02:56:11 GMT", D(15, December, 999), T(2, 56, 11), 0},
        {"sat,01 jan 2000 23:59:59 pdt", D(1, January, 2000), T(23, 59, 59), -25200},
        {"29 Feb 2024 00:00 ut", D(29, February, 2024), T(0, 0, 0), 0},
        {"1 Jan 1970 00:00:00 +0099", D(1, January, 1970), T(0, 0, 0), 99 * 60},
        {"1 Jan 1970 00:00:00 +2400", D(1, January, 1970), T(0, 0, 0), 86400},
        {"1 Jan 1970 00:00:00 -1200", D(1, January, 1970), T(0, 0, 0), -43200},
        {"Thu, 04 Jul 1776 12:00:00 CDT", D(4, July, 1776), T(12, 0, 0), -18000},
    };
    for (const Case& c : cases)
    {
        // Without a default zone the fields stay as written, in the zone the text names.
        const TimeObject t = TextToTime(V(c.text));
        EXPECT_EQ(t.date, c.date) << c.text;
        EXPECT_EQ(t.time, c.time) << c.text;
        EXPECT_EQ(t.zone.seconds, c.zone) << c.text;
        // A zone holds its offset twice, in seconds and as an interval, and the two have to agree.
        EXPECT_EQ(t.zone.offset.Microseconds(), int64_t(c.zone) * 1000000) << c.text;
    }
}

TEST_F(TextToTimeTest, DefaultZone)
{
    // When the text names a zone, the default is the zone the result is moved to: 02:56 at -0500
    // is 07:56 GMT.
    const TimeObject moved = TextToTime(U8("15 Dec 2026 02:56 -0500"), TimeZone());
    EXPECT_EQ(moved.date, D(15, December, 2026));
    EXPECT_EQ(moved.time, T(7, 56, 0));
    EXPECT_EQ(moved.zone.seconds, 0);

    // 01:00 at +0100 is midnight GMT, and two hours further west it is still the previous day and
    // year.
    const TimeObject across = TextToTime(U8("1 Jan 2027 01:00:00 +0100"), TimeZone(-7200));
    EXPECT_EQ(across.date, D(31, December, 2026));
    EXPECT_EQ(across.time, T(22, 0, 0));

    // A single-letter zone is accepted by the grammar but counts as no zone given. With a default,
    // the time is then taken as already being in that zone and isn't shifted.
    for (const char* text : {"15 Dec 2026 02:56:11", "15 Dec 2026 02:56:11 z", "15 Dec 2026 02:56:11 A"})
    {
        EXPECT_EQ(Classify([&] { TextToTime(V(text)); }), Outcome::NoZone) << text;
        const TimeObject t = TextToTime(V(text), TimeZone(3600));
        EXPECT_EQ(t.time, T(2, 56, 11)) << text;
        EXPECT_EQ(t.zone.seconds, 3600) << text;
    }
}

TEST_F(TextToTimeTest, Rejections)
{
    struct Case { const char* text; Outcome outcome; };
    // Here the hour, minute and second need exactly two digits, and the comma belongs after the
    // weekday and nowhere else. Names are the three-letter forms. Among well-formed texts the date
    // is checked first, then the time of day, then the weekday: 15 December 2026 is a Tuesday, yet
    // "Mon" with 24:00:00 reports the time.
    const Case cases[] = {
        {"Tue 15 Dec 2026 02:56:11 GMT", Outcome::Parsing},
        {"15 Dec 2026 2:56:11 GMT", Outcome::Parsing},
        {"15 Dec 2026", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 +00", Outcome::Parsing},
        {"15 Dec 2026 02:56:11.5 GMT", Outcome::Parsing},
        {"15 Dec 2026, 02:56:11 GMT", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 GMT+0100", Outcome::Parsing},
        {"Tuesday, 15 December 2026 02:56:11 GMT", Outcome::Parsing},
        {"", Outcome::Parsing},
        {"   ", Outcome::Parsing},
        {"15 Dec 02026 02:56:11 GMT", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 GMT GMT", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 cet", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 j", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 +0000 x", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 #", Outcome::Parsing},
        {"015 Dec 2026 02:56:11 GMT", Outcome::Parsing},
        {"15 Dec 2026 02:5:11 GMT", Outcome::Parsing},
        {"Dec 15 2026 02:56:11 GMT", Outcome::Parsing},
        {"15 Dec 2026 02:56:11 \xc3\xa9", Outcome::Parsing},
        {"Mon, 15 Dec 2026 02:56:11 GMT", Outcome::WrongDay},
        {"31 Feb 2026 02:56:11 GMT", Outcome::NoSuchDate},
        {"00 Jan 2026 02:56:11 GMT", Outcome::NoSuchDate},
        {"31 Apr 2026 02:56:11 GMT", Outcome::NoSuchDate},
        {"29 Feb 2023 02:56:11 GMT", Outcome::NoSuchDate},
        {"Mon, 31 Feb 2026 02:56:11 GMT", Outcome::NoSuchDate},  // the date is checked first
        {"15 Dec 2026 24:00:00 GMT", Outcome::NoSuchTime},
        {"15 Dec 2026 23:60:00 GMT", Outcome::NoSuchTime},
        {"15 Dec 2026 23:00:60 GMT", Outcome::NoSuchTime},
        {"31 Feb 2026 24:00:00 GMT", Outcome::NoSuchDate},
        {"Mon, 15 Dec 2026 24:00:00 GMT", Outcome::NoSuchTime},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Classify([&] { TextToTime(V(c.text)); }), c.outcome) << c.text;
    // Having a default zone doesn't skip the weekday check.
    EXPECT_EQ(Classify([&] { TextToTime(V("Mon, 15 Dec 2026 02:56:11"), TimeZone()); }), Outcome::WrongDay);
    // The impossible values are all InvalidTime; a parsing failure is not.
    EXPECT_THROW(TextToTime(U8("31 Feb 2026 02:56:11 GMT")), InvalidTime);
    // A missing zone belongs to the InvalidTime family too, although the text itself parses.
    EXPECT_THROW(TextToTime(U8("15 Dec 2026 02:56:11")), InvalidTime);
}

TEST_F(TextToTimeTest, RoundTripsThroughTheWrittenForm)
{
    // The written form pads years to four digits. Year 0000 comes back as year 0, not 1900, so the
    // two-digit rule depends on the number of digits and not on the value. -0030 shows that the
    // sign survives when the hours are zero.
    const char* texts[] = {
        "Tue, 15 Dec 2026 02:56:11 +0000", "Thu, 01 Jan 1970 00:00:00 +0000", "Wed, 31 Dec 1969 23:59:59 -0500",
        "Tue, 29 Feb 2000 12:34:56 +0530", "Fri, 31 Dec 9999 23:59:59 -1200", "Mon, 01 Jan 1900 00:00:00 +1400",
        "Fri, 01 Mar 0999 01:02:03 +0001", "Sat, 01 Jan 0000 00:00:00 -0030",
    };
    for (const char* text : texts)
        EXPECT_EQ(MakeString(TimeToText(TextToTime(V(text)))), text);
    // And instants through text and back, in zones either side of GMT.
    for (int64_t s : {0LL, -1LL, 1797303371LL, -2208988800LL, 951782400LL, 4102444799LL})
        for (int32_t z : {0, 3600, -18000, 19800, -34200})
        {
            // The seconds are whole because the text has no place for fractions.
            const Instant i(s * 1000000);
            const auto text = TimeToText(i, TimeZone(z));
            const TimeObject t = TextToTime(V(MakeString(text)));
            EXPECT_EQ(Instant(t), i) << MakeString(text);
            // Equal instants alone would not show a changed offset, so the zone is compared
            // separately.
            EXPECT_EQ(t.zone.seconds, z);
        }
}

TEST_F(TextToTimeTest, DatesTimesOfDayAndZonedTimesOfDay)
{
    EXPECT_EQ(TextToDate(U8("Tue, 15 Dec 2026")), D(15, December, 2026));
    EXPECT_EQ(TextToDate(U8("15 Dec 26")), D(15, December, 1926));
    EXPECT_EQ(TextToDate(U8("1 jan 2000")), D(1, January, 2000));
    EXPECT_EQ(Classify([] { TextToDate(U8("Dec 2026")); }), Outcome::Parsing);
    // The whole text has to be a date; a time after it is an error, not ignored.
    EXPECT_EQ(Classify([] { TextToDate(U8("15 Dec 2026 02:56")); }), Outcome::Parsing);
    EXPECT_EQ(Classify([] { TextToDate(U8("Wed, 15 Dec 2026")); }), Outcome::WrongDay);
    EXPECT_EQ(Classify([] { TextToDate(U8("30 Feb 2026")); }), Outcome::NoSuchDate);

    // A time of day on its own may have a one-digit hour, unlike the time in a full date. Minutes
    // still need two digits.
    EXPECT_EQ(TextToTimeOfDay(U8("2:56")), T(2, 56, 0));
    EXPECT_EQ(TextToTimeOfDay(U8("02:56:11")), T(2, 56, 11));
    EXPECT_EQ(Classify([] { TextToTimeOfDay(U8("2:5")); }), Outcome::Parsing);
    EXPECT_EQ(Classify([] { TextToTimeOfDay(U8("02:56 GMT")); }), Outcome::Parsing);
    EXPECT_EQ(Classify([] { TextToTimeOfDay(U8("25:00")); }), Outcome::NoSuchTime);

    const ZonedTimeOfDay a = TextToZonedTimeOfDay(U8("2:56 +0100"));
    EXPECT_EQ(a.time, T(2, 56, 0));
    EXPECT_EQ(a.zone.seconds, 3600);
    const ZonedTimeOfDay b = TextToZonedTimeOfDay(U8("02:56:11 est"));
    EXPECT_EQ(b.time, T(2, 56, 11));
    EXPECT_EQ(b.zone.seconds, -18000);
    EXPECT_EQ(Classify([] { TextToZonedTimeOfDay(U8("02:56:11")); }), Outcome::NoZone);
    EXPECT_EQ(Classify([] { TextToZonedTimeOfDay(U8("02:56:11 y")); }), Outcome::NoZone);
    // With no zone in the text, the default is attached and the clock time stays as it is.
    const ZonedTimeOfDay c = TextToZonedTimeOfDay(U8("02:56:11"), TimeZone(-3600));
    EXPECT_EQ(c.time, T(2, 56, 11));
    EXPECT_EQ(c.zone.seconds, -3600);
    // 00:30 at +0100 is 23:30 GMT on the day before. There is no date to carry into, so the time
    // just wraps.
    const ZonedTimeOfDay d = TextToZonedTimeOfDay(U8("00:30 +0100"), TimeZone());
    EXPECT_EQ(d.time, T(23, 30, 0));
    EXPECT_EQ(d.zone.seconds, 0);
}

TEST_F(TextToTimeTest, CompactDigits)
{
    // The zone is attached without shifting the digits. Parts left off the end count as zero, so
    // eight digits mean midnight.
    const TimeObject a = Text_YYYYMMDDhhmm_ToTimeObject(U8("20261215"), TimeZone(3600));
    EXPECT_EQ(a.date, D(15, December, 2026));
    EXPECT_EQ(a.time, T(0, 0, 0));
    EXPECT_EQ(a.zone.seconds, 3600);
    EXPECT_EQ(Text_YYYYMMDDhhmm_ToTimeObject(U8("2026121502"), TimeZone()).time, T(2, 0, 0));
    EXPECT_EQ(Text_YYYYMMDDhhmm_ToTimeObject(U8("202612150256"), TimeZone()).time, T(2, 56, 0));
    EXPECT_EQ(Text_YYYYMMDDhhmm_ToTimeObject(U8("20261215025611"), TimeZone()).time, T(2, 56, 11));
    // Fields are cut by position and read as signed numerals, so "+1" is month 1. Below, "-1" is a
    // numeral as well, and fails later as an impossible date.
    EXPECT_EQ(Text_YYYYMMDDhhmm_ToTimeObject(U8("2026+115"), TimeZone()).date, D(15, January, 2026));
    // The lengths 9, 16, 0 and 4 match none of the accepted 8, 10, 12 and 14.
    for (const char* text : {"202612150", "2026121502561100", "", "2026"})
        EXPECT_EQ(Classify([&] { Text_YYYYMMDDhhmm_ToTimeObject(V(text), TimeZone()); }), Outcome::Other) << text;
    EXPECT_THROW(Text_YYYYMMDDhhmm_ToTimeObject(U8("202612150"), TimeZone()), InvalidTime);
    // Impossible dates and times are refused, not handed on.
    EXPECT_THROW(Text_YYYYMMDDhhmm_ToTimeObject(U8("20261399"), TimeZone()), NoSuchDate);
    EXPECT_THROW(Text_YYYYMMDDhhmm_ToTimeObject(U8("20260230"), TimeZone()), NoSuchDate);
    EXPECT_THROW(Text_YYYYMMDDhhmm_ToTimeObject(U8("2026-115"), TimeZone()), NoSuchDate);
    EXPECT_THROW(Text_YYYYMMDDhhmm_ToTimeObject(U8("2026121524"), TimeZone()), NoSuchTimeOfDay);
    // A blank inside a two-character field is not skipped, so " 1" is no numeral.
    EXPECT_THROW(Text_YYYYMMDDhhmm_ToTimeObject(U8("20261215 1"), TimeZone()), NotANumeral);
    EXPECT_THROW(Text_YYYYMMDDhhmm_ToTimeObject(U8("2026121x"), TimeZone()), NotANumeral);
}

TEST(TimeLexer, WordTableIsSortedAndComplete)
{
    const auto& table = TimeLexer::ReservedWords();
    ASSERT_EQ(table.Size(), 54u);
    for (const char* w : {"sun", "sat", "jan", "dec", "gmt", "ut", "pdt", "a", "m", "n", "y", "z"})
        EXPECT_NE(table.LookFor(ConstData(w, std::strlen(w))), nullptr) << w;
    // The letter j names no zone, which is why a text ending in it fails to parse instead of
    // lacking a zone.
    EXPECT_EQ(table.LookFor(ConstData("j", 1)), nullptr);
    EXPECT_EQ(table.LookFor(ConstData("GMT", 3)), nullptr) << "the lexer lowers case before the lookup";
    // For zones the value is the offset in seconds, here 12 hours. The letters have offsets in the
    // table even though the parse functions treat them as no zone.
    EXPECT_EQ(table[ConstData("m", 1)].value, 43200);
    EXPECT_EQ(table[ConstData("y", 1)].value, -43200);
    EXPECT_EQ(table[ConstData("n", 1)].value, -3600);
    EXPECT_EQ(table[ConstData("cdt", 3)].value, -18000);
    EXPECT_EQ(table[ConstData("tue", 3)].partOfSpeech, TimeLanguage::DayName);
    // For weekday names the value is the day's number, with Sunday as 0.
    EXPECT_EQ(table[ConstData("tue", 3)].value, 2);
}

TEST_F(TextToTimeTest, PiecesOfAnyLengthGiveTheSameParse)
{
    const std::string text = "Tue, 15 Dec 2026 02:56:11 -0530";
    // Piece sizes from one byte to the whole text put a cut inside every token at some point, so
    // the lexer has to carry unfinished tokens from one Receive to the next.
    for (std::size_t piece = 1; piece <= text.size(); ++piece)
    {
        TimeAutomaton a;
        TimeParser parser(a, TimeLanguage::TheGrammar());
        // Each stage is built on the next one, so the automaton comes first and the lexer last.
        TimeLexer lexer(parser);
        lexer.Start();
        for (std::size_t at = 0; at < text.size(); at += piece)
            lexer.Receive(ConstData(text.data() + at, std::min(piece, text.size() - at)));
        // The last token has no character after it to end it, so the end must be announced before
        // the results are read.
        lexer.ReceiveEnd();
        ASSERT_TRUE(a.Valid()) << piece;
        EXPECT_EQ(a.Date(), D(15, December, 2026)) << piece;
        EXPECT_EQ(a.Time(), T(2, 56, 11)) << piece;
        EXPECT_EQ(a.Zone().seconds, -19800) << piece;
        EXPECT_TRUE(a.ZoneGiven());
    }
    // A lexer and parser can be started again for the next text.
    TimeAutomaton a;
    TimeParser parser(a, TimeLanguage::TimeOfDayGrammar());
    TimeLexer lexer(parser);
    lexer.Start();
    lexer.Receive(ConstData("12:", 3));
    // "12:" is a valid beginning, so the failure shows up when the end is announced.
    EXPECT_THROW(lexer.ReceiveEnd(), ParsingFailure);
    // Start has to drop what the failed text left behind. The pieces "1", "2:3" and "4" then join
    // to 12:34.
    lexer.Start();
    lexer.Receive(ConstData("1", 1));
    lexer.Receive(ConstData("2:3", 3));
    lexer.Receive(ConstData("4", 1));
    lexer.ReceiveEnd();
    EXPECT_EQ(a.Time(), T(12, 34, 0));
}
