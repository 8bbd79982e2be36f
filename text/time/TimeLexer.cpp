/*
 * Splits a time text into tokens by the first byte of each and reports them to one acceptor.
 * ChooseLexeme picks the lexeme for that byte: letters go to a word lexeme backed by a table
 * shared between lexers, digits to a lexeme that keeps the run's length beside its value, and a
 * byte outside the known sets to the single-character lexeme. A digit run can span several
 * buffers, so its state stays in the lexeme from Start until Deliver.
 */
#include "text/time/TimeLexer.h"

#include "core/Ascii.h"

namespace
{
using L = TimeLanguage;

// Sorted by the bytes of the texts; the last row ends the table.
const TokenTableAssociation<TimeParsingAction> timeWords[] = {
    {"a", {L::MilitaryZone, 3600}},
    {"apr", {L::MonthName, 4}},
    {"aug", {L::MonthName, 8}},
    {"b", {L::MilitaryZone, 7200}},
    {"c", {L::MilitaryZone, 10800}},
    {"cdt", {L::ZoneName, -18000}},
    {"cst", {L::ZoneName, -21600}},
    {"d", {L::MilitaryZone, 14400}},
    {"dec", {L::MonthName, 12}},
    {"e", {L::MilitaryZone, 18000}},
    {"edt", {L::ZoneName, -14400}},
    {"est", {L::ZoneName, -18000}},
    {"f", {L::MilitaryZone, 21600}},
    {"feb", {L::MonthName, 2}},
    {"fri", {L::DayName, 5}},
    {"g", {L::MilitaryZone, 25200}},
    {"gmt", {L::ZoneName, 0}},
    {"h", {L::MilitaryZone, 28800}},
    {"i", {L::MilitaryZone, 32400}},
    {"jan", {L::MonthName, 1}},
    {"jul", {L::MonthName, 7}},
    {"jun", {L::MonthName, 6}},
    {"k", {L::MilitaryZone, 36000}},
    {"l", {L::MilitaryZone, 39600}},
    {"m", {L::MilitaryZone, 43200}},
    {"mar", {L::MonthName, 3}},
    {"may", {L::MonthName, 5}},
    {"mdt", {L::ZoneName, -21600}},
    {"mon", {L::DayName, 1}},
    {"mst", {L::ZoneName, -25200}},
    {"n", {L::MilitaryZone, -3600}},
    {"nov", {L::MonthName, 11}},
    {"o", {L::MilitaryZone, -7200}},
    {"oct", {L::MonthName, 10}},
    {"p", {L::MilitaryZone, -10800}},
    {"pdt", {L::ZoneName, -25200}},
    {"pst", {L::ZoneName, -28800}},
    {"q", {L::MilitaryZone, -14400}},
    {"r", {L::MilitaryZone, -18000}},
    {"s", {L::MilitaryZone, -21600}},
    {"sat", {L::DayName, 6}},
    {"sep", {L::MonthName, 9}},
    {"sun", {L::DayName, 0}},
    {"t", {L::MilitaryZone, -25200}},
    {"thu", {L::DayName, 4}},
    {"tue", {L::DayName, 2}},
    {"u", {L::MilitaryZone, -28800}},
    {"ut", {L::ZoneName, 0}},
    {"v", {L::MilitaryZone, -32400}},
    {"w", {L::MilitaryZone, -36000}},
    {"wed", {L::DayName, 3}},
    {"x", {L::MilitaryZone, -39600}},
    {"y", {L::MilitaryZone, -43200}},
    {"z", {L::MilitaryZone, 0}},
    {nullptr, {L::Unused, 0}},
};

// Built during start-up, before any thread parses.
const bool wordsBuilt = (TimeLexer::ReservedWords(), true);
}

void TimeNumeralLexeme::Start(uint32_t)
{
    value = 0;
    digits = 0;
}

// A non-digit ends the run and stays unread in the buffer. Running out of bytes delivers nothing,
// because the run may go on in the next buffer; End delivers it if the input stops there.
void TimeNumeralLexeme::Lex(Range<uint32_t>, ConstBuffer& in)
{
    while (!in.AtEnd())
    {
        const unsigned char byte = *in.position;
        if (byte < '0' || byte > '9')
        {
            Deliver();
            return;
        }
        in.Skip(1);
        // The count stops at its maximum instead of wrapping; a wrapped count could come round to
        // 1 to 4 and pass a huge run off as a short numeral.
        if (digits < 0xFFFFFFFFu)
        {
            ++digits;
            value = value * 10 + uint32_t(byte - '0');
        }
    }
}

void TimeNumeralLexeme::End(Range<uint32_t>) { Deliver(); }

// Leading zeros count as digits: 0230 arrives as AcceptFourDigits(230) and 02 as
// AcceptTwoDigits(2).
void TimeNumeralLexeme::Deliver()
{
    switch (digits)
    {
    case 1: acceptor.AcceptOneDigit(value); break;
    case 2: acceptor.AcceptTwoDigits(value); break;
    case 3: acceptor.AcceptThreeDigits(value); break;
    case 4: acceptor.AcceptFourDigits(value); break;
    default: acceptor.AcceptOtherNumeral(); break;
    }
}

// The word lexeme is given the address of this object's own wordStorage, which ties it to this
// object.
TimeLexer::TimeLexer(TimeLexemeAcceptor& acceptor)
    : DataReceiver(), Lexer(acceptor),
      words(Ascii::Alphabetic(), Data(wordStorage, sizeof wordStorage), Ascii::LowerCase(), acceptor, ReservedWords()),
      numerals(acceptor), whiteSpace(Ascii::WhiteSpace()), characters(acceptor)
{
}

const TokenTable<TimeParsingAction>& TimeLexer::ReservedWords()
{
    // Built on the first call; the language runs this initialisation once even when threads race
    // to it.
    static const TokenTable<TimeParsingAction> table(timeWords);
    return table;
}

Lexeme& TimeLexer::ChooseLexeme(unsigned char first)
{
    if (Ascii::WhiteSpace().Contains(first))
        return whiteSpace;
    if (Ascii::Alphabetic().Contains(first))
        return words;
    if (Ascii::Numeric().Contains(first))
        return numerals;
    return characters;
}
