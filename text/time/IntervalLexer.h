#pragma once
// Cuts an interval text into tokens: the words day and days (any case, at most four letters), decimal
// numerals with an optional fraction, white space (skipped) and single characters.

#include "core/ByteSet.h"
#include "core/CharacterLexeme.h"
#include "core/FloatingPointNumeralLexeme.h"
#include "core/Lexer.h"
#include "core/TokenTable.h"
#include "core/WordLexeme.h"
#include "text/time/IntervalLanguage.h"

class IntervalLexemeAcceptor : public ReservedWordAcceptor<IntervalLanguage::PartOfSpeech>,
                               public FloatingPointNumeralLexemeAcceptor,
                               public CharacterLexemeAcceptor,
                               public EndLexemeAcceptor
{
};

class IntervalLexer : public Lexer
{
public:
    explicit IntervalLexer(IntervalLexemeAcceptor& acceptor);
    IntervalLexer(const IntervalLexer&) = delete;
    IntervalLexer& operator=(const IntervalLexer&) = delete;

    static const TokenTable<IntervalLanguage::PartOfSpeech>& ReservedWords();
    // "0" to "9" and ".": the bytes that begin a numeral.
    static const ByteSet& NumericWithPeriod();

    Lexeme& ChooseLexeme(unsigned char first) override;

private:
    // A word that fills the storage overflows: at most four letters are accepted.
    unsigned char wordStorage[5];
    ReservedWordLexeme<IntervalLanguage::PartOfSpeech> words;
    FloatingPointNumeralLexeme numerals;
    IgnoredTextLexeme whiteSpace;
    CharacterLexeme characters;
};
