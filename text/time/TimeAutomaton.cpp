/*
 * Runs the grammar's actions on a small stack of numbers: the building actions take their operands
 * off the top and leave the outcome in date, time or zone.
 */
#include "text/time/TimeAutomaton.h"

void TimeAutomaton::Reset()
{
    values.PopAll();
    dayOfWeekMatches = true;
    zoneGiven = false;
}

void TimeAutomaton::PushNumber(int32_t value) { values.Push(value); }

void TimeAutomaton::Add1900() { values.Top() += 1900; }

void TimeAutomaton::BuildDate()
{
    // Values lie in text order with the last one read at depth 0: day at 2, month at 1, year at 0.
    date = DateRecord((unsigned char)Value(2), Month(Value(1)), uint32_t(Value(0)));
    values.Pop(3);
}

void TimeAutomaton::CheckDay()
{
    // BuildDate has to come first: it sets date and removes three values, which uncovers the day
    // name.
    dayOfWeekMatches = int32_t(date.DayOfWeek()) == Value(0);
    values.Pop(1);
}

void TimeAutomaton::BuildTimeWithSeconds()
{
    time = TimeOfDay((unsigned char)Value(2), (unsigned char)Value(1), (unsigned char)Value(0));
    values.Pop(3);
}

void TimeAutomaton::BuildTimeWithNoSeconds()
{
    time = TimeOfDay((unsigned char)Value(1), (unsigned char)Value(0), 0);
    values.Pop(2);
}

void TimeAutomaton::MakeNamedZone()
{
    zone = TimeZone(Value(0));
    zoneGiven = true;
    values.Pop(1);
}

void TimeAutomaton::MakePositiveZone()
{
    // 0530 arrives as 530 and gives (5 * 60 + 30) * 60 = 19800 seconds.
    zone = TimeZone(HoursMinutesToSeconds(Value(0)));
    zoneGiven = true;
    values.Pop(1);
}

void TimeAutomaton::MakeNegativeZone()
{
    zone = TimeZone(-HoursMinutesToSeconds(Value(0)));
    zoneGiven = true;
    values.Pop(1);
}

bool TimeAutomaton::Valid() const { return dayOfWeekMatches && date.Valid() && time.Valid(); }
