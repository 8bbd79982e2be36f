/*
 * Tests non-owning string views: how literals and casts make them, and how they compare, search
 * and split. A view is a range of units plus an encoding label, so the cast tests compare
 * addresses as well as content to show that nothing was copied. Sizes, order and positions count
 * code units, not characters. Null, empty and reversed ranges are expected to behave as one and
 * the same empty text.
 */
#include "text/UStringRef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ConstData.h"
#include "text/EncodingCast.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

// Runs to the terminating NUL, unlike U8, which takes its length from the literal. The text must
// outlive the view.
UStringRef<UTF8> View(const char* text) { return EncodingCast<UTF8>(text); }

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }

TEST(UStringRefTest, EmptyViewsOfEveryShapeAreEqual) {
    const char buffer[] = "abc";
    const auto* b = reinterpret_cast<const uint8_t*>(buffer);
    const UStringRef<UTF8> null;
    const UStringRef<UTF8> emptyNonNull(b + 1, b + 1);
    // The end lies before the beginning. This must count as empty, since a plain unsigned
    // subtraction would give a huge size.
    const UStringRef<UTF8> reversed(b + 2, b);
    const std::vector<UStringRef<UTF8>> empties = {null, emptyNonNull, reversed, U8("")};
    // Pairs each shape with each, itself included, in both orders.
    for (const auto& x : empties) {
        EXPECT_EQ(0u, x.SizeInUnits());
        EXPECT_EQ(0u, x.SizeInBytes());
        for (const auto& y : empties) {
            EXPECT_TRUE(x == y);
            EXPECT_FALSE(x != y);
            EXPECT_FALSE(x < y);
            EXPECT_EQ(0, Compare(x, y));
            EXPECT_TRUE(EqualIgnoringCase(x, y));
        }
        EXPECT_FALSE(x == U8("a"));
        EXPECT_TRUE(x < U8("a"));
        EXPECT_FALSE(x.Contains(U8("a")));
        EXPECT_TRUE(x.Contains(null));
    }
    EXPECT_EQ(nullptr, null.begin());
    EXPECT_EQ(nullptr, null.end());
}

TEST(UStringRefTest, U8CoversTheLiteralWithoutItsNul) {
    // A named array, so that its address can be compared with the view's.
    static const char literal[] = "";
    const auto empty = U8(literal);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(literal), empty.begin());
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_EQ(12u, U8("Content-Type").SizeInUnits());
    EXPECT_EQ("Content-Type", Str(U8("Content-Type")));
}

TEST(UStringRefTest, SizesCountUnitsAndBytes) {
    // The final 0 ends the text. The surrogate pair counts as two units, so there are 3 units and
    // 6 bytes.
    const uint16_t units[] = {0x41, 0xD83D, 0xDE00, 0};
    const auto view = EncodingCast<UTF16>(units);
    EXPECT_EQ(3u, view.SizeInUnits());
    EXPECT_EQ(6u, view.SizeInBytes());
    const uint32_t wide[] = {1, 2};
    EXPECT_EQ(8u, UStringRef<UTF32>(wide, wide + 2).SizeInBytes());
}

TEST(UStringRefTest, OrderingIsUnsignedAndPrefixFirst) {
    EXPECT_TRUE(U8("abc") < U8("abd"));
    EXPECT_TRUE(U8("ab") < U8("abc"));
    EXPECT_FALSE(U8("abc") < U8("ab"));
    EXPECT_TRUE(U8("") < U8("a"));
    // A text must not sort before itself, or the std::set below could not work.
    EXPECT_FALSE(U8("a") < U8("a"));
    // A UTF-8 lead byte sorts after every ASCII byte.
    EXPECT_TRUE(U8("\x7F") < U8("\xC3\x84"));
    EXPECT_TRUE(U8("zzz") < U8("\xC3"));

    // UTF-16 orders by code unit: U+FF00 sorts after a surrogate pair for U+1F600.
    const uint16_t high[] = {0xFF00};
    const uint16_t pair[] = {0xD83D, 0xDE00};
    // 0xD83D is below 0xFF00. By code point the order would be the reverse.
    EXPECT_TRUE(UStringRef<UTF16>(pair, pair + 2) < UStringRef<UTF16>(high, high + 1));

    // The lambda hands the view's own < to the set, so the sorted result tests it on several
    // values at once.
    const std::set<UStringRef<UTF8>, bool (*)(const UStringRef<UTF8>&, const UStringRef<UTF8>&)> sorted(
        {U8("b"), U8("ab"), U8(""), U8("a")}, [](const UStringRef<UTF8>& x, const UStringRef<UTF8>& y) { return x < y; });
    std::vector<std::string> order;
    for (const auto& t : sorted) order.push_back(Str(t));
    EXPECT_EQ((std::vector<std::string>{"", "a", "ab", "b"}), order);
}

