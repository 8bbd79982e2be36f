/*
 * Checks a range of bytes that it does not own, with splitting, searching, prefix tests,
 * comparison, trimming and copying, and its counterpart ConstCString for terminated text. Split
 * pieces point into the original bytes, so those must outlive them. Bytes count as unsigned
 * throughout, and a range whose end lies before its start behaves as an empty one. The helper
 * Pieces copies split results into strings so that whole lists can be compared.
 */
#include "core/ConstData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ConstCString.h"

namespace {

std::vector<std::string> Pieces(const std::vector<ConstData>& v) {
    std::vector<std::string> out;
    for (ConstData d : v) out.push_back(MakeString(d));
    return out;
}

using Strings = std::vector<std::string>;

TEST(ConstData, ReversedRangeIsEmptyEverywhere) {
    const char text[] = "abcdef";
    // The length must not come out as 1 - 4, which would wrap to a huge unsigned count and send a
    // search past the text.
    ConstData reversed(text + 4, text + 1);
    EXPECT_EQ(reversed.Length(), 0u);
    EXPECT_TRUE(reversed == ConstData());
    EXPECT_FALSE(reversed.Contains(ConstData("b")));
    EXPECT_FALSE(reversed.Contains('b'));
    EXPECT_EQ(reversed.PositionOf('b'), ConstData::notFound);
    EXPECT_EQ(MakeString(reversed), "");
    // The separator is longer than the empty range, so the range itself comes back as one piece
    // although empty pieces are not kept.
    EXPECT_EQ(Pieces(reversed.Split(",", false, false)), Strings{""});
}

TEST(ConstData, LiteralExcludesTerminator) {
    ConstData d("abc");
    EXPECT_EQ(d.Length(), 3u);
    EXPECT_EQ(ConstData().Start(), nullptr);
    EXPECT_EQ(ConstCString("abc").Length(), 3u);
    EXPECT_TRUE(ConstData(ConstCString("abc")) == ConstData("abc"));
}

// One call of Split: text, separator, the two flags in the order Split takes them, and the pieces
// expected.
struct SplitCase {
    const char* text;
    const char* separator;
    bool trim;
    bool keepEmpty;
    Strings expected;
};

TEST(ConstData, SplitCases) {
    // An empty separator, or one longer than the text, gives a single piece whatever keepEmpty
    // says. Otherwise the text is cut at each separator, pieces are trimmed if asked, and only
    // then are empty ones dropped: two spaces at "," leave nothing when trimmed and not kept. A
    // separator equal to the text leaves two empty pieces.
    const SplitCase cases[] = {
        {"a,,b", ",", false, true, {"a", "", "b"}},
        {"a,,b", ",", false, false, {"a", "b"}},
        {",a,", ",", false, true, {"", "a", ""}},
        {",a,", ",", false, false, {"a"}},
        {" a , b ", ",", true, false, {"a", "b"}},
        {" a , b ", ",", false, false, {" a ", " b "}},
        {"", ",", false, false, {""}},       // separator longer than the range: one piece, even empty
        {"  ", ",", true, false, {}},         // whitespace only, trimmed away, not kept
        {"  ", ",", true, true, {""}},
        {" ab ", "", true, false, {"ab"}},    // empty separator: the whole range, trimmed
        {"  ", "", true, false, {""}},        // ... returned even when empty
        {"a", "abc", false, false, {"a"}},
        {"abc", "abc", false, false, {}},
        {"abc", "abc", false, true, {"", ""}},
        {"a--b--", "--", false, true, {"a", "b", ""}},
        {"x\t\r\n,\v", ",", true, true, {"x", "\v"}},  // VT is not whitespace
    };
    for (const SplitCase& c : cases) {
        // The lengths are measured here because the table holds plain pointers, whose size the
        // compiler does not know.
        EXPECT_EQ(Pieces(ConstData(c.text, std::char_traits<char>::length(c.text))
                             .Split(ConstData(c.separator, std::char_traits<char>::length(c.separator)), c.trim,
                                    c.keepEmpty)),
                  c.expected)
            << '"' << c.text << "\" at \"" << c.separator << "\" trim=" << c.trim << " keep=" << c.keepEmpty;
    }
}

TEST(ConstData, SplitPiecesPointIntoTheRange) {
    const char text[] = "ab,cd";
    ConstData d(text, 5u);
    auto pieces = d.Split(",", false, false);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].Start(), d.Start());
    // 2 bytes of "ab" and 1 of the separator put the second piece at offset 3 of the same memory.
    EXPECT_EQ(pieces[1].Start(), d.Start() + 3);
}

