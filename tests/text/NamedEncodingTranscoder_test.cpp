#include <gtest/gtest.h>

#include <string>

#include "text/InvalidTextEncoding.h"
#include "text/NamedEncodingTranscoder.h"
#include "text/UString.h"

namespace {

UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

UStringRef<IANANamedTextEncoding> Named(const std::string& bytes, const char* name)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<IANANamedTextEncoding>(begin, begin + bytes.size(),
                                             IANANamedTextEncoding(ConstData(name, std::char_traits<char>::length(name))));
}

template <class S>
std::string Bytes(const S& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

IANANamedTextEncoding Encoding(const char* name)
{
    return IANANamedTextEncoding(ConstData(name, std::char_traits<char>::length(name)));
}

TEST(NamedEncodingTranscoder, FromUTF8)
{
    const Transcoder<IANANamedTextEncoding, UTF8> toLatin1(Encoding("ISO-8859-1"));
    const AutoUString<IANANamedTextEncoding> e9 = toLatin1(Utf8("\xC3\xA9"), CharacterSet::StopOnInvalidCharacter);
    EXPECT_EQ(Bytes(e9), "\xE9");
    EXPECT_TRUE(e9.Encoding() == Encoding("ISO_8859-1:1987"));
    EXPECT_EQ(Bytes(toLatin1(Utf8("\xE2\x82\xAC"), CharacterSet::SubstituteInvalidCharacters)), "?");
    try {
        toLatin1(Utf8("a\xE2\x82\xAC"), CharacterSet::StopOnInvalidCharacter);
        FAIL();
    } catch (const CharacterSetResult& failure) {
        EXPECT_EQ(failure.ErrorCode(), U_INVALID_CHAR_FOUND);
        // The characters of the text never reach the error text.
        EXPECT_TRUE(failure.invalidCharacters.empty());
        EXPECT_EQ(std::string(failure.what()).find("20AC"), std::string::npos);
    }
    using FromUTF8 = Transcoder<IANANamedTextEncoding, UTF8>;
    EXPECT_THROW(FromUTF8(Encoding("no-such"))(U8("a"), CharacterSet::StopOnInvalidCharacter), ICUResult);
}

TEST(NamedEncodingTranscoder, ToUTF8)
{
    EXPECT_EQ(Bytes(Transcode<UTF8, IANANamedTextEncoding>(Named("\xE9", "windows-1252"))), "\xC3\xA9");
    EXPECT_EQ(Bytes(Transcoder<UTF8, IANANamedTextEncoding>()(Named("\x82\xA0", "Shift_JIS"),
                                                              CharacterSet::StopOnInvalidCharacter)),
              "\xE3\x81\x82");
    using ToUTF8 = Transcoder<UTF8, IANANamedTextEncoding>;
    EXPECT_THROW(ToUTF8()(Named("\xE9", "US-ASCII"), CharacterSet::StopOnInvalidCharacter), CharacterSetResult);
    EXPECT_EQ(Bytes(Transcode<UTF8, IANANamedTextEncoding>(Named("", "windows-1252"))), "");
}

TEST(NamedEncodingTranscoder, SimpleRoutes)
{
    UStringBuilder<UTF8> builder;
    StreamTranscoder<UTF8, IANANamedTextEncoding> transcoder(builder);
    const auto feed = [&](const char* name, const std::string& bytes) {
        transcoder.Start(Encoding(name));
        transcoder.Receive(ConstArrayOf<uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()));
        transcoder.ReceiveEnd();
        return Bytes(builder.Finish());
    };
    EXPECT_EQ(feed("Latin1", "\xE9"), "\xC3\xA9");
    EXPECT_EQ(feed("ISO_8859-1", "\xE9"), "\xC3\xA9");
    EXPECT_EQ(feed("utf-8", "\xC3\x28"), "\xC3\x28");
    EXPECT_EQ(feed("ascii", "ok"), "ok");
    EXPECT_THROW(feed("US-ASCII", "\xE9"), InvalidTextEncoding);
    EXPECT_THROW(feed("windows-1252", "a"), EncodingUnknownToSimpleIANATranscoder);
    EXPECT_THROW(transcoder.Receive(ConstArrayOf<uint8_t>()), EncodingUnknownToSimpleIANATranscoder);
}

}  // namespace
