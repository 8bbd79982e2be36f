#pragma once
// Cuts a time text into tokens: words of at most three letters (looked up, lower-cased, in the time-word
// table), runs of digits reported by their count, white space (skipped) and single characters.

#include "core/CharacterLexeme.h"
#include "core/Lexer.h"
#include "core/TokenTable.h"
#include "core/WordLexeme.h"
#include "text/time/TimeLanguage.h"

#include <cstdint>

class TimeNumeralLexemeAcceptor
{
public:
    virtual ~TimeNumeralLexemeAcceptor() = default;
    virtual void AcceptOneDigit(uint32_t value) = 0;
    virtual void AcceptTwoDigits(uint32_t value) = 0;
    virtual void AcceptThreeDigits(uint32_t value) = 0;
    virtual void AcceptFourDigits(uint32_t value) = 0;
    // Five digits or more.
    virtual void AcceptOtherNumeral() = 0;
};

// A run of decimal digits, delivered by its digit count.
class TimeNumeralLexeme : public Lexeme
{
public:
    explicit TimeNumeralLexeme(TimeNumeralLexemeAcceptor& a) : acceptor(a), value(0), digits(0) {}

    void Start(uint32_t position) override;
    void Lex(Range<uint32_t> range, ConstBuffer& in) override;
    void End(Range<uint32_t> range) override;

private:
    void Deliver();

    TimeNumeralLexemeAcceptor& acceptor;
    uint32_t value;   // wraps for long runs, which are rejected anyway
    uint32_t digits;
};

class TimeLexemeAcceptor : public ReservedWordAcceptor<TimeParsingAction>,
                           public TimeNumeralLexemeAcceptor,
                           public CharacterLexemeAcceptor,
                           public EndLexemeAcceptor
{
};

class TimeLexer : public Lexer
{
public:
    explicit TimeLexer(TimeLexemeAcceptor& acceptor);
    TimeLexer(const TimeLexer&) = delete;
    TimeLexer& operator=(const TimeLexer&) = delete;

    // The 54 day, month, zone and military-zone words, lower case, sorted by their bytes.
    static const TokenTable<TimeParsingAction>& ReservedWords();

    Lexeme& ChooseLexeme(unsigned char first) override;

private:
    // A word that fills the storage overflows: at most three letters are accepted.
    unsigned char wordStorage[4];
    ReservedWordLexeme<TimeParsingAction> words;
    TimeNumeralLexeme numerals;
    IgnoredTextLexeme whiteSpace;
    CharacterLexeme characters;
};
