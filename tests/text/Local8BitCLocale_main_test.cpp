// The local encoding under "C", whose codeset holds ASCII only: local text goes through the C library's
// multibyte conversion (mbstowcs, wcstombs) and the wide characters are taken as UTF-32.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "text/InvalidTextEncoding.h"
#include "text/Local8Bit.h"
#include "text/Transcoder.h"
#include "text/UString.h"

namespace {

using namespace UnixPlatform;

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }
std::string Str(const UStringRef<Local8Bit>& text) { return EncodingCast<std::string>(text); }
UStringRef<Local8Bit> Local(const std::string& bytes) { return EncodingCast<Local8Bit>(bytes); }
UStringRef<UTF8> UTF(const std::string& bytes) { return EncodingCast<UTF8>(bytes); }

template <class E>
std::vector<UnitOf<E>> UnitsOf(const AutoUString<E>& text) {
    return std::vector<UnitOf<E>>(text.begin(), text.end());
}

}  // namespace

TEST(Local8BitCLocale, TheLocalEncodingIsASCII) {
    const IANANamedTextEncoding name = IANAEncodingName(Local8Bit());
    EXPECT_TRUE(name == IANANamedTextEncoding(ConstData("US-ASCII")));  // "ANSI_X3.4-1968" is an alias
    EXPECT_FALSE(name == IANANamedTextEncoding(ConstData("UTF-8")));
}

TEST(Local8BitCLocale, AsciiRoundTrips) {
    EXPECT_EQ(Str(ToUTF8(Local("plain text"))), "plain text");
    EXPECT_EQ(Str(Transcode<UTF8, Local8Bit>(Local("abc"))), "abc");
    EXPECT_EQ(UnitsOf(ToUTF16(Local("ab"))), (std::vector<uint16_t>{'a', 'b'}));
    EXPECT_EQ(UnitsOf(ToUTF32(Local("ab"))), (std::vector<uint32_t>{'a', 'b'}));
    EXPECT_EQ(Str(ToLocal8Bit(UTF("xyz"))), "xyz");
    const std::vector<uint16_t> wide = {'o', 'k'};
    EXPECT_EQ(Str(ToLocal8Bit(UStringRef<UTF16>(wide.data(), wide.data() + 2))), "ok");
    EXPECT_EQ(ToUTF8(Local("")).SizeInUnits(), 0u);
    EXPECT_EQ(ToLocal8Bit(UTF("")).SizeInUnits(), 0u);
}

TEST(Local8BitCLocale, TheConversionStopsAtTheFirstZero) {
    EXPECT_EQ(Str(ToUTF8(Local(std::string("a\0b", 3)))), "a");
    const std::vector<uint32_t> wide = {'a', 0, 'b'};
    EXPECT_EQ(Str(ToLocal8Bit(UStringRef<UTF32>(wide.data(), wide.data() + 3))), "a");
}

TEST(Local8BitCLocale, WhatTheCodesetCannotHoldFails) {
    EXPECT_THROW(ToUTF8(Local("caf\xE9")), MultiByteToWideConvertError);
    EXPECT_THROW(ToUTF16(Local("\x80")), MultiByteToWideConvertError);
    EXPECT_THROW(ToLocal8Bit(UTF("\xE2\x82\xAC")), WideToMultiByteConvertError);
    const std::vector<uint16_t> euro = {0x20AC};
    EXPECT_THROW(ToLocal8Bit(UStringRef<UTF16>(euro.data(), euro.data() + 1)), WideToMultiByteConvertError);
    const std::vector<uint32_t> wideEuro = {0x20AC};
    EXPECT_THROW(ToLocal8Bit(UStringRef<UTF32>(wideEuro.data(), wideEuro.data() + 1)), WideToMultiByteConvertError);
    EXPECT_THROW(MakeLocalString(UTF("\xC3\xA9")), WideToMultiByteConvertError);
    // Malformed UTF-8 is refused before the C library sees it.
    EXPECT_THROW(ToLocal8Bit(UTF("\xC3")), InvalidTextEncoding);
    const std::vector<uint16_t> lone = {0xDC00};
    EXPECT_THROW(ToLocal8Bit(UStringRef<UTF16>(lone.data(), lone.data() + 1)), InvalidTextEncoding);
}

TEST(Local8BitCLocale, FormattedNumberIgnoresTheLocale) {
    EXPECT_EQ(Str(FormattedNumber(uint64_t(1234567))), "1234567");
    EXPECT_STREQ(MakeLocalString(UTF("/var/tmp")).begin(), "/var/tmp");
}

int main(int argc, char** argv) {
    if (!std::setlocale(LC_ALL, "C")) {
        std::fprintf(stderr, "the C locale is not available\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
