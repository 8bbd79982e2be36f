#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/ByteStrings.h"
#include "text/StringAlgorithms.h"
#include "text/UString.h"

namespace {

using Bytes = std::vector<uint8_t>;

UStringRef<Binary8Bit> B(const Bytes& bytes) { return UStringRef<Binary8Bit>(bytes.data(), bytes.data() + bytes.size()); }
Bytes BytesOf(const UStringRef<Binary8Bit>& text) { return Bytes(text.begin(), text.begin() + text.SizeInUnits()); }
std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }

Bytes BytesOfUnits(const std::vector<uint16_t>& units) {
    Bytes bytes(units.size() * 2);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

}  // namespace

TEST(ByteStringsTest, Hex) {
    EXPECT_EQ(Str(MakeHexFromBinary8Bit(B({0x00, 0xAB, 0xFF}))), "00abff");
    EXPECT_EQ(MakeHexFromBinary8Bit(B({})).SizeInUnits(), 0u);
    EXPECT_EQ(BytesOf(MakeBinary8BitFromHex(U8("00ABff"))), (Bytes{0x00, 0xAB, 0xFF}));
    EXPECT_EQ(MakeBinary8BitFromHex(U8("")).SizeInUnits(), 0u);
    for (const UStringRef<UTF8>& bad : {U8("abc"), U8("zz"), U8("0x00"), U8("0 "), U8("a\xC3")})
        EXPECT_THROW(MakeBinary8BitFromHex(bad), NotValidHEX);
    try {
        MakeBinary8BitFromHex(U8("g0"));
        FAIL();
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(Str(e.uwhat()), "Input is not valid hexadecimal.");
    }
}

TEST(ByteStringsTest, UTF8Bridges) {
    EXPECT_TRUE(IsUTF8(B({0xC3, 0xA9})));
    EXPECT_TRUE(IsUTF8(B({})));
    EXPECT_TRUE(IsUTF8(B({0xC0, 0x80})));  // the transcoder's lenient rule: overlong forms pass
    EXPECT_FALSE(IsUTF8(B({0xC3})));
    EXPECT_FALSE(IsUTF8(B({0xED, 0xA0, 0x80})));
    EXPECT_FALSE(IsUTF8(B({0xFF, 0x41, 0x42, 0x43})));
    EXPECT_THROW(MakeUTF8Ref(B({0xC3})), UnrepresentableBinaryStringU8);
    EXPECT_THROW(ToUTF8(B({0x80})), UnrepresentableBinaryStringU8);
    const Bytes e = {'e', 0xC3, 0xA9};
    EXPECT_EQ(MakeUTF8Ref(B(e)).begin(), e.data());
    EXPECT_EQ(Str(ToUTF8(B(e))), "e\xC3\xA9");
    const UStringRef<UTF8> text = U8("path");
    EXPECT_EQ(MakeBinary8Bit8Ref(text).begin(), text.begin());
    EXPECT_EQ(MakeBinary8Bit8Ref(text).SizeInUnits(), 4u);
}

TEST(ByteStringsTest, UTF16Bridges) {
    EXPECT_TRUE(IsUTF16(B({})));
    EXPECT_FALSE(IsUTF16(B({0x41, 0x00, 0x42})));
    EXPECT_FALSE(IsUTF16(B(BytesOfUnits({0xD83D}))));
    EXPECT_TRUE(IsUTF16(B(BytesOfUnits({0xD83D, 0xDE00, 0x41}))));

    const std::vector<uint16_t> a = {0x0041};
    const AutoUString<Binary8Bit> raw = ToBinary8Bit(UStringRef<UTF16>(a.data(), a.data() + 1));
    EXPECT_EQ(BytesOf(raw.Ref()), BytesOfUnits(a));
    EXPECT_EQ(Str(ConvertFromUTF16(raw.Ref())), "A");
    EXPECT_EQ(ConvertFromUTF16(B({})).SizeInUnits(), 0u);
    EXPECT_EQ(Str(ConvertFromUTF16(B({0x41, 0x00, 0x42}))), "A");  // the odd byte belongs to no unit
    EXPECT_THROW(ConvertFromUTF16(B(BytesOfUnits({0xD83D}))), BinaryManipulationNotSupported);

    const std::vector<uint16_t> units = {0x20AC, 0x0042};
    const AutoUString<Binary8Bit> stored = ToBinary8Bit(UStringRef<UTF16>(units.data(), units.data() + 2));
    const UStringRef<UTF16> view = MakeUTF16Ref(stored.Ref());
    EXPECT_EQ(reinterpret_cast<const void*>(view.begin()), reinterpret_cast<const void*>(stored.begin()));
    EXPECT_EQ(std::vector<uint16_t>(view.begin(), view.end()), units);
    EXPECT_THROW(MakeUTF16Ref(B(BytesOfUnits({0xDE00}))), UnrepresentableBinaryStringU16);

    // Units that do not start on a 16-bit boundary are read through a copy.
    Bytes shifted = {0x00};
    const Bytes body = BytesOfUnits(units);
    shifted.insert(shifted.end(), body.begin(), body.end());
    const UStringRef<Binary8Bit> odd(shifted.data() + 1, shifted.data() + shifted.size());
    EXPECT_TRUE(IsUTF16(odd));
    EXPECT_EQ(Str(ConvertFromUTF16(odd)), "\xE2\x82\xAC" "B");
    const AutoUString<UTF16> copied = ToUTF16(odd);
    EXPECT_EQ(std::vector<uint16_t>(copied.begin(), copied.end()), units);
    EXPECT_THROW(MakeUTF16Ref(odd), UnrepresentableBinaryStringU16);
}

TEST(ByteStringsTest, FamilyOperationsAndRefusedTrim) {
    EXPECT_THROW(TrimAsciiWhitespace(B({})), BinaryManipulationNotSupported);
    EXPECT_THROW(TrimAsciiWhitespace(B({' ', 'a'})), BinaryManipulationNotSupported);
    EXPECT_THROW(Split(B({'a', ',', 'b'}), B({','}), true, false), BinaryManipulationNotSupported);
    const Bytes text = {'a', ',', ',', 0xFF};
    const auto pieces = Split(B(text), B({','}), false, true);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(BytesOf(pieces[2]), (Bytes{0xFF}));
    EXPECT_EQ(BytesOf((B({0x01}) + B({0x80})).Ref()), (Bytes{0x01, 0x80}));
    EXPECT_EQ(BytesOf(Join(std::vector<UStringRef<Binary8Bit>>{B({1}), B({2})}, B({0})).Ref()), (Bytes{1, 0, 2}));
    EXPECT_EQ(BytesOf(Replace(B({1, 2, 1}), B({1}), B({9, 9})).Ref()), (Bytes{9, 9, 2, 9, 9}));
    EXPECT_LT(Compare(B({0x01}), B({0x80})), 0);

    const AutoNullTerminated<Local8Bit> path = MakeBinaryLocalString(B({'/', 0xFF, 'x'}));
    EXPECT_EQ(std::strlen(path.begin()), 3u);
    EXPECT_EQ(static_cast<uint8_t>(path.begin()[1]), 0xFF);
}
