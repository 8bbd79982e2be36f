#include "core/Ascii.h"

#include <gtest/gtest.h>

#include <string>

#include "core/StartReceiveAndEnd.h"

namespace {

TEST(Ascii, HighBytesBelongToNoLetterClass) {
    EXPECT_TRUE(Ascii::High().Contains(0xC4));
    EXPECT_TRUE(Ascii::Unprintable().Contains(0xC4));
    for (const ByteSet* s : {&Ascii::Alphabetic(), &Ascii::Alphanumeric(), &Ascii::Alphabetic_(),
                             &Ascii::LowercaseAlphabet(), &Ascii::UppercaseAlphabet(), &Ascii::WhiteSpace(),
                             &Ascii::Printable(), &Ascii::PlainText(), &Ascii::Low()}) {
        EXPECT_FALSE(s->ContainsAny(ConstData("\x80\xC4\xFF", 3u)));
    }
    EXPECT_EQ(Ascii::lowercaseTable[0xC4], 0xC4);
    EXPECT_EQ(Ascii::uppercaseTable[0xE4], 0xE4);
    EXPECT_FALSE(Ascii::EqualIgnoringCase(ConstData("\xC3\x84", 2u), ConstData("\xC3\xA4", 2u)));
}

TEST(Ascii, ClassesPartitionAsDocumented) {
    EXPECT_TRUE(Ascii::PlainText().Contains(' '));
    EXPECT_TRUE(Ascii::Unprintable().Contains(' '));
    EXPECT_FALSE(Ascii::Printable().Contains(' '));
    EXPECT_TRUE(Ascii::Control().Contains(0x7F));
    EXPECT_TRUE(Ascii::Unprintable().Contains(0x7F));
    EXPECT_EQ(Ascii::Unprintable(), ~Ascii::Printable());
    EXPECT_EQ(Ascii::High() | Ascii::Low(), ByteSet::All());
    EXPECT_EQ(Ascii::Punctuation() | Ascii::Alphanumeric(), Ascii::Printable());
    EXPECT_TRUE(Ascii::Punctuation().ContainsAll("!/:@[`{~"));
    EXPECT_FALSE(Ascii::WhiteSpace().ContainsAny("\v\f"));
    EXPECT_TRUE(Ascii::WhiteSpace().ContainsAll("\t\n\r "));
    EXPECT_TRUE(Ascii::LinearWhiteSpace().ContainsAll("\t "));
    EXPECT_FALSE(Ascii::LinearWhiteSpace().ContainsAny("\r\n"));
    EXPECT_TRUE(Ascii::HexDigits().ContainsAll("09afAF"));
    EXPECT_FALSE(Ascii::HexDigits().ContainsAny("gG"));
    EXPECT_TRUE(Ascii::Alphanumeric_().Contains('_'));
    EXPECT_FALSE(Ascii::Alphanumeric().Contains('_'));
    EXPECT_FALSE(Ascii::Alphabetic_().Contains('1'));
    ByteSet newline;
    newline.Add('\n');
    newline.Add('\r');
    EXPECT_EQ(Ascii::Newline(), newline);
}

TEST(Ascii, CaseInsensitiveEquality) {
    EXPECT_TRUE(Ascii::EqualIgnoringCase("Content-Type", "content-type"));
    EXPECT_FALSE(Ascii::EqualIgnoringCase("ab", "abc"));
    EXPECT_FALSE(Ascii::EqualIgnoringCase("[", "{"));
    ConstData same("abc");
    EXPECT_TRUE(Ascii::EqualIgnoringCase(same, same));
}

TEST(Ascii, CaseInsensitiveOrder) {
    EXPECT_EQ(Ascii::CompareLowercase("ABC", "abd"), -1);
    EXPECT_EQ(Ascii::CompareLowercase("abc", "AB"), 1);
    EXPECT_EQ(Ascii::CompareLowercase("[", "a"), -6);
    EXPECT_EQ(Ascii::CompareUppercase("[", "a"), 26);
    EXPECT_EQ(Ascii::CompareLowercase("AbC", "aBc"), 0);
    EXPECT_EQ(Ascii::CompareUppercase("ab", "ABC"), -1);
}

TEST(Ascii, HexDigits) {
    EXPECT_EQ(Ascii::HexDigitValue('F'), 15u);
    EXPECT_EQ(Ascii::HexDigitValue('f'), 15u);
    EXPECT_EQ(Ascii::HexDigitValue('0'), 0u);
    EXPECT_EQ(Ascii::HexDigitValue('9'), 9u);
    EXPECT_EQ(Ascii::HexDigitValue('A'), 10u);
    EXPECT_EQ(Ascii::HexDigit(11), 'b');
    EXPECT_EQ(Ascii::HexDigit(9), '9');
    EXPECT_EQ(Ascii::HexDigit(15), 'f');
}

TEST(Ascii, CaseMapping) {
    char out[2];
    EXPECT_THROW(Ascii::LowerCase(ConstData("ABC"), Data(out, 2)), DataOverflow);
    EXPECT_EQ(std::string(out, 2), "ab");
    char up[3];
    Ascii::RaiseCase(ConstData("a[z"), Data(up, 3));
    EXPECT_EQ(std::string(up, 3), "A[Z");
    EXPECT_EQ(Ascii::LowerCase(ConstData("MiXeD \xC4")), "mixed \xC4");
    EXPECT_EQ(Ascii::RaiseCase(ConstData("MiXeD")), "MIXED");

    ConstBuffer in(ConstData("ABCDE"));
    BufferOfSize<3> buffer;
    Ascii::LowerCase(in, static_cast<Buffer&>(buffer));
    EXPECT_EQ(MakeString(buffer.Filled()), "abc");
    EXPECT_EQ(in.Left(), 2u);

    EXPECT_EQ(ApplyFilter(ConstData("Hello, WORLD"), Ascii::LowerCase()), "hello, world");
    EXPECT_EQ(ApplyFilter(ConstData("Hello, world"), Ascii::RaiseCase()), "HELLO, WORLD");
    EXPECT_EQ(&Ascii::LowerCase(), &Ascii::LowerCase());
    EXPECT_TRUE(Ascii::LowerCase().Flushed());
}

TEST(Ascii, CharacterSearch) {
    EXPECT_EQ(Ascii::PositionOf(ConstData("00-1A-2B"), Ascii::Character('-')), 2u);
    EXPECT_EQ(Ascii::PositionOf(ConstData("1.5"), Ascii::Character('.')), 1u);
    EXPECT_FALSE(Ascii::Contains(ConstData("abc"), Ascii::Character('d')));
    // 0x141 is not a byte value: it must not match the byte 0x41.
    EXPECT_EQ(Ascii::PositionOf(ConstData("AAA"), Ascii::Character(0x141)), ConstData::notFound);
}

TEST(Ascii, CaseTests) {
    EXPECT_TRUE(Ascii::IsLowercase("a-1"));
    EXPECT_FALSE(Ascii::IsLowercase("aB"));
    EXPECT_TRUE(Ascii::IsUppercase(ConstData()));
    EXPECT_TRUE(Ascii::IsUppercase("A-1"));
    EXPECT_FALSE(Ascii::IsUppercase("Ab"));
    EXPECT_TRUE(Ascii::CaseTablesAreCorrect());
}

}  // namespace
