/*
 * Translates each token from the lexer into a part of speech for the grammar parser and, for words
 * and numerals, a number for the semantics. Parser and semantics must move in step, so tokens with
 * a value go through Append, PushNumber and Shift in that order. Tokens the time language has no
 * place for throw ParsingFailure, and the end of the text flushes the parser.
 */
#include "text/time/TimeParser.h"

TimeParser::TimeParser(TimeRPNSemantics& s, const Grammar<TimeLanguage, TimeRPNSemantics>& grammar)
    : semantics(s), parser(grammar, s)
{
}

void TimeParser::Token(TimeLanguage::PartOfSpeech p, uint32_t value)
{
    // The value is pushed between Append and Shift: what Append reduces sees only earlier values.
    parser.Append(p);
    // The cast loses nothing: a numeral that gets here has at most four digits, so it is at most
    // 9999.
    semantics.PushNumber(int32_t(value));
    parser.Shift();
}

// Keeps the same order as Token, but the table's value is already signed, as zones west of
// Greenwich need.
void TimeParser::AcceptReservedWord(Range<uint32_t>, TimeParsingAction action)
{
    parser.Append(action.partOfSpeech);
    semantics.PushNumber(action.value);
    parser.Shift();
}

void TimeParser::AcceptOrdinaryWord(Range<uint32_t>, ConstData) { throw ParsingFailure(); }
void TimeParser::AcceptWordOverflow(Range<uint32_t>) { throw ParsingFailure(); }

void TimeParser::Reset()
{
    parser.Reset();
    semantics.Reset();
}

void TimeParser::AcceptOneDigit(uint32_t value) { Token(TimeLanguage::OneDigit, value); }
void TimeParser::AcceptTwoDigits(uint32_t value) { Token(TimeLanguage::TwoDigits, value); }
void TimeParser::AcceptThreeDigits(uint32_t value) { Token(TimeLanguage::ThreeDigits, value); }
void TimeParser::AcceptFourDigits(uint32_t value) { Token(TimeLanguage::FourDigits, value); }
void TimeParser::AcceptOtherNumeral() { throw ParsingFailure(); }

void TimeParser::AcceptCharacter(Range<uint32_t>, unsigned char character)
{
    // Punctuation pushes no number, so a sign or colon reaches the semantics only through the
    // grammar. An unknown character throws before the parser is touched.
    TimeLanguage::PartOfSpeech p;
    switch (character)
    {
    case '+': p = TimeLanguage::Plus; break;
    case ',': p = TimeLanguage::Comma; break;
    case '-': p = TimeLanguage::Minus; break;
    case ':': p = TimeLanguage::Colon; break;
    default: throw ParsingFailure();
    }
    parser.Append(p);
    parser.Shift();
}

void TimeParser::AcceptEnd(uint32_t) { parser.Flush(); }
