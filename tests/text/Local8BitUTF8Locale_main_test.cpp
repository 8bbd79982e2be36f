// The local encoding under "C.UTF-8": local text is UTF-8 and is copied, or passed through the system's
// own transcoders, without the C library's multibyte conversion.
#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <cstdio>
#include <string>
#include <thread>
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

TEST(Local8BitUTF8Locale, TheLocalEncodingIsNamedUTF8) {
    const IANANamedTextEncoding name = IANAEncodingName(Local8Bit());
    EXPECT_TRUE(name == IANANamedTextEncoding(ConstData("UTF-8")));
}

TEST(Local8BitUTF8Locale, ToUTF8CopiesWithoutValidation) {
    EXPECT_EQ(Str(ToUTF8(Local("\xC3\x28"))), "\xC3\x28");
    EXPECT_EQ(Str(Transcode<UTF8, Local8Bit>(Local("caf\xC3\xA9"))), "caf\xC3\xA9");
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(Str(ToUTF8(Local(withZero))), withZero);
    EXPECT_EQ(ToUTF8(Local("")).SizeInUnits(), 0u);
    EXPECT_EQ(ToUTF8(UStringRef<Local8Bit>()).SizeInUnits(), 0u);
}

TEST(Local8BitUTF8Locale, OtherFormsGoThroughTheTranscoders) {
    EXPECT_THROW(ToUTF16(Local("\xC3\x28")), InvalidTextEncoding);
    EXPECT_THROW(ToUTF32(Local("\xC3")), InvalidTextEncoding);
    EXPECT_EQ(UnitsOf(ToUTF16(Local("\xC3\xA9\xF0\x9F\x98\x80"))), (std::vector<uint16_t>{0xE9, 0xD83D, 0xDE00}));
    EXPECT_EQ(UnitsOf(ToUTF32(Local("\xC3\xA9\xF0\x9F\x98\x80"))), (std::vector<uint32_t>{0xE9, 0x1F600}));

    const std::vector<uint16_t> wide = {0x20AC, 'x'};
    EXPECT_EQ(Str(ToLocal8Bit(UStringRef<UTF16>(wide.data(), wide.data() + 2))), "\xE2\x82\xAC" "x");
    EXPECT_EQ(Str(Transcode<Local8Bit, UTF16>(UStringRef<UTF16>(wide.data(), wide.data() + 2))), "\xE2\x82\xAC" "x");
    const std::vector<uint16_t> lone = {0xD800};
    EXPECT_THROW(ToLocal8Bit(UStringRef<UTF16>(lone.data(), lone.data() + 1)), InvalidTextEncoding);
    const std::vector<uint32_t> wider = {0x1F600, 0x110000};
    EXPECT_EQ(Str(ToLocal8Bit(UStringRef<UTF32>(wider.data(), wider.data() + 1))), "\xF0\x9F\x98\x80");
    EXPECT_THROW(ToLocal8Bit(UStringRef<UTF32>(wider.data(), wider.data() + 2)), InvalidTextEncoding);

    EXPECT_EQ(Str(ToLocal8Bit(UTF("\xC3\x28"))), "\xC3\x28");  // a copy on this road
    EXPECT_EQ(Str(Transcode<Local8Bit, UTF8>(UTF("ok"))), "ok");
}

TEST(Local8BitUTF8Locale, NativeUnicodeStopsAtTheFirstZero) {
    const std::string withZero("a\xC3\xA9\0b", 5);
    EXPECT_EQ(UnitsOf(ToNativeUnicode(Local(withZero))), (std::vector<uint32_t>{'a', 0xE9}));
    EXPECT_THROW(ToNativeUnicode(Local("\xFF")), MultiByteToWideConvertError);
    const std::vector<uint32_t> wide = {0xE9, 0, 'z'};
    EXPECT_EQ(Str(FromNativeUnicode(UStringRef<UTF32>(wide.data(), wide.data() + 3))), "\xC3\xA9");
}

TEST(Local8BitUTF8Locale, MakeLocalStringTerminates) {
    const AutoNullTerminated<Local8Bit> local = MakeLocalString(UTF("/tmp/caf\xC3\xA9"));
    EXPECT_STREQ(local.begin(), "/tmp/caf\xC3\xA9");
    const CopiedUString<UTF8> name(UTF(std::string(64, 'n')));
    const AutoNullTerminated<Local8Bit> full = MakeLocalString(name);
    EXPECT_EQ(std::string(full.begin()), std::string(64, 'n'));
}

TEST(Local8BitUTF8Locale, FormattedNumberIsThePlainNumeral) {
    EXPECT_EQ(Str(FormattedNumber(uint64_t(1234567))), "1234567");
    EXPECT_EQ(Str(FormattedNumber(uint64_t(0))), "0");
    EXPECT_EQ(Str(FormattedNumber(uint64_t(18446744073709551615ull))), "18446744073709551615");
    EXPECT_EQ(Str(FormattedNumber(1.5L, 0.1L)), "1.5");
    const std::vector<uint8_t> numeral = {'1', '2'};
    EXPECT_EQ(Str(FormattedNumber(UStringRef<USAscii>(numeral.data(), numeral.data() + 2), 0)), "12");
    const std::vector<uint8_t> high = {'1', 0xA0, '2'};
    EXPECT_THROW(FormattedNumber(UStringRef<USAscii>(high.data(), high.data() + 3), 0), InvalidTextEncoding);
}

// The answer for a codeset is kept: a change of locale must still change the road local text takes.
TEST(Local8BitUTF8Locale, ALocaleChangeIsFollowed) {
    const std::string cafe = "caf\xC3\xA9";
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(std::setlocale(LC_ALL, "C.UTF-8"));
        EXPECT_TRUE(LocalTextIsUTF8());
        EXPECT_EQ(Str(ToLocal8Bit(UTF(cafe))), cafe);
        ASSERT_TRUE(std::setlocale(LC_ALL, "C"));
        EXPECT_FALSE(LocalTextIsUTF8());
        EXPECT_THROW(ToLocal8Bit(UTF(cafe)), WideToMultiByteConvertError);
        EXPECT_EQ(Str(ToLocal8Bit(UTF("abc"))), "abc");
    }
    ASSERT_TRUE(std::setlocale(LC_ALL, "C.UTF-8"));
    EXPECT_EQ(Str(ToLocal8Bit(UTF(cafe))), cafe);
    // A thread that takes a locale of its own gets its own answer.
    bool otherBefore = false, otherAfter = true;
    std::thread other([&] {
        otherBefore = LocalTextIsUTF8();
        const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        const locale_t before = uselocale(c);
        otherAfter = LocalTextIsUTF8();
        uselocale(before);
        freelocale(c);
    });
    other.join();
    EXPECT_TRUE(otherBefore);
    EXPECT_FALSE(otherAfter);
    EXPECT_TRUE(LocalTextIsUTF8());
}

int main(int argc, char** argv) {
    if (!std::setlocale(LC_ALL, "C.UTF-8")) {
        std::fprintf(stderr, "the C.UTF-8 locale is not available\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
