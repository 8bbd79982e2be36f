// ExceptionPL under the C locale, whose codeset (ANSI_X3.4-1968) holds ASCII only: the local encoding is
// not UTF-8, so messages go through the C library's multibyte conversion.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "text/ExceptionPL.h"
#include "text/InvalidTextEncoding.h"
#include "text/Local8Bit.h"

namespace {

class SocketError : public ExceptionPL {
public:
    explicit SocketError(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

std::string Text(const UStringRef<UTF8>& view)
{
    return std::string(reinterpret_cast<const char*>(view.begin()), view.SizeInUnits());
}

UStringRef<UTF8> View(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

}  // namespace

TEST(ExceptionPLAsciiLocale, AsciiMessagesPassBothWays)
{
    ExceptionPL e("connection refused");
    EXPECT_EQ(Text(e.uwhat()), "connection refused");
    EXPECT_STREQ(e.what(), "connection refused");
}

TEST(ExceptionPLAsciiLocale, MessageTheLocaleCannotHoldGivesTheClassNameFromWhat)
{
    const std::string euro = "price \xE2\x82\xAC 5";
    SocketError e(View(euro));
    EXPECT_EQ(Text(e.uwhat()), euro);  // unaffected
    EXPECT_STREQ(e.what(), "(anonymous namespace)::SocketError");

    const std::string malformed = "cut \xE2\x82";
    EXPECT_STREQ(ExceptionPL(View(malformed)).what(), "ExceptionPL");
}

TEST(ExceptionPLAsciiLocale, LocalTextTheLocaleRejectsMakesNoException)
{
    EXPECT_THROW(ExceptionPL("caf\xE9"), UnixPlatform::MultiByteToWideConvertError);
    EXPECT_THROW(ExceptionPL(std::string("caf\xE9")), UnixPlatform::MultiByteToWideConvertError);
}

TEST(ExceptionPLAsciiLocale, ConversionStopsAtAZeroByteOnTheWideRoad)
{
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(Text(ExceptionPL(withZero).uwhat()), "a");
    EXPECT_THROW(UnixPlatform::ToLocal8Bit(View("\xF8\x80\x80\x80")), InvalidTextEncoding);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::setlocale(LC_ALL, "C");
    return RUN_ALL_TESTS();
}
