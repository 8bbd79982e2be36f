#include "text/time/GrammarParser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// S -> a b [A] | a, over the parts of speech a = 0, b = 1; 2 is the end symbol.
struct TinyLanguage
{
    enum PartOfSpeech { a = 0, b = 1, Sentence = 2 };
};

struct TinySemantics
{
    std::string calls;
    void A() { calls += "A"; }
};

using TinyGrammar = Grammar<TinyLanguage, TinySemantics>;
using TinyChain1 = ProductionChain<TinyLanguage, TinySemantics, 1>;
using TinyChain2 = ProductionChain<TinyLanguage, TinySemantics, 2>;
using L = TinyLanguage;

const TinyGrammar& LongFirst()
{
    static TinyChain2 ab(L::Sentence, &TinySemantics::A, {L::a, L::b});
    static TinyChain1 a(L::Sentence, nullptr, {L::a});
    static TinyGrammar g = [] {
        TinyGrammar r;
        ab.AttachTo(r);
        a.AttachTo(r);
        return r;
    }();
    return g;
}

const TinyGrammar& ShortFirst()
{
    static TinyChain1 a(L::Sentence, nullptr, {L::a});
    static TinyChain2 ab(L::Sentence, &TinySemantics::A, {L::a, L::b});
    static TinyGrammar g = [] {
        TinyGrammar r;
        a.AttachTo(r);
        ab.AttachTo(r);
        return r;
    }();
    return g;
}

// Runs the tokens through a parser; "ok" or the index of the token (or "end") that was rejected.
std::string Parse(const TinyGrammar& g, const std::string& tokens, TinySemantics& s)
{
    Parser<TinyLanguage, TinySemantics> p(g, s);
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        try
        {
            p.Append(tokens[i] == 'a' ? L::a : L::b);
            p.Shift();
        }
        catch (const ParsingFailure&)
        {
            return "token " + std::to_string(i);
        }
    }
    try
    {
        p.Flush();
    }
    catch (const ParsingFailure&)
    {
        return "end";
    }
    return p.Accepted() ? "ok" : "not accepted";
}
}

TEST(GrammarParser, LongerProductionAttachedFirstIsFollowed)
{
    struct Case { const char* tokens; const char* outcome; const char* calls; };
    const Case cases[] = {
        {"ab", "ok", "A"},
        {"a", "ok", ""},
        {"abb", "token 2", "A"},
        {"b", "token 0", ""},
        {"", "end", ""},
        {"aa", "token 1", ""},
    };
    for (const Case& c : cases)
    {
        TinySemantics s;
        EXPECT_EQ(Parse(LongFirst(), c.tokens, s), c.outcome) << c.tokens;
        EXPECT_EQ(s.calls, c.calls) << c.tokens;
    }
}

TEST(GrammarParser, OrderOfAttachmentDecidesTheParse)
{
    TinySemantics s;
    // S -> a is final right after a, so the sentence is complete and b comes after its end.
    EXPECT_EQ(Parse(ShortFirst(), "ab", s), "token 1");
    EXPECT_EQ(s.calls, "");
    EXPECT_EQ(Parse(ShortFirst(), "a", s), "ok");
}

TEST(GrammarParser, ResetAllowsANewText)
{
    TinySemantics s;
    Parser<TinyLanguage, TinySemantics> p(LongFirst(), s);
    p.Append(L::a);
    p.Shift();
    p.Reset();
    EXPECT_FALSE(p.Accepted());
    p.Append(L::a);
    p.Shift();
    p.Append(L::b);
    p.Shift();
    p.Flush();
    EXPECT_TRUE(p.Accepted());
    EXPECT_EQ(s.calls, "A");
}

namespace
{
// Phrases: a production may begin with a phrase that an earlier reduction produced:
// Sum -> Num Plus Num [Add], Sum -> Sum Plus Num [Add], Sentence -> Sum, Sentence -> Num.
struct CalcLanguage
{
    enum PartOfSpeech { Num = 0, Plus = 1, Sum = 2, Sentence = 3 };
};
struct Calc
{
    int values[8] = {};
    int count = 0;
    void Push(int v) { values[count++] = v; }
    void Add() { values[count - 2] += values[count - 1]; --count; }
};
using CL = CalcLanguage;

const Grammar<CalcLanguage, Calc>& CalcGrammar()
{
    static ProductionChain<CalcLanguage, Calc, 3> sum(CL::Sum, &Calc::Add, {CL::Num, CL::Plus, CL::Num});
    static ProductionChain<CalcLanguage, Calc, 3> chain(CL::Sum, &Calc::Add, {CL::Sum, CL::Plus, CL::Num});
    static ProductionChain<CalcLanguage, Calc, 1> s1(CL::Sentence, nullptr, {CL::Sum});
    static ProductionChain<CalcLanguage, Calc, 1> s2(CL::Sentence, nullptr, {CL::Num});
    static Grammar<CalcLanguage, Calc> g = [] {
        Grammar<CalcLanguage, Calc> r;
        sum.AttachTo(r);
        chain.AttachTo(r);
        s1.AttachTo(r);
        s2.AttachTo(r);
        return r;
    }();
    return g;
}
}

TEST(GrammarParser, PhrasesAndActionsSeeValuesInOrder)
{
    // Sentence -> Sum comes after Sum -> Sum + Num: after a Sum the parser goes on while a "+" follows.
    Calc c;
    Parser<CalcLanguage, Calc> p(CalcGrammar(), c);
    const int numbers[] = {1, 20, 300, 4000};
    for (int i = 0; i < 4; ++i)
    {
        if (i)
        {
            p.Append(CL::Plus);
            p.Shift();
        }
        p.Append(CL::Num);
        c.Push(numbers[i]);
        p.Shift();
    }
    p.Flush();
    EXPECT_TRUE(p.Accepted());
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.values[0], 4321);
}
