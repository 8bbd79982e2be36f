/*
 * Checks percent coding of text whose encoding is known only by name at run time, and the variants
 * that convert between UTF-8 and such an encoding while they escape or unescape. Small helpers
 * build the set of bytes to keep, wrap byte strings as views and copy results back into
 * std::string, so that expectations compare raw bytes. The first test stays within one encoding,
 * the second crosses from UTF-8 to another encoding and back, and the third rewrites text that is
 * already escaped. The views point into the strings they are made from, so those strings must
 * outlive the calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/PercentCoding.h"
#include "text/UString.h"

namespace {

ByteSet Unreserved()
{
    // Bytes in this set pass through unchanged; the space and the percent sign are not in it and
    // become escapes.
    ByteSet set;
    for (unsigned char c = 'a'; c <= 'z'; ++c) set.Add(c);
    for (unsigned char c = 'A'; c <= 'Z'; ++c) set.Add(c);
    for (unsigned char c = '0'; c <= '9'; ++c) set.Add(c);
    for (unsigned char c : {'-', '.', '_', '~'}) set.Add(c);
    return set;
}

// Borrows the bytes. A std::string made from a literal in the argument lives until the end of the
// full expression, which covers the call that reads the view.
UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

IANANamedTextEncoding Encoding(const char* name)
{
    return IANANamedTextEncoding(ConstData(name, std::char_traits<char>::length(name)));
}

// Takes SizeInUnits() as a count of bytes, so it fits only strings with one-byte units.
template <class S>
std::string Bytes(const S& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

TEST(PercentCodingNamed, KeepsTheEncodingName)
{
    // E9 alone is not valid UTF-8, so the result "%e9" shows that the bytes are escaped as they
    // are, without a conversion.
    const std::string bytes = "a \xE9";
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    const UStringRef<IANANamedTextEncoding> text(begin, begin + bytes.size(), Encoding("windows-1252"));
    const AutoUString<IANANamedTextEncoding> encoded = PercentEncodeNamed(text, Unreserved());
    EXPECT_EQ(Bytes(encoded), "a%20%e9");
    EXPECT_TRUE(encoded.Encoding() == Encoding("windows-1252"));
    const AutoUString<IANANamedTextEncoding> decoded = PercentDecodeNamed(encoded.Ref());
    EXPECT_EQ(Bytes(decoded), bytes);
    EXPECT_TRUE(decoded.Encoding() == Encoding("windows-1252"));
    // Decoding goes through the text once: "%25" gives a percent sign, and the "41" after it is
    // copied as plain text.
    const std::string twice = "%2541";
    const auto* escaped = reinterpret_cast<const uint8_t*>(twice.data());
    EXPECT_EQ(Bytes(PercentDecodeNamed(
                  UStringRef<IANANamedTextEncoding>(escaped, escaped + twice.size(), Encoding("windows-1252")))),
              "%41");

    // An empty view still carries its encoding, and the result must have the same name although
    // there is no byte to code.
    const UStringRef<IANANamedTextEncoding> empty(begin, begin, Encoding("Shift_JIS"));
    EXPECT_EQ(PercentEncodeNamed(empty, Unreserved()).SizeInUnits(), 0u);
    EXPECT_TRUE(PercentEncodeNamed(empty, Unreserved()).Encoding() == Encoding("Shift_JIS"));
    EXPECT_TRUE(PercentDecodeNamed(empty).Encoding() == Encoding("Shift_JIS"));
}

TEST(PercentCodingNamed, WithAChangeOfEncoding)
{
    // Conversion comes before escaping: C3 A9 becomes the single byte E9, then "%e9". Escaping
    // first would give "%c3%a9".
    EXPECT_EQ(Bytes(PercentEncodeToUTF8WithEncoding(Utf8("caf\xC3\xA9"), Encoding("ISO-8859-1"), Unreserved(),
                                                    CharacterSet::StopOnInvalidCharacter)),
              "caf%e9");
    // Three bytes of UTF-8 become the two bytes 82 A0 in Shift_JIS, hence two escapes.
    EXPECT_EQ(Bytes(PercentEncodeToUTF8WithEncoding(Utf8("\xE3\x81\x82"), Encoding("Shift_JIS"), Unreserved(),
                                                    CharacterSet::StopOnInvalidCharacter)),
              "%82%a0");
    // ISO-8859-1 has no euro sign, so with this action the conversion throws and nothing is
    // returned.
    EXPECT_THROW(PercentEncodeToUTF8WithEncoding(Utf8("\xE2\x82\xAC"), Encoding("ISO-8859-1"), Unreserved(),
                                                 CharacterSet::StopOnInvalidCharacter),
                 CharacterSetResult);
    // The way back runs in the opposite order: the escapes become ISO-8859-1 bytes, and these are
    // then converted to UTF-8.
    EXPECT_EQ(Bytes(PercentDecodeToUTF8WithEncoding(U8("caf%E9%20x"), Encoding("ISO-8859-1"),
                                                    CharacterSet::StopOnInvalidCharacter)),
              "caf\xC3\xA9 x");
    // The escape itself is well formed; the failure comes from the decoded byte E9, which lies
    // outside the 7-bit range of US-ASCII.
    EXPECT_THROW(PercentDecodeToUTF8WithEncoding(U8("%E9"), Encoding("US-ASCII"), CharacterSet::StopOnInvalidCharacter),
                 CharacterSetResult);
    // With no text to convert, an unknown encoding name does not lead to an exception.
    EXPECT_EQ(Bytes(PercentDecodeToUTF8WithEncoding(U8(""), Encoding("no-such"), CharacterSet::StopOnInvalidCharacter)),
              "");
    // Decoded once: an escaped percent sign is not decoded again.
    EXPECT_EQ(Bytes(PercentDecodeToUTF8WithEncoding(U8("%2541%25E9"), Encoding("ISO-8859-1"),
                                                    CharacterSet::StopOnInvalidCharacter)),
              "%41%E9");
}

TEST(PercentCodingNamed, EncodedUTF8ToEncoding)
{
    // Plain runs are converted; escaped runs are decoded as UTF-8, converted and escaped again.
    const AutoUString<IANANamedTextEncoding> rewritten = PercentEncodedUTF8ToEncoding(
        Utf8("caf\xC3\xA9/%C3%A9%20x%"), Encoding("ISO-8859-1"), CharacterSet::StopOnInvalidCharacter);
    // The plain é turns into the raw byte E9 and the escaped one into "%e9", so each keeps its
    // form. The last percent sign begins no escape; it is taken as a literal one and comes out as
    // "%25".
    EXPECT_EQ(Bytes(rewritten), "caf\xE9/%e9%20x%25");
    // Without escapes the text is only converted: neither the space nor the byte E9 is escaped.
    EXPECT_EQ(Bytes(PercentEncodedUTF8ToEncoding(Utf8("plain \xC3\xA9"), Encoding("ISO-8859-1"),
                                                 CharacterSet::StopOnInvalidCharacter)),
              "plain \xE9");
    // An escaped character the encoding lacks is substituted, whatever the action.
    EXPECT_EQ(Bytes(PercentEncodedUTF8ToEncoding(U8("%E2%82%AC"), Encoding("ISO-8859-1"),
                                                 CharacterSet::StopOnInvalidCharacter)),
              "%3f");
    EXPECT_EQ(PercentEncodedUTF8ToEncoding(U8(""), Encoding("ISO-8859-1"), CharacterSet::StopOnInvalidCharacter)
                  .SizeInUnits(),
              0u);
}

}  // namespace
