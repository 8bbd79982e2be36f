/*
 * Checks the helpers that trim, join, split, replace and count characters, mostly on UTF-8 and in
 * part on UTF-16 and UTF-32. Trimming and splitting return views into the input, while joining,
 * replacing and removing line breaks build new strings. A view with a null begin differs from an
 * empty one: SplitPair uses the null form to say that nothing was split. The counting functions
 * translate between offsets in units and positions in characters, also for malformed text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/ConstData.h"
#include "text/StringAlgorithms.h"
#include "text/UString.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }
UStringRef<UTF8> View(const std::string& text) { return EncodingCast<UTF8>(text); }

// Copies the pieces so that a whole list can be compared in one expectation.
std::vector<std::string> Strs(const std::vector<UStringRef<UTF8>>& pieces) {
    std::vector<std::string> out;
    for (const auto& piece : pieces) out.push_back(Str(piece));
    return out;
}

// Keeps the units at their full width, so values above a byte are compared without loss.
template <class E>
std::vector<UnitOf<E>> UnitsOf(const UStringRef<E>& text) {
    return std::vector<UnitOf<E>>(text.begin(), text.begin() + text.SizeInUnits());
}

}  // namespace

TEST(StringAlgorithmsTest, Trims) {
    EXPECT_EQ(Str(TrimAsciiWhitespace(U8("\t a \n"))), "a");
    const std::string spaces = "   ";
    // Trimming from both ends must stop where the ends meet; otherwise it would run out of the
    // text.
    const UStringRef<UTF8> allSpace = TrimAsciiWhitespace(View(spaces));
    EXPECT_TRUE(allSpace.IsEmpty());
    EXPECT_EQ(Str(TrimAsciiWhitespace(U8("\xC2\xA0x "))), "\xC2\xA0x");  // a no-break space is not ASCII
    EXPECT_EQ(Str(TrimAsciiWhitespace(U8("\va\f"))), "\va\f");          // VT and FF are kept
    EXPECT_EQ(Str(TrimLeadingAsciiWhitespace(U8(" \ta "))), "a ");
    EXPECT_EQ(Str(TrimTrailingAsciiWhitespace(U8(" a \r\n"))), " a");
    // A null view comes back as null, so there must be no step back from its end.
    EXPECT_EQ(TrimTrailingAsciiWhitespace(UStringRef<UTF8>()).begin(), nullptr);
    // Drops what stands before the first whitespace and keeps the whitespace itself. A non-ASCII
    // byte also ends the dropped part, as the next check shows, and if neither occurs the result
    // is empty.
    EXPECT_EQ(Str(TrimToLeadingAsciiWhitespace(U8("ab cd"))), " cd");
    EXPECT_EQ(Str(TrimToLeadingAsciiWhitespace(U8("ab\xC3\xA9"))), "\xC3\xA9");
    EXPECT_TRUE(TrimToLeadingAsciiWhitespace(U8("abc")).IsEmpty());

    const std::string newlines = "abc\r\n\n";
    EXPECT_EQ(Str(TrimTrailingAsciiNewline(View(newlines))), "abc");
    EXPECT_EQ(Str(TrimTrailingAsciiNewline(U8("abc"))), "abc");
    // Only the newlines at the very end go; the space before them stops the trimming and the inner
    // newline stays.
    EXPECT_EQ(Str(TrimTrailingAsciiNewline(U8("a\nb \n"))), "a\nb ");

    const std::vector<uint16_t> wide = {' ', 0x00A0, 'x', '\t'};
    EXPECT_EQ(UnitsOf(TrimAsciiWhitespace(UStringRef<UTF16>(wide.data(), wide.data() + wide.size()))),
              (std::vector<uint16_t>{0x00A0, 'x'}));
    // The whole unit must be compared: the low byte of 0x120 is 0x20, so cutting it to a byte
    // would remove it by mistake.
    const std::vector<uint32_t> wider = {0x120, ' ', 'y'};  // 0x120 folds to a space byte but is not one
    EXPECT_EQ(UnitsOf(TrimAsciiWhitespace(UStringRef<UTF32>(wider.data(), wider.data() + wider.size()))), wider);
}

TEST(StringAlgorithmsTest, ConcatenateAndJoin) {
    AutoUString<UTF8> ab = U8("a") + U8("b");
    EXPECT_EQ(Str(ab), "ab");
    EXPECT_EQ(Str(ab + U8("c")), "abc");
    EXPECT_EQ(Str(U8("0") + (ab + ab)), "0abab");
    const std::string big(70, 'x');
    AutoUString<UTF8> joined = View(big) + View(big);
    // The capacity of 140 holds both parts, 70 + 70, with no unit to spare.
    EXPECT_EQ(joined.CapacityInUnits(), 140u);

    // An empty piece still gets its separators, so two commas stand side by side.
    EXPECT_EQ(Str(Join(std::vector<UStringRef<UTF8>>{U8("a"), U8(""), U8("b")}, U8(","))), "a,,b");
    EXPECT_EQ(Str(Join(std::vector<UStringRef<UTF8>>{U8("only")}, U8(","))), "only");
    EXPECT_EQ(Join(std::vector<UStringRef<UTF8>>{}, U8(",")).SizeInUnits(), 0u);
    // The pieces follow the order of the container, and a set sorts them.
    EXPECT_EQ(Str(Join(std::set<UStringRef<UTF8>>{U8("b"), U8("a")}, U8("-"))), "a-b");
    const std::vector<CopiedUString<UTF8>> copies = {CopiedUString<UTF8>(U8("x")), CopiedUString<UTF8>(U8("yz"))};
    AutoUString<UTF8> joinedCopies = Join(copies, U8(", "));
    EXPECT_EQ(Str(joinedCopies), "x, yz");
    EXPECT_EQ(Str(Join(std::set<CopiedUString<UTF8>>(copies.begin(), copies.end()), U8("+"))), "x+yz");
}

TEST(StringAlgorithmsTest, SplitKeepsOrDropsEmptyPieces) {
    using Pieces = std::vector<std::string>;
    // The third argument trims each piece, the fourth keeps the empty ones.
    EXPECT_EQ(Strs(Split(U8("a,,b"), U8(","), false, true)), (Pieces{"a", "", "b"}));
    EXPECT_EQ(Strs(Split(U8("a,,b"), U8(","), false, false)), (Pieces{"a", "b"}));
    EXPECT_EQ(Strs(Split(U8(",a,"), U8(","), false, true)), (Pieces{"", "a", ""}));
    // Trimming comes before the test for emptiness: the first piece is a single space, becomes
    // empty and is dropped.
    EXPECT_EQ(Strs(Split(U8(" , b "), U8(","), true, false)), (Pieces{"b"}));
    // A separator at the end of the text is followed by one more, empty piece.
    EXPECT_EQ(Strs(Split(U8("a::b::"), U8("::"), false, true)), (Pieces{"a", "b", ""}));
    // An empty separator splits nothing, and the text comes back as one piece.
    EXPECT_EQ(Strs(Split(U8("a,b"), U8(""), false, false)), (Pieces{"a,b"}));
    // The empty text: one empty piece with keepEmpty, none without.
    EXPECT_EQ(Strs(Split(U8(""), U8(","), false, true)), (Pieces{""}));
    EXPECT_TRUE(Split(U8(""), U8(","), false, false).empty());
    EXPECT_TRUE(Split(UStringRef<UTF8>(), U8(","), true, false).empty());
    // Pieces are views into the text.
    const std::string text = "k1;k2";
    const auto pieces = Split(View(text), U8(";"), false, false);
    ASSERT_EQ(pieces.size(), 2u);
    // The first piece and its separator take three bytes, so the second piece begins at offset 3
    // of the same string.
    EXPECT_EQ(pieces[1].begin(), reinterpret_cast<const uint8_t*>(text.data()) + 3);
}

// The byte split of core gives one empty piece for an empty input whatever keepEmpty says; the text split
// gives none without keepEmpty. Both behaviours are relied on and kept.
TEST(StringAlgorithmsTest, TextSplitDiffersFromByteSplitOnEmptyInput) {
    EXPECT_EQ(ConstData("").Split(ConstData(","), false, false).size(), 1u);
    EXPECT_TRUE(Split(U8(""), U8(","), false, false).empty());
}

TEST(StringAlgorithmsTest, SplitPair) {
    // Only the first separator counts; the second "=" stays in the value.
    auto kv = SplitPair(U8("key=value=x"), U8("="));
    EXPECT_EQ(Str(kv.first), "key");
    EXPECT_EQ(Str(kv.second), "value=x");
    // No separator gives two null views, even though the text itself is not empty.
    auto none = SplitPair(U8("key"), U8("="));
    EXPECT_EQ(none.first.begin(), nullptr);
    EXPECT_EQ(none.second.begin(), nullptr);
    // Here the separator was found, so the first part is empty but not null. A caller can tell an
    // empty key from a missing separator only by this pointer.
    auto leading = SplitPair(U8("=v"), U8("="));
    EXPECT_NE(leading.first.begin(), nullptr);
    EXPECT_TRUE(leading.first.IsEmpty());
    EXPECT_EQ(Str(leading.second), "v");
    EXPECT_EQ(SplitPair(U8("a=b"), U8("")).first.begin(), nullptr);
}

TEST(StringAlgorithmsTest, Replace) {
    // Matches are taken from the left and do not overlap: "aa" at 0 becomes "b", the search
    // resumes at 2, and the last "a" is copied.
    EXPECT_EQ(Str(Replace(U8("aaa"), U8("aa"), U8("b"))), "ba");
    // An empty pattern matches nothing, so the text is returned unchanged.
    EXPECT_EQ(Str(Replace(U8("abc"), U8(""), U8("x"))), "abc");
    EXPECT_EQ(Str(Replace(U8("a.b.c"), U8("."), U8(""))), "abc");
    EXPECT_EQ(Str(Replace(U8("{x}{x}"), U8("{x}"), U8("value"))), "valuevalue");
    const std::string big(300, 'a');
    // The result is twice as long as the source, so its storage has to hold more than the length
    // of the input.
    EXPECT_EQ(Str(Replace(View(big), U8("a"), U8("bb"))), std::string(600, 'b'));
}

TEST(StringAlgorithmsTest, RemoveLineBreaks) {
    EXPECT_EQ(Str(RemoveLineBreaks(U8("a\r\nb\nc"))), "a b c");
    // Only "\r\n" in this order is one break. In "\n\r" each unit is a break of its own and gives
    // its own space.
    EXPECT_EQ(Str(RemoveLineBreaks(U8("a\n\rb\r"))), "a  b ");
    EXPECT_EQ(Str(RemoveLineBreaks(U8(""))), "");
    const std::vector<uint16_t> wide = {'a', '\r', '\n', 0x20AC};
    const AutoUString<UTF16> flat = RemoveLineBreaks(UStringRef<UTF16>(wide.data(), wide.data() + wide.size()));
    EXPECT_EQ(UnitsOf(flat.Ref()), (std::vector<uint16_t>{'a', ' ', 0x20AC}));
    const std::vector<uint32_t> wider = {0x1F600, '\n', 'z'};
    const AutoUString<UTF32> flat32 = RemoveLineBreaks(UStringRef<UTF32>(wider.data(), wider.data() + wider.size()));
    EXPECT_EQ(UnitsOf(flat32.Ref()), (std::vector<uint32_t>{0x1F600, ' ', 'z'}));
}

TEST(StringAlgorithmsTest, CharacterCounting) {
    const UStringRef<UTF8> three = U8("a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(CharLength(three), 3u);
    // The lead byte announces three units but only one is there; the cut character still counts as
    // one.
    EXPECT_EQ(CharLength(U8("\xE2")), 1u);
    EXPECT_EQ(CharLength(U8("\x80\x80")), 1u);  // a continuation byte leads a two-unit character
    // Offset 2 lies inside the é, which fills bytes 1 and 2. A character that began before the
    // offset is counted, so the result is 2.
    EXPECT_EQ(CharPosFromOffset(three, 2), 2u);
    EXPECT_EQ(CharPosFromOffset(three, 100), 3u);
    // Characters 0 and 1 take 1 + 2 bytes, so character 2 starts at byte 3. A position past the
    // last character gives the size, 6.
    EXPECT_EQ(CharBytePosition(three, 2), 3u);
    EXPECT_EQ(CharBytePosition(three, 9), 6u);
    EXPECT_EQ(CharBytePosition(U8("\xF0\x9F"), 1), 2u);  // never beyond the size

    // A surrogate pair, the letter A and a low surrogate without its partner.
    const std::vector<uint16_t> wide = {0xD83D, 0xDE00, 0x0041, 0xDE00};
    const UStringRef<UTF16> w(wide.data(), wide.data() + wide.size());
    EXPECT_EQ(CharLength(UStringRef<UTF16>(wide.data(), wide.data() + 3)), 2u);
    EXPECT_EQ(CharLength(w), 3u);  // a lone low surrogate is one character
    EXPECT_EQ(CharBytePosition(w, 1), 2u);
    // Offset 1 falls between the halves of the pair, which has already begun and so counts as one.
    EXPECT_EQ(CharPosFromOffset(w, 1), 1u);
}
