#include "core/StringPL.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringPL, EmptyStringsShareTheStaticBlockAndStayIndependent) {
    StringPL a;
    StringPL b("");
    StringPL c(nullptr);
    EXPECT_EQ(a.AsChar(), b.AsChar());
    EXPECT_EQ(a.AsChar(), c.AsChar());
    a = "text";
    EXPECT_STREQ(a, "text");
    EXPECT_STREQ(b, "");
    EXPECT_EQ(b.GetLength(), 0u);
    a = "";
    EXPECT_EQ(a.AsChar(), b.AsChar());
    b.MakeEmpty();
    b.MakeUpper();
    EXPECT_STREQ(c, "");
    EXPECT_THROW(c.SetStringLength(1), StringPLOutOfBoundsException);
}

TEST(StringPL, ConstructionCopyAndAssignment) {
    EXPECT_STREQ(StringPL("ab", 10), "ab");  // a count past the NUL stops at it
    StringPL s("abcdef", 3);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s.GetBufferLength(), 4u);
    StringPL t(s);
    EXPECT_NE(t.AsChar(), s.AsChar());
    EXPECT_TRUE(t == s);
    t = t;
    EXPECT_STREQ(t, "abc");
    t = t.AsChar();
    EXPECT_STREQ(t, "abc");
    t = t.AsChar() + 1;  // from inside its own characters
    EXPECT_STREQ(t, "bc");
    t = static_cast<const char*>(nullptr);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(std::string(StringPLOutOfBoundsException().what()), "StringPLOutOfBoundsException");
}

TEST(StringPL, ComparisonsUseUnsignedBytes) {
    StringPL s("ab");
    EXPECT_EQ(s.Compare("abc"), -1);
    EXPECT_EQ(s.Compare("ab"), 0);
    EXPECT_EQ(s.Compare("aa"), 1);
    EXPECT_EQ(s.Compare("a\xff"), -1);
    EXPECT_EQ(s.Compare(nullptr), 1);
    EXPECT_TRUE(s.EqualsIgnoringCase("AB"));
    EXPECT_LT(s.CompareNoCase("AC"), 0);
    EXPECT_TRUE(s < "abc" && "abc" > s && s <= "ab" && "ab" >= s && s != "x" && "ab" == s);
    EXPECT_TRUE(StringPL("b") > StringPL("a"));
}

TEST(StringPL, GrowthDoublesTheBufferAndKeepsAliasedText) {
    StringPL s("abc");
    EXPECT_EQ(s.GetBufferLength(), 4u);
    s += "d";
    EXPECT_EQ(s.GetBufferLength(), 8u);
    s += "ef";
    EXPECT_EQ(s.GetBufferLength(), 8u);  // appended in place
    s += s.AsChar();                      // appends itself through a reallocation
    EXPECT_STREQ(s, "abcdefabcdef");
    EXPECT_EQ(s.GetBufferLength(), 16u);
    s.Append("xyz", 2);
    EXPECT_STREQ(s, "abcdefabcdefxy");
    StringPL t = s + "!";
    EXPECT_STREQ(t, "abcdefabcdefxy!");
    EXPECT_STREQ(s, "abcdefabcdefxy");
    s.MakeEmpty();
    EXPECT_STREQ(s, "");
    EXPECT_EQ(s.GetBufferLength(), 16u);
}

TEST(StringPL, SubstringsAndBounds) {
    StringPL s("abc");
    EXPECT_STREQ(s.Mid(3, 0), "");
    EXPECT_THROW(s.Mid(4, 0), StringPLOutOfBoundsException);
    EXPECT_THROW(s.Mid(-1, 1), StringPLOutOfBoundsException);
    EXPECT_THROW(s.Mid(0, -1), StringPLOutOfBoundsException);
    EXPECT_STREQ(s.Mid(1, 100), "bc");
    EXPECT_STREQ(s.Mid(1), "bc");
    EXPECT_STREQ(s.Left(100), "abc");
    EXPECT_STREQ(s.Left(2), "ab");
    EXPECT_STREQ(s.Right(2), "bc");
    EXPECT_STREQ(s.Right(100), "abc");
    EXPECT_THROW(s.Left(-1), StringPLOutOfBoundsException);
    EXPECT_THROW(s.Right(-1), StringPLOutOfBoundsException);
    EXPECT_EQ(s.GetAt(2), 'c');
    EXPECT_THROW(s.GetAt(3), StringPLOutOfBoundsException);
    EXPECT_THROW(s.GetAt(-1), StringPLOutOfBoundsException);
}

TEST(StringPL, Searches) {
    StringPL s("abcbc");
    EXPECT_EQ(s.Find("bc", 2), 3);
    EXPECT_EQ(s.Find("bc", 4), -1);
    EXPECT_EQ(s.Find("", 2), 2);
    EXPECT_THROW(s.Find("bc", -1), StringPLOutOfBoundsException);
    EXPECT_EQ(s.Find('c', 3), 4);
    EXPECT_EQ(s.Find('c', 5), -1);
    EXPECT_EQ(s.FindNoCase("BC", 2), 3);
    EXPECT_THROW(s.FindNoCase("b", -1), StringPLOutOfBoundsException);
    StringPL banana("banana");
    EXPECT_EQ(banana.ReverseFind('a', 0), 5);
    EXPECT_EQ(banana.ReverseFind('a', 1), 3);
    EXPECT_EQ(banana.ReverseFind('a', 6), -1);
    EXPECT_EQ(banana.ReverseFind('x', 0), -1);
    EXPECT_TRUE(banana.Contains("nan") && banana.Contains('b') && banana.ContainsNoCase("NAN"));
    EXPECT_FALSE(banana.Contains("nab"));
}

TEST(StringPL, ReplaceAndCase) {
    StringPL s("aaaaa");
    s.Replace("aa", "b");
    EXPECT_STREQ(s, "bba");
    s.Replace("", "x");
    EXPECT_STREQ(s, "bba");
    s.Replace("bba", "");
    EXPECT_STREQ(s, "");
    StringPL t("aAa");
    t.ReplaceNoCase("A", "aa");
    EXPECT_STREQ(t, "aaaaaa");
    StringPL u("Hello World");
    u.ReplaceNoCase("o", "");
    EXPECT_STREQ(u, "Hell Wrld");
    u.MakeUpper();
    EXPECT_STREQ(u, "HELL WRLD");
    u.MakeLower();
    EXPECT_STREQ(u, "hell wrld");
}

TEST(StringPL, FormatGrowsAndMayUseItsOwnText) {
    StringPL s;
    s.Format("%d-%s", 42, "x");
    EXPECT_STREQ(s, "42-x");
    EXPECT_EQ(s.GetBufferLength(), 64u);
    const std::string hundred(100, 'z');
    s.Format("%s", hundred.c_str());
    EXPECT_EQ(s.GetLength(), 100u);
    EXPECT_EQ(s.GetBufferLength(), 128u);
    s.Format("[%s]", s.AsChar());  // an argument inside the string's own buffer
    EXPECT_EQ(std::string(s.AsChar()), "[" + hundred + "]");
    const std::string big(1000, 'q');
    s.Format("%s%s", big.c_str(), "!");  // several attempts reuse the argument list safely
    EXPECT_EQ(std::string(s.AsChar()), big + "!");
    EXPECT_EQ(s.GetBufferLength(), 1024u);
}
