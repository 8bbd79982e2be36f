/*
 * Wires lexer, parser and automaton together for one text; all three are local to the call.
 */
#include "text/time/TextToInterval.h"

#include "text/time/IntervalAutomaton.h"
#include "text/time/IntervalLexer.h"
#include "text/time/IntervalParser.h"

TimeInterval TextToInterval(ConstData text)
{
    IntervalAutomaton automaton;
    IntervalParser parser(automaton);
    IntervalLexer lexer(parser);
    // Start brings about the reset of parser and automaton, and ReceiveEnd finishes the parse, so
    // Result has to come last.
    lexer.Start();
    lexer.Receive(text);
    lexer.ReceiveEnd();
    return automaton.Result();
}

NullOr<TimeInterval> TryTextToInterval(ConstData text)
{
    try
    {
        return NullOr<TimeInterval>(TextToInterval(text));
    }
    catch (...)
    {
        return NullOr<TimeInterval>();
    }
}
