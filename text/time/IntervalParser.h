#pragma once
// Feeds the tokens of an IntervalLexer through the grammar-driven parser into an IntervalRPNSemantics.

#include "text/time/GrammarParser.h"
#include "text/time/IntervalLanguage.h"
#include "text/time/IntervalLexer.h"
#include "text/time/IntervalRPNSemantics.h"

class IntervalParser : public IntervalLexemeAcceptor
{
public:
    explicit IntervalParser(IntervalRPNSemantics& semantics);

    void AcceptReservedWord(Range<uint32_t> range, IntervalLanguage::PartOfSpeech p) override;
    void AcceptOrdinaryWord(Range<uint32_t> range, ConstData word) override;
    void AcceptWordOverflow(Range<uint32_t> range) override;
    // Called by the lexer when it starts: resets the parser and the semantics.
    void Reset() override;
    void AcceptNumeral(double value) override;
    void AcceptCharacter(Range<uint32_t> range, unsigned char character) override;
    void AcceptEnd(uint32_t position) override;

private:
    IntervalRPNSemantics& semantics;
    Parser<IntervalLanguage, IntervalRPNSemantics> parser;
};
