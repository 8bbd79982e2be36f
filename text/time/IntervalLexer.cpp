/*
 * Picks the lexeme for each token of an interval text by its first byte, and reports words,
 * numerals and single characters to one acceptor.
 */
#include "text/time/IntervalLexer.h"

#include "core/Ascii.h"

namespace
{
// Both spellings give the same part of speech, so the grammar needs only one day production.
const TokenTableAssociation<IntervalLanguage::PartOfSpeech> intervalWords[] = {
    {"day", IntervalLanguage::DayWord},
    {"days", IntervalLanguage::DayWord},
    {nullptr, IntervalLanguage::Sentence},
};

ByteSet MakeNumericWithPeriod()
{
    ByteSet set = Ascii::Numeric();
    set.Add('.');
    return set;
}

// Built during start-up, before any thread parses.
const bool tablesBuilt = (IntervalLexer::ReservedWords(), IntervalLexer::NumericWithPeriod(), true);
}

// White space gets no acceptor, so it separates tokens without being reported.
IntervalLexer::IntervalLexer(IntervalLexemeAcceptor& acceptor)
    : DataReceiver(), Lexer(acceptor),
      words(Ascii::Alphabetic(), Data(wordStorage, sizeof wordStorage), Ascii::LowerCase(), acceptor, ReservedWords()),
      numerals(acceptor), whiteSpace(Ascii::WhiteSpace()), characters(acceptor)
{
}

const TokenTable<IntervalLanguage::PartOfSpeech>& IntervalLexer::ReservedWords()
{
    static const TokenTable<IntervalLanguage::PartOfSpeech> table(intervalWords);
    return table;
}

const ByteSet& IntervalLexer::NumericWithPeriod()
{
    static const ByteSet set = MakeNumericWithPeriod();
    return set;
}

Lexeme& IntervalLexer::ChooseLexeme(unsigned char first)
{
    if (Ascii::WhiteSpace().Contains(first))
        return whiteSpace;
    if (Ascii::Alphabetic().Contains(first))
        return words;
    if (NumericWithPeriod().Contains(first))
        return numerals;
    // Besides signs, commas and colons, bytes foreign to the language land here; the acceptor must
    // refuse them.
    return characters;
}
