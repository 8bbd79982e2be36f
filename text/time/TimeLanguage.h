#pragma once
// The language of time texts: its parts of speech and its four grammars.

#include "text/time/GrammarParser.h"
#include "text/time/TimeRPNSemantics.h"

#include <cstdint>

struct TimeLanguage
{
    enum PartOfSpeech : int32_t
    {
        DayName = 0,
        MonthName = 1,
        OneDigit = 2,
        TwoDigits = 3,
        ThreeDigits = 4,
        FourDigits = 5,
        ZoneName = 6,
        MilitaryZone = 7,
        Comma = 8,
        Colon = 9,
        Plus = 10,
        Minus = 11,
        HourAndMinute = 12,   // hour ":" minute
        ClockTime = 13,       // a time of day with or without seconds
        MonthAndYear = 14,
        DayMonthYear = 15,
        DatePart = 16,        // a date with an optional day-of-week word
        Unused = 17,          // no production uses it
        Sentence = 18,        // the end symbol and the result of the whole text
    };

    using TimeGrammar = Grammar<TimeLanguage, TimeRPNSemantics>;

    // The whole date and time.
    static const TimeGrammar& TheGrammar();
    static const TimeGrammar& DateGrammar();
    static const TimeGrammar& TimeOfDayGrammar();
    static const TimeGrammar& ZonedTimeOfDayGrammar();
};

// The value of a row of the time-word table.
struct TimeParsingAction
{
    TimeLanguage::PartOfSpeech partOfSpeech;
    int32_t value;
};