TEST(UStringRefTest, EqualityNeedsSameLengthAndUnits) {
    EXPECT_TRUE(U8("abc") == View("abc"));
    EXPECT_FALSE(U8("abc") == U8("abd"));
    EXPECT_FALSE(U8("abc") == U8("ab"));
    EXPECT_TRUE(U8("abc") != U8("ab"));
    // Encoding values are not compared.
    const IANANamedTextEncoding latin(ConstData("latin1"));
    const char* bytes = "abc";
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    // The labels differ, latin1 against an unnamed encoding, but the units are the same.
    EXPECT_TRUE(UStringRef<IANANamedTextEncoding>(b, b + 3, latin) ==
                UStringRef<IANANamedTextEncoding>(b, b + 3, IANANamedTextEncoding()));
}

TEST(UStringRefTest, CompareGivesByteDifferencesAndLengthSigns) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The first differing byte gives the result, as 'a' - 'c' = -2. Against an empty text it is
    // the length, with its sign: -3 for "" and "abc".
    const Case cases[] = {
        {"", "abc", -3}, {"abc", "", 3}, {"abc", "abd", -1}, {"abd", "abc", 1},
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"a", "c", -2},   {"abc", "abc", 0},
        {"\xC3", "a", 0xC3 - 'a'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Compare(View(c.a), View(c.b))) << c.a << " vs " << c.b;
    }
    const char* raw = "\x01\xFF";
    const auto* r = reinterpret_cast<const uint8_t*>(raw);
    // Bytes subtract as unsigned: 255 - 1 = 254, where signed ones would give -2.
    EXPECT_EQ(0xFF - 0x01, Compare(UStringRef<Binary8Bit>(r + 1, r + 2), UStringRef<Binary8Bit>(r, r + 1)));
}

TEST(UStringRefTest, IgnoringCaseFoldsAsciiLettersOnly) {
    EXPECT_TRUE(EqualIgnoringCase(U8("Content-Type"), U8("content-type")));
    EXPECT_FALSE(EqualIgnoringCase(U8("ab"), U8("abc")));
    // U+00C9 against U+00E9: the non-ASCII letters are not folded.
    EXPECT_FALSE(EqualIgnoringCase(U8("\xC3\x89"), U8("\xC3\xA9")));
    // These two also differ by 0x20 but are not letters.
    EXPECT_FALSE(EqualIgnoringCase(U8("["), U8("{")));
    EXPECT_FALSE(EqualIgnoringCase(U8(""), U8("a")));

    EXPECT_EQ(0, CompareIgnoreCase(U8("ABC"), U8("abc")));
    EXPECT_EQ(-1, CompareIgnoreCase(U8("ABC"), U8("abd")));
    EXPECT_EQ(1, CompareIgnoreCase(U8("abc"), U8("AB")));
    EXPECT_EQ(-1, CompareIgnoreCase(U8("AB"), U8("abc")));
    // "A" is folded before the subtraction: 0x5B - 0x61 = -6. Unfolded it would be 0x5B - 0x41 =
    // 26, with the opposite sign.
    EXPECT_EQ(0x5B - 'a', CompareIgnoreCase(U8("["), U8("A")));
    EXPECT_EQ(-2, CompareIgnoreCase(U8(""), U8("ab")));
    EXPECT_EQ(0, CompareIgnoreCase(U8(""), UStringRef<UTF8>()));

    EXPECT_TRUE(StartsWithIgnoringCase(U8("Content-Type: x"), U8("CONTENT-type")));
    // A text shorter than the prefix fails even though all it has agrees.
    EXPECT_FALSE(StartsWithIgnoringCase(U8("Con"), U8("content")));
    EXPECT_TRUE(StartsWithIgnoringCase(U8(""), U8("")));
    EXPECT_FALSE(StartsWithIgnoringCase(U8("\xC3\x89t\xC3\xA9"), U8("\xC3\xA9")));
}

TEST(UStringRefTest, StartsEndsAndContains) {
    const UStringRef<UTF8> null;
    EXPECT_TRUE(StartsWith(U8("abc"), U8("ab")));
    EXPECT_FALSE(StartsWith(U8("abc"), U8("bc")));
    EXPECT_FALSE(StartsWith(U8("ab"), U8("abc")));
    EXPECT_TRUE(StartsWith(U8("abc"), U8("")));
    EXPECT_TRUE(StartsWith(null, U8("")));
    EXPECT_FALSE(StartsWith(null, U8("a")));

    EXPECT_TRUE(EndsWith(U8("abc"), U8("bc")));
    EXPECT_FALSE(EndsWith(U8("abc"), U8("ab")));
    EXPECT_FALSE(EndsWith(U8("bc"), U8("abc")));
    // An empty suffix fits any text, and a null view counts as empty.
    EXPECT_TRUE(EndsWith(U8("abc"), null));
    EXPECT_TRUE(EndsWith(null, U8("")));

    EXPECT_TRUE(Contains(U8("abc"), U8("")));
    EXPECT_TRUE(Contains(null, null));
    EXPECT_FALSE(Contains(null, U8("a")));
    // The try at the first "ab" fails on its third unit, so the search must start again further
    // on.
    EXPECT_TRUE(Contains(U8("abcabd"), U8("abd")));
    EXPECT_FALSE(Contains(U8("abcab"), U8("abd")));
    EXPECT_FALSE(Contains(U8("ab"), U8("abc")));
    EXPECT_TRUE(U8("xyz").Contains(U8("yz")));
}

