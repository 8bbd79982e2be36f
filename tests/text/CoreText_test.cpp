/*
 * Covers the places where text types meet the core readers, line splitting, numerals, lists and
 * token tables. Lines are produced by a LineMaker that receives bytes in pieces and passes them to
 * a LineListMaker, which stores them in the caller's vector; Start must come first and ReceiveEnd
 * last. The remaining tests check reading a whole reader into a string, lenient number parsing,
 * ListPL enumeration and table lookup by view.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataReader.h"
#include "core/LineMaker.h"
#include "core/StartReceiveAndEnd.h"
#include "core/TokenTable.h"
#include "text/EncodingCast.h"
#include "text/LineListMaker.h"
#include "text/ListPL.h"
#include "text/NumeralText.h"
#include "text/ReadUReader.h"

namespace {
// The vector starts with a leftover line to show that binding the collector and starting it clears
// old content. The lines are copied out as std::string for easy comparison.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<CopiedUString<UTF8>> lines{CopiedUString<UTF8>(U8("stale"))};
    LineListMaker collector;
    LineMaker maker(collector(lines));
    StartReceiveAndEnd(maker, ConstData(text.data(), text.size()));
    std::vector<std::string> out;
    for (const CopiedUString<UTF8>& line : lines) out.push_back(EncodingCast<std::string>(line.Ref()));
    return out;
}
}  // namespace

TEST(LineListMaker, CollectsEveryLine) {
    EXPECT_EQ(Lines("ab\nc"), (std::vector<std::string>{"ab", "c"}));
    // What follows the last line end counts as a line even when empty, so empty input gives one
    // line and "x\n" gives two.
    EXPECT_EQ(Lines(""), (std::vector<std::string>{""}));
    EXPECT_EQ(Lines("x\n"), (std::vector<std::string>{"x", ""}));
    // A carriage return with its line feed is one line end, so this gives three lines and not
    // five.
    EXPECT_EQ(Lines("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
    const std::string longLine(300, 'l');
    // A carriage return on its own also ends a line.
    EXPECT_EQ(Lines(longLine + "\r" + "\xc3\xa9"), (std::vector<std::string>{longLine, "\xc3\xa9"}));

    // Pieces of one line are joined.
    std::vector<CopiedUString<UTF8>> lines;
    LineListMaker collector(lines);
    LineMaker maker(collector);
    maker.Start();
    maker.Receive(ConstData("a"));
    maker.Receive(ConstData("b"));
    // The line feed here completes ab, which arrived in two pieces; c stays open until ReceiveEnd
    // delivers it.
    maker.Receive(ConstData("\nc"));
    maker.ReceiveEnd();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Ref(), U8("ab"));
    EXPECT_EQ(lines[1].Ref(), U8("c"));
}

TEST(ReadUReader, AllBytesAsText) {
    const std::string big(5000, 'z');
    ConstDataReader reader(ConstData(big.data(), big.size()));
    const AutoUString<UTF8> text = ReadUReader(reader);
    EXPECT_EQ(text.SizeInUnits(), 5000u);
    EXPECT_EQ(ReadUReader(DataReader::Empty()).SizeInUnits(), 0u);
}

TEST(NumeralText, OwnedTextAndLenientReaders) {
    Numeral n(-42, 10);
    // Padding counts digits and leaves out the sign, so -42 becomes -0042, five characters long.
    n.PadTo(4);
    EXPECT_EQ(MakeAutoUTF8String(n).Ref(), U8("-0042"));
    // The reader skips to the first digit and stops at the next character that is not one, so 42
    // is read from the middle.
    EXPECT_EQ(UStringEatingReadNumeral(U8("size=42KB")), 42u);
    EXPECT_EQ(UStringEatingReadNumeral(U8("abc")), 0u);
    // The minus sign is skipped like other text, which makes the result positive.
    EXPECT_EQ(UStringEatingReadNumeral(U8("-17")), 17u);
    // The number exceeds 4294967295, the largest 32-bit value, and yields 0 instead of a wrapped
    // result; the 64-bit reader below takes the same digits.
    EXPECT_EQ(UStringEatingReadNumeral(U8("99999999999")), 0u);
    EXPECT_EQ(UStringEatingReadNumeral(UStringRef<UTF8>()), 0u);
    EXPECT_EQ(UStringEatingReadNumeral64(U8("x99999999999y")), 99999999999ull);
}

TEST(ListPL, EnumeratesCopiesAndThrowsPastTheEnd) {
    ListPL<std::string> list;
    std::string value = "one";
    list.Append(value);
    // The list holds its own copy, so changing the variable afterwards must not show up in it.
    value = "changed";
    list.AppendNonLValue("two");
    EXPECT_EQ(list.Count(), 2u);
    list.ResetEnum();
    ASSERT_TRUE(list.IsNext());
    EXPECT_EQ(list.GetNext(), "one");
    EXPECT_EQ(list.GetNext(), "two");
    EXPECT_FALSE(list.IsNext());
    try {
        list.GetNext();
        FAIL() << "no exception";
    } catch (const NoMoreItemsException& e) {
        EXPECT_EQ(e.uwhat(), U8("A ListPL iterator walked off the end of the list."));
    }
    // The copy keeps its items after the original is emptied. Enumeration restarts with ResetEnum
    // on either list.
    ListPL<std::string> copy = list;
    list.MakeEmpty();
    EXPECT_EQ(list.Count(), 0u);
    copy.ResetEnum();
    EXPECT_EQ(copy.GetNext(), "one");
    list.ResetEnum();
    // On an empty list the very first GetNext is already past the end.
    EXPECT_THROW(list.GetNext(), NoMoreItemsException);
}

TEST(TokenTable, LooksUpTextViews) {
    // The row with a null name ends the table. A lookup that finds nothing gives 0, so 0 is not
    // used as the value of a real entry.
    static const TokenTableAssociation<int> rows[] = {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {nullptr, 0}};
    const TokenTable<int> table(rows);
    EXPECT_EQ(table[U8("beta")], 2);
    // A prefix of an entry is not a match: the whole name has to agree.
    EXPECT_EQ(table[U8("bet")], 0);
    EXPECT_EQ(table[UStringRef<UTF8>()], 0);
    const CopiedUString<UTF8> gamma(U8("gamma"));
    ASSERT_NE(table.LookFor(gamma.Ref()), nullptr);
    EXPECT_EQ(*table.LookFor(gamma.Ref()), 3);
}
