#pragma once
// The language of interval texts: its parts of speech and its grammar.

#include "text/time/GrammarParser.h"
#include "text/time/IntervalRPNSemantics.h"

#include <cstdint>

struct IntervalLanguage
{
    enum PartOfSpeech : int32_t
    {
        Number = 0,               // a decimal numeral, with or without a fraction
        DayWord = 1,              // day or days
        Colon = 2,
        Comma = 3,
        Plus = 4,
        Minus = 5,
        DayCount = 6,             // a number of days
        HoursMinutesSeconds = 7,  // h:m:s
        Duration = 8,             // days, a time, or both
        Sentence = 9,             // the end symbol and the result of the whole text
    };

    using IntervalGrammar = Grammar<IntervalLanguage, IntervalRPNSemantics>;

    // Built once on first use, also when two threads read their first interval at the same time.
    static const IntervalGrammar& TheGrammar();
};