TEST(UStringRefTest, FindHeadAndTail) {
    const auto text = U8("key=value=more");
    const auto* eq = Find(text, U8("="));
    // Stops the test here if nothing was found, as the lines below use the position.
    ASSERT_NE(text.end(), eq);
    EXPECT_EQ(3, eq - text.begin());
    EXPECT_EQ("key", Str(Head(text, eq)));
    // Head ends before the found position and Tail starts on it, so the "=" belongs to the tail.
    EXPECT_EQ("=value=more", Str(Tail(text, eq)));
    EXPECT_EQ(eq, Find(text, static_cast<uint8_t>('=')));

    // The "=" at 3 is followed by "v", so the search has to pass it and reach the one at 9.
    EXPECT_EQ(text.begin() + 9, Find(text, U8("=more")));
    // An empty pattern is never found; nothing is found in an empty text.
    EXPECT_EQ(text.end(), Find(text, U8("")));
    EXPECT_EQ(text.end(), Find(text, U8("moree")));
    const UStringRef<UTF8> null;
    EXPECT_EQ(null.end(), Find(null, U8("a")));
    EXPECT_EQ(null.end(), Find(null, static_cast<uint8_t>('a')));
    // A partial match at the very end is not a match.
    const auto abab = U8("abab");
    // The "ab" at 2 runs into the end before "c" can be compared.
    EXPECT_EQ(abab.end(), Find(abab, U8("abc")));

    const uint16_t units[] = {'a', 0x100, 'b', 0};
    const auto wide = EncodingCast<UTF16>(units);
    EXPECT_EQ(wide.begin() + 1, Find(wide, static_cast<uint16_t>(0x100)));
    // The terminating 0 lies outside the view, and the zero low byte of 0x100 must not count as a
    // unit.
    EXPECT_EQ(wide.end(), Find(wide, static_cast<uint16_t>(0x00)));
}

TEST(UStringRefTest, EncodingCastRelabelsWithoutCopying) {
    const char* null = nullptr;
    const auto fromNull = EncodingCast<UTF8>(null);
    EXPECT_EQ(nullptr, fromNull.begin());
    EXPECT_EQ(nullptr, fromNull.end());

    const char embedded[] = {'a', 0, 'b', 0};
    // The cast to a pointer selects reading up to the first zero, so only "a" is seen.
    const auto upToZero = EncodingCast<Local8Bit>(static_cast<const char*>(embedded));
    EXPECT_EQ(1u, upToZero.SizeInUnits());
    EXPECT_EQ(embedded, upToZero.begin());

    const unsigned char* unsignedText = reinterpret_cast<const unsigned char*>("hello");
    EXPECT_EQ(U8("hello"), EncodingCast<UTF8>(unsignedText));

    const uint16_t* nullUnits = nullptr;
    EXPECT_EQ(nullptr, EncodingCast<UTF16>(nullUnits).begin());

    const ConstData bytes("caf\xC3\xA9");
    const auto latin = EncodingCast<Latin1>(bytes);
    EXPECT_EQ(5u, latin.SizeInUnits());
    EXPECT_EQ(bytes.Start(), latin.begin());
    // The label is not checked against the content: the text holds bytes above 0x7F and is still
    // viewed as USAscii.
    EXPECT_EQ(bytes.Start(), EncodingCast<USAscii>(bytes).begin());
    const auto named = EncodingCast<IANANamedTextEncoding>(bytes);
    EXPECT_EQ(bytes.Start(), named.begin());
    // The cast has no encoding value to give, so the view gets a default one with an empty name.
    EXPECT_EQ(0u, named.Encoding().Name().Length());

    const ConstData back = EncodingCast<ConstData>(latin);
    EXPECT_EQ(bytes.Start(), back.Start());
    EXPECT_EQ(bytes.End(), back.End());

    const std::string owned("x\0y", 3);
    const auto fromString = EncodingCast<UTF8>(owned);
    // A std::string brings its own length, so the NUL inside counts.
    EXPECT_EQ(3u, fromString.SizeInUnits());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(owned.data()), fromString.begin());
    EXPECT_EQ(owned, EncodingCast<std::string>(fromString));
    EXPECT_EQ(owned, EncodingCast<std::string>(EncodingCast<Local8Bit>(owned)));
    EXPECT_EQ("", EncodingCast<std::string>(UStringRef<UTF8>()));

    // The target may be named by the view type as well.
    const UStringRef<Local8Bit> local = EncodingCast<UStringRef<Local8Bit>>(owned.c_str());
    EXPECT_EQ(1u, local.SizeInUnits());

    const auto binary = MakeBinary8BitRef(owned);
    EXPECT_EQ(3u, binary.SizeInUnits());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(owned.data()), binary.begin());
}

TEST(UStringRefTest, StreamOutputWritesTheBytesAsTheyAre) {
    std::ostringstream out;
    // The null view in the middle writes nothing and leaves the stream usable for the next one.
    out << U8("caf\xC3\xA9") << UStringRef<UTF8>() << U8("!");
    EXPECT_EQ("caf\xC3\xA9!", out.str());
}

}  // namespace
