#pragma once
// Feeds the tokens of a TimeLexer through the grammar-driven parser into a TimeRPNSemantics.

#include "text/time/GrammarParser.h"
#include "text/time/TimeLanguage.h"
#include "text/time/TimeLexer.h"
#include "text/time/TimeRPNSemantics.h"

class TimeParser : public TimeLexemeAcceptor
{
public:
    TimeParser(TimeRPNSemantics& semantics, const Grammar<TimeLanguage, TimeRPNSemantics>& grammar);

    void AcceptReservedWord(Range<uint32_t> range, TimeParsingAction action) override;
    void AcceptOrdinaryWord(Range<uint32_t> range, ConstData word) override;
    void AcceptWordOverflow(Range<uint32_t> range) override;
    // Called by the lexer when it starts: resets the parser and the semantics.
    void Reset() override;
    void AcceptOneDigit(uint32_t value) override;
    void AcceptTwoDigits(uint32_t value) override;
    void AcceptThreeDigits(uint32_t value) override;
    void AcceptFourDigits(uint32_t value) override;
    void AcceptOtherNumeral() override;
    void AcceptCharacter(Range<uint32_t> range, unsigned char character) override;
    void AcceptEnd(uint32_t position) override;

private:
    void Token(TimeLanguage::PartOfSpeech p, uint32_t value);

    TimeRPNSemantics& semantics;
    Parser<TimeLanguage, TimeRPNSemantics> parser;
};
