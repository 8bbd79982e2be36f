/*
 * Tests regular expressions over UTF-8 views. Match needs the whole text to fit and Search a part
 * of it; both store results in the object, even a const one, and What and WhatPosition read them
 * back. Replace leaves those results as they were, and a copy starts without any. The allow-list
 * cases check that odd bytes in a pattern do not widen what it accepts.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/URegex.h"
#include "text/UString.h"

namespace {

const URegex::MatchType perl = boost::match_perl;

// Takes the length from the string, so a NUL byte inside it does not end the view.
UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

TEST(URegex, MatchVersusSearchWithPositions)
{
    const URegex b(U8("b"), perl);
    EXPECT_THROW(b.What(0), URegexNotInitializedError);
    EXPECT_THROW(b.WhatPosition(0), URegexNotInitializedError);
    EXPECT_FALSE(b.Match(U8("abc")));
    // A failed match still counts as a run: the lookups now give empty text and the all-ones
    // position instead of throwing.
    EXPECT_EQ(Text(b.What(0)), "");
    EXPECT_EQ(b.WhatPosition(0), 0xFFFFFFFFu);
    EXPECT_TRUE(b.Search(U8("abc")));
    EXPECT_EQ(Text(b.What(0)), "b");
    EXPECT_EQ(b.WhatPosition(0), 1u);
    // Index -1 is the text before the match and -2 the text after it.
    EXPECT_EQ(Text(b.What(-1)), "a");
    EXPECT_EQ(Text(b.What(-2)), "c");

    const URegex groups(U8("(x+)(y)?"), perl);
    EXPECT_TRUE(groups.Search(U8("--xxz")));
    EXPECT_EQ(Text(groups.What(1)), "xx");
    EXPECT_EQ(groups.WhatPosition(1), 2u);
    EXPECT_EQ(groups.WhatPosition(2), 0xFFFFFFFFu);  // took no part
    // A group number the pattern does not have reads like a group that took no part.
    EXPECT_EQ(Text(groups.What(5)), "");
    EXPECT_EQ(groups.WhatPosition(5), 0xFFFFFFFFu);
}

TEST(URegex, ReplaceLeavesTheResultsAlone)
{
    const URegex b(U8("b"), perl);
    EXPECT_TRUE(b.Search(U8("xbz")));
    EXPECT_EQ(Text(b.Replace(U8("abc"), U8("x"))), "axc");
    // "$&" stands for the matched text, and both occurrences are replaced.
    EXPECT_EQ(Text(b.Replace(U8("abcb"), U8("[$&]"))), "a[b]c[b]");
    EXPECT_EQ(b.WhatPosition(0), 1u);
    EXPECT_EQ(Text(b.What(-1)), "x");
}

TEST(URegex, InvalidPatternFailsInTheConstructor)
{
    EXPECT_THROW(URegex(U8("(unclosed"), perl), boost::regex_error);
}

// The download allow-list: a URL passes when a filter matches its whole text.
TEST(URegex, AllowListPatternsDoNotLoosen)
{
    // A character no 8-bit encoding has stays itself, not a "?" quantifier.
    const URegex euro(Utf8("http://host/\xE2\x82\xAC/.*"), perl);
    EXPECT_TRUE(euro.Match(Utf8("http://host/\xE2\x82\xAC/file")));
    // With "?" in place of the euro sign the pattern would read "/?/.*", an optional slash and
    // then a slash, and would accept both of these.
    EXPECT_FALSE(euro.Match(U8("http://host/file")));
    EXPECT_FALSE(euro.Match(U8("http://host//file")));

    // Text after a NUL byte is part of the pattern and of the subject.
    const URegex withNul(Utf8(std::string("http://a/x\0y", 12)), perl);
    EXPECT_FALSE(withNul.Match(U8("http://a/x")));
    EXPECT_TRUE(withNul.Match(Utf8(std::string("http://a/x\0y", 12))));
    const URegex prefix(U8("http://a/x"), perl);
    // A match that stopped at the NUL would see just the allowed address.
    EXPECT_FALSE(prefix.Match(Utf8(std::string("http://a/x\0http://evil/", 24))));

    // Non-ASCII parts of a match come back as they went in.
    const URegex name(U8("/([^/]+)$"), perl);
    EXPECT_TRUE(name.Search(Utf8("http://h/caf\xC3\xA9")));
    EXPECT_EQ(Text(name.What(1)), "caf\xC3\xA9");
}

TEST(URegex, CopiesShareTheExpressionButNotResults)
{
    const URegex original(U8("a+"), perl);
    EXPECT_TRUE(original.Search(U8("baa")));
    const URegex copy(original);
    EXPECT_THROW(copy.What(0), URegexNotInitializedError);
    EXPECT_TRUE(copy.Match(U8("aaa")));
    // The copy's match on "aaa" left the original's "aa" in place.
    EXPECT_EQ(Text(original.What(0)), "aa");
}

}  // namespace
