/*
 * Tests whether a text fits a character set and how a misfit is described to the user.
 * ValidateEncoding reports misfits through its result and throws just when the set cannot be
 * opened. UTF-8 against UTF-8 has nothing to convert, so its bytes are checked for being
 * well-formed instead. The message functions build readable sentences from the set's name, its
 * description and the first offending character, and ThrowIfNotYWF joins such a message to the
 * caller's own text.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/EncodingValidation.h"
#include "text/ProcessEncodings.h"
#include "text/UString.h"

namespace {

UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

TEST(EncodingValidation, AgainstANamedEncoding)
{
    EXPECT_TRUE(ValidateEncoding(U8("abc"), std::string("US-ASCII")).IsSuccess());
    EXPECT_FALSE(ValidateEncoding(Utf8("\xC3\xA9"), std::string("US-ASCII")).IsSuccess());
    EXPECT_TRUE(ValidateEncoding(Utf8("\xC3\xA9"), std::string("UTF-8")).IsSuccess());
    // U+00E9 exists in windows-1252, so the text converts although its UTF-8 bytes differ from the
    // single byte used there.
    EXPECT_TRUE(ValidateEncoding(Utf8("\xC3\xA9"), IANANamedTextEncoding(ConstData("windows-1252"))).IsSuccess());
    // Latin-1 bytes into UTF-8 convert; UTF-8 labelled bytes into UTF-8 are checked for well-formedness.
    const std::string e9 = "\xE9";
    const auto* b = reinterpret_cast<const uint8_t*>(e9.data());
    EXPECT_TRUE(ValidateEncoding(UStringRef<IANANamedTextEncoding>(b, b + 1, IANANamedTextEncoding(ConstData("latin1"))),
                                 std::string("UTF-8")).IsSuccess());
    // E9 announces a three-byte character and nothing follows, so the same byte that was valid as
    // latin1 fails as UTF-8.
    EXPECT_FALSE(ValidateEncoding(Utf8("\xE9"), std::string("UTF-8")).IsSuccess());
    // An unknown set is an error of the caller and not a finding about the text, so it is thrown
    // and not returned.
    EXPECT_THROW(ValidateEncoding(U8("abc"), std::string("no-such-charset")), ICUResult);
    // An ICU alias of UTF-8 on either side is still UTF-8.
    const std::string eAcute = "\xC3\xA9";
    const auto* a = reinterpret_cast<const uint8_t*>(eAcute.data());
    const UStringRef<IANANamedTextEncoding> aliased(a, a + 2, IANANamedTextEncoding(ConstData("utf8")));
    EXPECT_TRUE(ValidateEncoding(aliased, std::string("UTF-8")).IsSuccess());
    EXPECT_TRUE(ValidateEncoding(Utf8(eAcute), std::string("utf8")).IsSuccess());
    EXPECT_FALSE(ValidateEncoding(Utf8("\xC3\x28"), std::string("utf8")).IsSuccess());
}

TEST(EncodingValidation, UTF8WellFormedness)
{
    // In a failing row, invalid is the expected report in escaped form. It holds the lead byte
    // alone when the next byte cannot follow it, but both bytes when the text ends inside a
    // character, as with E2 82.
    const struct {
        const char* bytes;
        bool ok;
        const char* invalid;
    } rows[] = {
        {"", true, ""},
        {"abc", true, ""},
        {"\xEF\xBF\xBE", true, ""},  // U+FFFE, a noncharacter, is well-formed
        {"\xF0\x9F\x98\x80", true, ""},
        {"\xC3\x28", false, "\\xC3"},
        {"\xED\xA0\x80", false, "\\xED"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", false, "\\xF4"},  // above U+10FFFF
        {"\xC0\xAF", false, "\\xC0"},  // overlong
        {"a\x80", false, "\\x80"},
        {"a\xE2\x82", false, "\\xE2\\x82"},  // cut off by the end
    };
    for (const auto& row : rows) {
        const CharacterSetResult result = ValidateEncoding(Utf8(row.bytes));
        EXPECT_EQ(result.IsSuccess(), row.ok) << row.bytes;
        if (!row.ok) {
            EXPECT_EQ(result.ErrorCode(), U_INVALID_CHAR_FOUND);
            // No ICU conversion took place, so where names no function.
            EXPECT_TRUE(result.where.empty());
            EXPECT_EQ(result.invalidCharacters, row.invalid);
        }
    }
}

TEST(EncodingValidation, Messages)
{
    EXPECT_EQ(Text(GetInvalidEncodingMessage(std::string("Big5"))),
              "This text is restricted to the Big5 (Traditional Chinese, windows-950) character set.");
    // A set without a known description is shown by name alone, without empty parentheses.
    EXPECT_EQ(Text(GetInvalidEncodingMessage(IANANamedTextEncoding(ConstData("x-none")))),
              "This text is restricted to the x-none character set.");
    EXPECT_EQ(Text(GetInvalidEncodingCharacter(U8("abc"), std::string("US-ASCII"))), "");
    // The text has a closing brace of its own, which must not be mistaken for the end of an escape
    // such as {U+00E9}.
    EXPECT_EQ(Text(GetInvalidEncodingCharacter(Utf8("a}\xC3\xA9"), std::string("US-ASCII"))), "'\xC3\xA9' (U+00E9)");
    // The plain text U+zz} resembles an escape but must be passed over; the four bytes after it
    // are U+1F600, the character to report.
    EXPECT_EQ(Text(GetInvalidEncodingCharacter(Utf8("U+zz}\xF0\x9F\x98\x80"), std::string("US-ASCII"))),
              "'\xF0\x9F\x98\x80' (U+1F600)");
}

TEST(EncodingValidation, ThrowIfNotYWF)
{
    // ThrowIfNotYWF takes no encoding argument and checks against the process-wide one, so it has
    // to be set first.
    InitializeEncoding("US-ASCII", false);
    EXPECT_NO_THROW(ThrowIfNotYWF(U8("plain"), U8("The name")));
    try {
        ThrowIfNotYWF(Utf8("caf\xC3\xA9"), U8("The name is not allowed."));
        FAIL();
    } catch (const YWFEncodingRestrictionError& error) {
        // The caller's text comes first, then a space and the restriction sentence, which uses the
        // standardized name ANSI_X3.4-1968 and not the US-ASCII given above.
        EXPECT_EQ(Text(error.Message()),
                  "The name is not allowed. This text is restricted to the ANSI_X3.4-1968 (US-ASCII) character set.");
    }
}

}  // namespace
