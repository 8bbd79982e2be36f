/*
 * Spells out the interval grammar as production chains and hands out the one shared instance. Each
 * chain names its result, the action to run, if there is one, and the symbols it is made of.
 */
#include "text/time/IntervalLanguage.h"

namespace
{
using L = IntervalLanguage;
using S = IntervalRPNSemantics;
using G = IntervalLanguage::IntervalGrammar;
template <std::size_t N>
using Chain = ProductionChain<IntervalLanguage, IntervalRPNSemantics, N>;

G BuildGrammar()
{
    G g;
    // The chains are static, because attaching links their states into a grammar that outlives
    // this call.
    static Chain<2> p1(L::DayCount, &S::MakeDays, {L::Number, L::DayWord});
    static Chain<5> p2(L::HoursMinutesSeconds, &S::MakeHoursMinutesSeconds,
                       {L::Number, L::Colon, L::Number, L::Colon, L::Number});
    static Chain<3> p3(L::Duration, &S::AddTimes, {L::DayCount, L::Comma, L::HoursMinutesSeconds});
    static Chain<1> p4(L::Duration, nullptr, {L::DayCount});
    static Chain<1> p5(L::Duration, nullptr, {L::HoursMinutesSeconds});
    // The minus covers the whole duration: -1 day, 00:00:01 is -(86400 + 1) = -86401 seconds.
    static Chain<2> p6(L::Sentence, &S::Negate, {L::Minus, L::Duration});
    static Chain<2> p7(L::Sentence, nullptr, {L::Plus, L::Duration});
    static Chain<1> p8(L::Sentence, nullptr, {L::Duration});
    p1.AttachTo(g);
    p2.AttachTo(g);
    p3.AttachTo(g);
    p4.AttachTo(g);
    p5.AttachTo(g);
    p6.AttachTo(g);
    p7.AttachTo(g);
    p8.AttachTo(g);
    return g;
}
}

const IntervalLanguage::IntervalGrammar& IntervalLanguage::TheGrammar()
{
    static const G g = BuildGrammar();
    return g;
}
