/*
 * Reads dates, times and zones from text along two paths. Free-form text runs through lexer,
 * parser and TimeAutomaton with the grammar that suits the entry point; the compact digit form is
 * cut at fixed offsets. Grammar and plausibility are separate stages: checks after the parse turn
 * impossible values into exceptions before a result is returned.
 */
#include "text/time/TextToTime.h"

#include "core/AsciiNumerals.h"
#include "text/time/TimeAutomaton.h"
#include "text/time/TimeLanguage.h"
#include "text/time/TimeLexer.h"
#include "text/time/TimeParser.h"

namespace
{
ConstData Bytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.SizeInUnits()); }

void Parse(const UStringRef<UTF8>& text, const TimeLanguage::TimeGrammar& grammar, TimeAutomaton& automaton)
{
    TimeParser parser(automaton, grammar);
    TimeLexer lexer(parser);
    lexer.Start();
    lexer.Receive(Bytes(text));
    lexer.ReceiveEnd();
}

void CheckDate(const TimeAutomaton& a)
{
    if (!a.Date().Valid())
        throw NoSuchDate();
}

void CheckTimeOfDay(const TimeAutomaton& a)
{
    if (!a.Time().Valid())
        throw NoSuchTimeOfDay();
}

void CheckDayOfWeek(const TimeAutomaton& a)
{
    if (!a.DayOfWeekMatches())
        throw WrongDayOfWeek();
}

void ParseTime(const UStringRef<UTF8>& text, TimeAutomaton& a)
{
    Parse(text, TimeLanguage::TheGrammar(), a);
    // The date is checked before the day name, so Mon, 31 Feb 2026 is reported as NoSuchDate
    // whatever weekday was worked out for it.
    CheckDate(a);
    CheckTimeOfDay(a);
    CheckDayOfWeek(a);
}

void ParseZonedTimeOfDay(const UStringRef<UTF8>& text, TimeAutomaton& a)
{
    Parse(text, TimeLanguage::ZonedTimeOfDayGrammar(), a);
    CheckTimeOfDay(a);
}

// Reads two digits without a length check; the caller must know that offset + 2 lies within the
// text.
uint32_t Field(ConstData text, unsigned offset)
{
    return ReadAsciiDecimalNumeral(ConstData(text.Start() + offset, 2));
}
}

TimeObject TextToTime(const UStringRef<UTF8>& text)
{
    TimeAutomaton a;
    ParseTime(text, a);
    if (!a.ZoneGiven())
        throw NoTimeZone();
    return TimeObject(a.Date(), a.Time(), a.Zone());
}

TimeObject TextToTime(const UStringRef<UTF8>& text, TimeZone z)
{
    TimeAutomaton a;
    ParseTime(text, a);
    if (!a.ZoneGiven())
        return TimeObject(a.Date(), a.Time(), z);
    // The fields are first bound to the zone they were written in and then converted; using z at
    // once would name another moment. 02:56 +0100 read for UTC gives 01:56.
    TimeObject t(a.Date(), a.Time(), a.Zone());
    t.SetTimeZone(z);
    return t;
}

DateRecord TextToDate(const UStringRef<UTF8>& text)
{
    TimeAutomaton a;
    Parse(text, TimeLanguage::DateGrammar(), a);
    CheckDate(a);
    CheckDayOfWeek(a);
    return a.Date();
}

TimeOfDay TextToTimeOfDay(const UStringRef<UTF8>& text)
{
    TimeAutomaton a;
    Parse(text, TimeLanguage::TimeOfDayGrammar(), a);
    CheckTimeOfDay(a);
    return a.Time();
}

ZonedTimeOfDay TextToZonedTimeOfDay(const UStringRef<UTF8>& text)
{
    TimeAutomaton a;
    ParseZonedTimeOfDay(text, a);
    if (!a.ZoneGiven())
        throw NoTimeZone();
    return ZonedTimeOfDay(a.Time(), a.Zone());
}

ZonedTimeOfDay TextToZonedTimeOfDay(const UStringRef<UTF8>& text, TimeZone z)
{
    TimeAutomaton a;
    ParseZonedTimeOfDay(text, a);
    // Also the case after a military letter, which sets no zone, so z applies then.
    if (!a.ZoneGiven())
        return ZonedTimeOfDay(a.Time(), z);
    ZonedTimeOfDay t(a.Time(), a.Zone());
    t.SetTimeZone(z);
    return t;
}

TimeObject Text_YYYYMMDDhhmm_ToTimeObject(const UStringRef<UTF8>& text, const TimeZone& z)
{
    const ConstData bytes = Bytes(text);
    const unsigned length = bytes.Length();
    // Checked before any field is read, because the reads below rely on these lengths:
    // 202612150256 has 12 digits and gives 2026, 12, 15, 2, 56 and second 0.
    if (length != 8 && length != 10 && length != 12 && length != 14)
        throw InvalidTime();
    const uint32_t year = ReadAsciiDecimalNumeral(ConstData(bytes.Start(), 4));
    // The month is read as a signed numeral: a leading sign is taken as one.
    const int32_t month = ReadAsciiSignedDecimalNumeral(ConstData(bytes.Start() + 4, 2));
    const uint32_t day = Field(bytes, 6);
    const uint32_t hour = length >= 10 ? Field(bytes, 8) : 0;
    const uint32_t minute = length >= 12 ? Field(bytes, 10) : 0;
    const uint32_t second = length >= 14 ? Field(bytes, 12) : 0;
    // Two digits are at most 99, so the casts to unsigned char lose nothing; a month such as 13
    // survives its cast and is left to the date check.
    const TimeObject t(DateRecord((unsigned char)day, Month(month), year),
                       TimeOfDay((unsigned char)hour, (unsigned char)minute, (unsigned char)second), z);
    // A date or time that cannot exist is refused rather than handed on.
    if (!t.date.Valid())
        throw NoSuchDate();
    if (!t.time.Valid())
        throw NoSuchTimeOfDay();
    return t;
}