TEST(ConstData, PositionsOfNeverOverlap) {
    // The search goes on behind a hit, so "aaaa" gives 0 and 2 but not 1. An empty pattern gives
    // no positions, where advancing by its length would never end.
    EXPECT_EQ(ConstData("aaaa").PositionsOf("aa"), (std::vector<unsigned>{0, 2}));
    EXPECT_EQ(ConstData("aaa").PositionsOf("aa"), (std::vector<unsigned>{0}));
    EXPECT_EQ(ConstData("abcab").PositionsOf("ab"), (std::vector<unsigned>{0, 3}));
    EXPECT_TRUE(ConstData("aaa").PositionsOf("").empty());
    EXPECT_TRUE(ConstData("a").PositionsOf("aa").empty());
}

TEST(ConstData, PositionOfAndContains) {
    // An empty pattern has no position, yet the next lines expect it to be contained, so the two
    // functions cannot stand in for each other.
    EXPECT_EQ(ConstData("abc").PositionOf(""), 0xFFFFFFFFu);
    EXPECT_TRUE(ConstData("abc").Contains(ConstData("")));
    EXPECT_TRUE(ConstData().Contains(ConstData("")));
    EXPECT_EQ(ConstData("abcabc").PositionOf("ca"), 2u);
    EXPECT_EQ(ConstData("abcabc").PositionOf("cb"), ConstData::notFound);
    EXPECT_EQ(ConstData("ab").PositionOf("abc"), ConstData::notFound);   // longer than the range
    EXPECT_EQ(ConstData("xxab").PositionOf("ab"), 2u);                    // hit at the very end
    // The first 'a' matches and the second byte does not; the search must retry from offset 1 and
    // not skip what it has compared.
    EXPECT_EQ(ConstData("aab").PositionOf("ab"), 1u);                     // false start first
    EXPECT_EQ(ConstData("abc").PositionOf('c'), 2u);
    EXPECT_EQ(ConstData("abc").PositionOf('d'), ConstData::notFound);
    EXPECT_TRUE(ConstData("abc").Contains(ConstData("bc")));
    EXPECT_FALSE(ConstData("abc").Contains(ConstData("bd")));
    const unsigned char bytes[] = {0x00, 0xFF, 0x80};
    // Read as signed char this byte would be -1 and not equal 0xFF.
    EXPECT_EQ(ConstData(bytes, 3).PositionOf(0xFF), 1u);
    EXPECT_EQ(ConstData(bytes, 3).PositionOf(ConstData(bytes + 1, 2)), 1u);
}

TEST(ConstData, PrefixesAndSuffixes) {
    EXPECT_TRUE(ConstData("abc").StartsWith(""));
    EXPECT_TRUE(ConstData("abc").StartsWith("ab"));
    EXPECT_FALSE(ConstData("abc").StartsWith("bc"));
    EXPECT_FALSE(ConstData("ab").StartsWith("abc"));
    EXPECT_TRUE(ConstData("abc").EndsWith("bc"));
    EXPECT_TRUE(ConstData().EndsWith(""));
    EXPECT_FALSE(ConstData("bc").EndsWith("abc"));
    EXPECT_EQ(MakeString(ConstData("abc").BoundedHead(2)), "ab");
    // A head longer than the range is cut to the range.
    EXPECT_EQ(MakeString(ConstData("abc").BoundedHead(9)), "abc");
}

