/*
 * Defines four grammars for time texts: a full date and time, a date, a time of day, and a time of
 * day with a zone. Each builder attaches production chains to a fresh grammar, and a chain may
 * name an action of TimeRPNSemantics to run for it. Chains without an action leave the pushed
 * numbers in place for a later chain. The accessors keep one finished grammar each.
 */
#include "text/time/TimeLanguage.h"

namespace
{
using L = TimeLanguage;
using S = TimeRPNSemantics;
using G = TimeLanguage::TimeGrammar;
template <std::size_t N>
using Chain = ProductionChain<TimeLanguage, TimeRPNSemantics, N>;

// The month, year and day productions of the date grammar, in attachment order.
void AttachMonthYearAndDay(G& g)
{
    // These static chains can belong to one grammar only, so this function must serve a single
    // builder, which is BuildDateGrammar.
    static Chain<2> p1(L::MonthAndYear, nullptr, {L::MonthName, L::FourDigits});
    static Chain<2> p2(L::MonthAndYear, nullptr, {L::MonthName, L::ThreeDigits});
    static Chain<2> p3(L::MonthAndYear, &S::Add1900, {L::MonthName, L::TwoDigits});
    static Chain<2> p4(L::DayMonthYear, &S::BuildDate, {L::OneDigit, L::MonthAndYear});
    static Chain<2> p5(L::DayMonthYear, &S::BuildDate, {L::TwoDigits, L::MonthAndYear});
    p1.AttachTo(g);
    p2.AttachTo(g);
    p3.AttachTo(g);
    p4.AttachTo(g);
    p5.AttachTo(g);
}

G BuildTheGrammar()
{
    G g;
    // Each grammar has chains of its own: attaching links a chain's states into one grammar.
    static Chain<2> p1(L::MonthAndYear, nullptr, {L::MonthName, L::FourDigits});
    static Chain<2> p2(L::MonthAndYear, nullptr, {L::MonthName, L::ThreeDigits});
    // The year is on top of the stack at this point: 26 becomes 1926 before BuildDate takes it.
    static Chain<2> p3(L::MonthAndYear, &S::Add1900, {L::MonthName, L::TwoDigits});
    static Chain<2> p4(L::DayMonthYear, &S::BuildDate, {L::OneDigit, L::MonthAndYear});
    static Chain<2> p5(L::DayMonthYear, &S::BuildDate, {L::TwoDigits, L::MonthAndYear});
    // DayMonthYear is complete before this chain is, so BuildDate has already set the date that
    // CheckDay compares with the day name.
    static Chain<3> p6(L::DatePart, &S::CheckDay, {L::DayName, L::Comma, L::DayMonthYear});
    static Chain<1> p7(L::DatePart, nullptr, {L::DayMonthYear});
    // No action here: hour and minute wait on the stack until ClockTime shows whether seconds
    // follow. The hour needs two digits in this grammar, so 2:56 is refused.
    static Chain<3> p8(L::HourAndMinute, nullptr, {L::TwoDigits, L::Colon, L::TwoDigits});
    static Chain<3> p9(L::ClockTime, &S::BuildTimeWithSeconds, {L::HourAndMinute, L::Colon, L::TwoDigits});
    static Chain<1> p10(L::ClockTime, &S::BuildTimeWithNoSeconds, {L::HourAndMinute});
    // The zone ends the sentence, so its action finds the zone value on top after date and time
    // have been taken off.
    static Chain<4> p11(L::Sentence, &S::MakePositiveZone, {L::DatePart, L::ClockTime, L::Plus, L::FourDigits});
    static Chain<4> p12(L::Sentence, &S::MakeNegativeZone, {L::DatePart, L::ClockTime, L::Minus, L::FourDigits});
    static Chain<3> p13(L::Sentence, &S::MakeNamedZone, {L::DatePart, L::ClockTime, L::ZoneName});
    // With no action the zone flag stays unset, so the text counts as one without a zone.
    static Chain<3> p14(L::Sentence, nullptr, {L::DatePart, L::ClockTime, L::MilitaryZone});
    static Chain<2> p15(L::Sentence, nullptr, {L::DatePart, L::ClockTime});
    p1.AttachTo(g);
    p2.AttachTo(g);
    p3.AttachTo(g);
    p4.AttachTo(g);
    p5.AttachTo(g);
    p6.AttachTo(g);
    p7.AttachTo(g);
    p8.AttachTo(g);
    p9.AttachTo(g);
    p10.AttachTo(g);
    p11.AttachTo(g);
    p12.AttachTo(g);
    p13.AttachTo(g);
    p14.AttachTo(g);
    p15.AttachTo(g);
    return g;
}

G BuildDateGrammar()
{
    G g;
    AttachMonthYearAndDay(g);
    // The date is the whole text here, so these chains yield Sentence directly and a trailing
    // clock time is rejected.
    static Chain<3> p6(L::Sentence, &S::CheckDay, {L::DayName, L::Comma, L::DayMonthYear});
    static Chain<1> p7(L::Sentence, nullptr, {L::DayMonthYear});
    p6.AttachTo(g);
    p7.AttachTo(g);
    return g;
}

G BuildTimeOfDayGrammar()
{
    G g;
    // Unlike the full grammar, this one allows an hour of one digit: 2:56 as well as 02:56.
    static Chain<3> h1(L::HourAndMinute, nullptr, {L::OneDigit, L::Colon, L::TwoDigits});
    static Chain<3> h2(L::HourAndMinute, nullptr, {L::TwoDigits, L::Colon, L::TwoDigits});
    static Chain<3> s1(L::Sentence, &S::BuildTimeWithSeconds, {L::HourAndMinute, L::Colon, L::TwoDigits});
    static Chain<1> s2(L::Sentence, &S::BuildTimeWithNoSeconds, {L::HourAndMinute});
    h1.AttachTo(g);
    h2.AttachTo(g);
    s1.AttachTo(g);
    s2.AttachTo(g);
    return g;
}

G BuildZonedTimeOfDayGrammar()
{
    G g;
    static Chain<3> h1(L::HourAndMinute, nullptr, {L::OneDigit, L::Colon, L::TwoDigits});
    static Chain<3> h2(L::HourAndMinute, nullptr, {L::TwoDigits, L::Colon, L::TwoDigits});
    static Chain<3> c1(L::ClockTime, &S::BuildTimeWithSeconds, {L::HourAndMinute, L::Colon, L::TwoDigits});
    static Chain<1> c2(L::ClockTime, &S::BuildTimeWithNoSeconds, {L::HourAndMinute});
    // The zone actions are those of the full grammar, only without a date in front; s5 lets the
    // text end without a zone.
    static Chain<3> s1(L::Sentence, &S::MakePositiveZone, {L::ClockTime, L::Plus, L::FourDigits});
    static Chain<3> s2(L::Sentence, &S::MakeNegativeZone, {L::ClockTime, L::Minus, L::FourDigits});
    static Chain<2> s3(L::Sentence, &S::MakeNamedZone, {L::ClockTime, L::ZoneName});
    static Chain<2> s4(L::Sentence, nullptr, {L::ClockTime, L::MilitaryZone});
    static Chain<1> s5(L::Sentence, nullptr, {L::ClockTime});
    h1.AttachTo(g);
    h2.AttachTo(g);
    c1.AttachTo(g);
    c2.AttachTo(g);
    s1.AttachTo(g);
    s2.AttachTo(g);
    s3.AttachTo(g);
    s4.AttachTo(g);
    s5.AttachTo(g);
    return g;
}

// Built during start-up, before any thread parses; read-only afterwards.
const bool grammarsBuilt = (L::TheGrammar(), L::DateGrammar(), L::TimeOfDayGrammar(),
                            L::ZonedTimeOfDayGrammar(), true);
}

const TimeLanguage::TimeGrammar& TimeLanguage::TheGrammar()
{
    // Being local to the function, the grammar is built by whichever call comes first, even one
    // made from another unit's static initialisation.
    static const G g = BuildTheGrammar();
    return g;
}

const TimeLanguage::TimeGrammar& TimeLanguage::DateGrammar()
{
    static const G g = BuildDateGrammar();
    return g;
}

const TimeLanguage::TimeGrammar& TimeLanguage::TimeOfDayGrammar()
{
    static const G g = BuildTimeOfDayGrammar();
    return g;
}

const TimeLanguage::TimeGrammar& TimeLanguage::ZonedTimeOfDayGrammar()
{
    static const G g = BuildZonedTimeOfDayGrammar();
    return g;
}
