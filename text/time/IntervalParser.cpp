/*
 * Turns lexer callbacks into grammar symbols for the parser, and passes numeral values on to the
 * semantics whose actions the parser runs.
 */
#include "text/time/IntervalParser.h"

// s is held by reference, so it must outlive this object.
IntervalParser::IntervalParser(IntervalRPNSemantics& s) : semantics(s), parser(IntervalLanguage::TheGrammar(), s) {}

void IntervalParser::AcceptReservedWord(Range<uint32_t>, IntervalLanguage::PartOfSpeech p)
{
    parser.Append(p);
    parser.Shift();
}

void IntervalParser::AcceptOrdinaryWord(Range<uint32_t>, ConstData) { throw ParsingFailure(); }
void IntervalParser::AcceptWordOverflow(Range<uint32_t>) { throw ParsingFailure(); }

void IntervalParser::Reset()
{
    parser.Reset();
    semantics.Reset();
}

void IntervalParser::AcceptNumeral(double value)
{
    parser.Append(IntervalLanguage::Number);
    // Only numerals push a value; day words, signs and punctuation go to the parser alone.
    semantics.PushNumber(value);
    parser.Shift();
}

void IntervalParser::AcceptCharacter(Range<uint32_t>, unsigned char character)
{
    IntervalLanguage::PartOfSpeech p;
    switch (character)
    {
    case '+': p = IntervalLanguage::Plus; break;
    case ',': p = IntervalLanguage::Comma; break;
    case '-': p = IntervalLanguage::Minus; break;
    case ':': p = IntervalLanguage::Colon; break;
    // Leaves before p, still unset here, is read.
    default: throw ParsingFailure();
    }
    parser.Append(p);
    parser.Shift();
}

void IntervalParser::AcceptEnd(uint32_t) { parser.Flush(); }
