/*
 * Fixes the byte-level rules of percent coding for UTF-8 views and raw data: which bytes are
 * escaped, in which letter case, and what becomes of malformed escapes. The functions that compute
 * lengths are checked beside the coders, on inputs that also include incomplete escapes.
 */
#include "text/PercentCoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ByteSet Unreserved()
{
    ByteSet set;
    for (unsigned char c = 'a'; c <= 'z'; ++c) set.Add(c);
    for (unsigned char c = 'A'; c <= 'Z'; ++c) set.Add(c);
    for (unsigned char c = '0'; c <= '9'; ++c) set.Add(c);
    for (unsigned char c : {'-', '.', '_', '~'}) set.Add(c);
    return set;
}

std::string Bytes(const AutoUString<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

unsigned DecodedLength(const std::string& text)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    return PercentDecodedLength(begin, begin + text.size());
}

}  // namespace

TEST(PercentCoding, EncodesOutsideTheKeepSetInLowerCase)
{
    EXPECT_EQ(Bytes(PercentEncodeUTF8(U8("a b"), Unreserved())), "a%20b");
    // Bytes are escaped one by one, so an E9 that is not valid UTF-8 is accepted. The percent sign
    // must be escaped too, or decoding could not restore the text.
    EXPECT_EQ(Bytes(PercentEncodeUTF8(Ref("\xE9%"), Unreserved())), "%e9%25");
    // With an empty keep set even letters are escaped.
    EXPECT_EQ(PercentEncode(ConstData("A.B", 3), ByteSet::None()), "%41%2e%42");
    EXPECT_EQ(Bytes(PercentEncodeUTF8(U8(""), Unreserved())), "");
    const std::string text = "a b%";
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    // Two kept letters take one byte each, the space and the percent sign three each: 2 + 6 = 8.
    EXPECT_EQ(PercentEncodedLength(begin, begin + text.size(), Unreserved()), 8u);
}

TEST(PercentCoding, DecodesEscapesOfEitherCaseAndLeavesTheRest)
{
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("%41%62"))), "Ab");
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("%4G"))), "%4G");
    // The first percent sign has no hex digit after it, so it is copied alone and the search goes
    // on at the next byte, where "%41" is found.
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("%%41"))), "%A");
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("x%"))), "x%");
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("x%4"))), "x%4");
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("%2e%2E"))), "..");
    // A decoded zero byte is ordinary data. The expected string is built with a count, because one
    // made from the literal "\0" would be empty.
    EXPECT_EQ(PercentDecode(ConstData("%00", 3)), std::string(1, '\0'));
    EXPECT_EQ(DecodedLength("%41"), 1u);
    // An escape cut short counts as plain bytes, here two.
    EXPECT_EQ(DecodedLength("%4"), 2u);
    EXPECT_EQ(DecodedLength("%zz1"), 4u);
}

TEST(PercentCoding, DecodesOnceOnly)
{
    // An escaped percent sign stays a percent sign: "%2541" is the text "%41", not "A".
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("%2541"))), "%41");
    EXPECT_EQ(PercentDecode(ConstData("%2541")), "%41");
    EXPECT_EQ(DecodedLength("%2541"), 3u);
    EXPECT_EQ(Bytes(PercentDecodeUTF8(U8("%252e%252E"))), "%2e%2E");
}