TEST(ConstData, CompareAndCompareReversed) {
    // The result is the difference of the first bytes that differ, as in 'a' - 'c' = -2. If one
    // range is the beginning of the other, the shorter one comes first, with -1 or 1.
    EXPECT_EQ(Compare("ab", "abc"), -1);
    EXPECT_EQ(Compare("abc", "ab"), 1);
    EXPECT_EQ(Compare("a", "c"), -2);
    EXPECT_EQ(Compare("abc", "abc"), 0);
    EXPECT_EQ(Compare(ConstData(), ConstData("")), 0);
    EXPECT_EQ(Compare(ConstData(), ConstData("a")), -1);
    const unsigned char hi[] = {0xFF};
    const unsigned char lo[] = {0x00};
    EXPECT_EQ(Compare(ConstData(hi, 1), ConstData(lo, 1)), 255);  // bytes are unsigned
    EXPECT_EQ(Compare(ConstData(lo, 1), ConstData(hi, 1)), -255);
    // A prefix whose next byte in the longer range would be "smaller" still compares by length.
    EXPECT_EQ(Compare("ab", ConstData("ab\0", 3u)), -1);

    // Works from the last byte backwards: 'c' and 'b' agree, then 'x' - 'a' = 23. Here it is a
    // common ending, as in "bc" and "abc", that leaves the decision to the length.
    EXPECT_EQ(CompareReversed("xbc", "abc"), 23);
    EXPECT_EQ(CompareReversed("bc", "abc"), -1);
    EXPECT_EQ(CompareReversed("abc", "bc"), 1);
    EXPECT_EQ(CompareReversed("ab", "abc"), 'b' - 'c');
    EXPECT_EQ(CompareReversed("abc", "abc"), 0);

    EXPECT_TRUE(ConstData("ab") < ConstData("abc"));
    EXPECT_TRUE(ConstData(lo, 1) < ConstData(hi, 1));
    EXPECT_FALSE(ConstData("b") < ConstData("abc"));
}

TEST(ConstData, TrimOnlyTabLfCrSpace) {
    EXPECT_EQ(MakeString(TrimAsciiWhitespace(" \t\r\nab c\n ")), "ab c");
    EXPECT_EQ(MakeString(TrimLeadingAsciiWhitespace("  ab  ")), "ab  ");
    // VT and FF stay, although isspace in the C locale counts them as space.
    EXPECT_EQ(MakeString(TrimAsciiWhitespace("\vab\f")), "\vab\f");
    EXPECT_EQ(TrimAsciiWhitespace("   ").Length(), 0u);
    // 0xA0 is a no-break space in Latin-1 and is kept as an ordinary byte.
    const unsigned char nbsp[] = {0xA0, 'a', 0xA0};
    EXPECT_EQ(TrimAsciiWhitespace(ConstData(nbsp, 3)).Length(), 3u);
}

TEST(ConstData, CopiesInBothDirections) {
    char dst[2] = {0, 0};
    // << copies as many bytes as both sides allow and returns the unfilled rest of the target; >>
    // below returns the unread rest of the source.
    Data rest = Data(dst, 2) << ConstData("abc");
    EXPECT_EQ(rest.Length(), 0u);
    EXPECT_EQ(std::string(dst, 2), "ab");

    char big[5] = {};
    rest = Data(big, 5) << ConstData("ab");
    EXPECT_EQ(rest.Start(), reinterpret_cast<unsigned char*>(big) + 2);
    EXPECT_EQ(rest.Length(), 3u);

    char out[2];
    ConstData left = ConstData("abcd") >> Data(out, 2);
    EXPECT_EQ(MakeString(left), "cd");
    EXPECT_EQ(std::string(out, 2), "ab");

    // Overlapping ranges move like memmove.
    char overlap[] = "abcdef";
    // Copying byte by byte from the front would read bytes already overwritten and give "ababab".
    Data(overlap + 2, 4) << ConstData(overlap, 4);
    EXPECT_EQ(std::string(overlap, 6), "ababcd");
}

TEST(ConstCString, CompareForms) {
    const char* same = "abc";
    EXPECT_EQ(Compare(ConstCString(same), ConstCString(same)), 0);
    // Between two C strings the terminator takes part, so the shorter one gives 0 - 'c' and not
    // the -1 that ranges give.
    EXPECT_EQ(Compare(ConstCString("ab"), ConstCString("abc")), -'c');
    EXPECT_EQ(Compare(ConstCString("abd"), ConstCString("abc")), 1);
    EXPECT_EQ(Compare(ConstCString("abc"), ConstData("abc")), 0);
    // Against a range the two directions differ: a C string that ends first gives -1, but one that
    // goes on gives its next character, 'c' below.
    EXPECT_EQ(Compare(ConstCString("ab"), ConstData("abc")), -1);
    EXPECT_EQ(Compare(ConstCString("abc"), ConstData("ab")), 'c');
    EXPECT_EQ(Compare(ConstCString("abc"), ConstData("abd")), -1);
    EXPECT_EQ(Compare(ConstCString("b"), ConstData("abc")), 1);
    EXPECT_EQ(Compare(ConstCString(""), ConstData()), 0);
}

}  // namespace
