/*
 * Exercises conversion between character sets through ICU, with UTF-8 on one side, between two
 * named sets, and in streaming steps. A CharacterSet is opened with a name and an action that
 * decides whether invalid characters stop the conversion, are escaped or are substituted. Opening
 * failures are thrown as ICUResult, while conversion failures are returned as CharacterSetResult.
 * The helpers wrap raw bytes in views of the wanted encoding and turn results back into
 * std::string for comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/CharacterSet.h"
#include "text/MakeUString.h"

namespace {

UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

UStringRef<Local8Bit> Local(const std::string& bytes)
{
    return UStringRef<Local8Bit>(bytes.data(), bytes.data() + bytes.size());
}

// The encoding label travels with the view and need not match the bytes, which the tests use to
// pass odd labels.
UStringRef<IANANamedTextEncoding> Named(const std::string& bytes, const char* name)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<IANANamedTextEncoding>(begin, begin + bytes.size(), IANANamedTextEncoding(ConstData(name, std::strlen(name))));
}

template <class S>
std::string Bytes(const S& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// Opens a set, converts one text and returns its bytes. The marker <failed> keeps a failed
// conversion apart from a successful empty one, and result receives the details when the caller
// asks for them.
std::string FromUTF8(const char* name, CharacterSet::InvalidCharacterAction action, const std::string& source,
                     CharacterSetResult* result = nullptr)
{
    const CharacterSet set(name, action, true);
    AutoUString<Local8Bit> out;
    const CharacterSetResult r = set.ConvertFromUTF8(Utf8(source), out);
    if (result != nullptr) *result = r;
    return r.IsSuccess() ? Bytes(out) : "<failed>";
}

TEST(CharacterSet, OpensAndNames)
{
    const CharacterSet latin1("latin1", CharacterSet::StopOnInvalidCharacter, true);
    EXPECT_EQ(latin1.Name(), "ISO_8859-1:1987");
    EXPECT_FALSE(latin1.IsUTF8());
    EXPECT_EQ(latin1.MaxCharSize(), 1);
    const CharacterSet sjis(std::string("Shift_JIS"), CharacterSet::StopOnInvalidCharacter, true);
    EXPECT_EQ(sjis.Name(), "Shift_JIS");
    EXPECT_TRUE(sjis.IsMultiByte());
    EXPECT_EQ(sjis.MaxCharSize(), 2);
    EXPECT_EQ(sjis.StandardName("MIME"), "Shift_JIS");
    EXPECT_TRUE(CharacterSet("windows-1252", CharacterSet::StopOnInvalidCharacter, true).IsSingleByte());
    EXPECT_TRUE(CharacterSet("utf8", CharacterSet::StopOnInvalidCharacter, true).IsUTF8());
    // Null and empty names open the default converter: UTF-8 under ICU 72, whatever the locale.
    EXPECT_EQ(CharacterSet(static_cast<const char*>(nullptr), CharacterSet::StopOnInvalidCharacter, true).Name(),
              "UTF-8");
    EXPECT_EQ(CharacterSet(ConstData(""), CharacterSet::StopOnInvalidCharacter, true).Name(), "UTF-8");
}

TEST(CharacterSet, UnknownNameOrActionThrows)
{
    try {
        CharacterSet set("no-such-charset", CharacterSet::StopOnInvalidCharacter, true);
        // Reached if the constructor returns normally, which would mean the unknown name was
        // accepted.
        FAIL();
    } catch (const ICUResult& failure) {
        EXPECT_EQ(failure.where, "ucnv_open");
        EXPECT_FALSE(failure.IsSuccess());
    }
    try {
        // The name is valid here, so the failure comes from the action value 7 alone, and where
        // names the bad argument instead of an ICU function.
        CharacterSet set("UTF-8", static_cast<CharacterSet::InvalidCharacterAction>(7), true);
        FAIL();
    } catch (const ICUResult& failure) {
        EXPECT_EQ(failure.ErrorCode(), U_ILLEGAL_ARGUMENT_ERROR);
        EXPECT_EQ(failure.where, "InvalidCharacterAction");
    }
}

TEST(CharacterSet, StopEscapeSubstitute)
{
    CharacterSetResult result;
    // Conversion goes through UTF-16 in two steps. The bytes C3 A9 become U+00E9 in the first;
    // US-ASCII has no such character, so the second step, ucnv_fromUChars, fails and reports the
    // UTF-16 unit.
    EXPECT_EQ(FromUTF8("US-ASCII", CharacterSet::StopOnInvalidCharacter, "a\xC3\xA9", &result), "<failed>");
    EXPECT_EQ(result.ErrorCode(), U_INVALID_CHAR_FOUND);
    EXPECT_EQ(result.where, "ucnv_fromUChars");
    EXPECT_EQ(result.invalidCharacters, "\\x00E9");

    // Here the first step fails: C3 opens a two-byte character, but 28 cannot continue it. The
    // report therefore shows the source byte C3 and not a UTF-16 unit.
    EXPECT_EQ(FromUTF8("US-ASCII", CharacterSet::StopOnInvalidCharacter, "a\xC3\x28", &result), "<failed>");
    EXPECT_EQ(result.ErrorCode(), U_ILLEGAL_CHAR_FOUND);
    EXPECT_EQ(result.where, "ucnv_toUChars");
    EXPECT_EQ(result.invalidCharacters, "\\xC3");

    // The same text under the other two actions succeeds: escaping writes the code point in
    // braces, and substitution writes a question mark.
    EXPECT_EQ(FromUTF8("US-ASCII", CharacterSet::EscapeInvalidCharacters, "a\xC3\xA9"), "a{U+00E9}");
    EXPECT_EQ(FromUTF8("US-ASCII", CharacterSet::SubstituteInvalidCharacters, "a\xC3\xA9"), "a?");
    EXPECT_EQ(FromUTF8("ISO-8859-1", CharacterSet::StopOnInvalidCharacter, "\xC3\xA9"), "\xE9");
    // E3 81 82 is U+3042, which Shift_JIS holds as 82 A0, so nothing is substituted even though
    // the action would allow it.
    EXPECT_EQ(FromUTF8("Shift_JIS", CharacterSet::SubstituteInvalidCharacters, "\xE3\x81\x82"), "\x82\xA0");

    for (auto action : {CharacterSet::StopOnInvalidCharacter, CharacterSet::EscapeInvalidCharacters,
                        CharacterSet::SubstituteInvalidCharacters}) {
        // Empty input succeeds under all three actions and gives empty output.
        EXPECT_EQ(FromUTF8("US-ASCII", action, "", &result), "");
        EXPECT_TRUE(result.IsSuccess());
    }
}

TEST(CharacterSet, ToUTF8ByEveryPath)
{
    for (auto action : {CharacterSet::StopOnInvalidCharacter, CharacterSet::SubstituteInvalidCharacters}) {
        const CharacterSet sjis("Shift_JIS", action, true);
        AutoUString<UTF8> out;
        EXPECT_TRUE(sjis.ConvertToUTF8(Local("a\x82\xA0"), out).IsSuccess());
        EXPECT_EQ(Bytes(out), "a\xE3\x81\x82");
    }
    // Substituted on the way from a set: an unmapped byte becomes U+FFFD (or ICU's substitute).
    const CharacterSet ascii("US-ASCII", CharacterSet::SubstituteInvalidCharacters, false);
    AutoUString<UTF8> out;
    EXPECT_TRUE(ascii.ConvertToUTF8(Local("a\xE9"), out).IsSuccess());
    EXPECT_EQ(Bytes(out).substr(0, 1), "a");
    EXPECT_GT(out.SizeInUnits(), 1u);
    // Escaped invalid source bytes.
    const CharacterSet escaping("US-ASCII", CharacterSet::EscapeInvalidCharacters, true);
    EXPECT_TRUE(escaping.ConvertToUTF8(Local("a\xE9"), out).IsSuccess());
    // Coming from a set, the invalid item is a byte without a code point, so it is escaped as %XE9
    // and not in the U+ form.
    EXPECT_EQ(Bytes(out), "a%XE9");
}

TEST(CharacterSet, UTF8SetCopiesUnchangedAndFailuresLeaveDestination)
{
    // Between a UTF-8 set and UTF-8 text nothing is converted or checked. The malformed C3 28 and
    // the lone FF pass through even though the action is to stop on invalid characters.
    const CharacterSet utf8("UTF-8", CharacterSet::StopOnInvalidCharacter, true);
    AutoUString<Local8Bit> local;
    EXPECT_TRUE(utf8.ConvertFromUTF8(Utf8("\xC3\x28"), local).IsSuccess());
    EXPECT_EQ(Bytes(local), "\xC3\x28");
    AutoUString<UTF8> text;
    EXPECT_TRUE(utf8.ConvertToUTF8(Local("\xFF"), text).IsSuccess());
    EXPECT_EQ(Bytes(text), "\xFF");

    const CharacterSet ascii("US-ASCII", CharacterSet::StopOnInvalidCharacter, true);
    // The destination is filled beforehand to show that a failed conversion does not touch it.
    local = MakeUString(Local("kept"));
    EXPECT_FALSE(ascii.ConvertFromUTF8(Utf8("\xC3\xA9"), local).IsSuccess());
    EXPECT_EQ(Bytes(local), "kept");
}

TEST(CharacterSet, ConvertBetweenSets)
{
    const CharacterSet latin1("ISO-8859-1", CharacterSet::StopOnInvalidCharacter, true);
    // An alias of the set above; both standardize to ISO_8859-1:1987, which makes the conversion
    // between them a plain copy.
    const CharacterSet latin1Again("latin1", CharacterSet::StopOnInvalidCharacter, true);
    const CharacterSet sjis("Shift_JIS", CharacterSet::StopOnInvalidCharacter, true);
    const CharacterSet utf8("UTF-8", CharacterSet::StopOnInvalidCharacter, true);
    const CharacterSet ascii("US-ASCII", CharacterSet::StopOnInvalidCharacter, true);
    AutoUString<IANANamedTextEncoding> out;

    // Same standardized name: copied even when invalid, labelled as the source.
    EXPECT_TRUE(latin1.Convert(Named("\xE9\xFF", "x-label"), latin1Again, out).IsSuccess());
    EXPECT_EQ(Bytes(out), "\xE9\xFF");

    EXPECT_TRUE(latin1.Convert(Named("\xE9", "ISO-8859-1"), utf8, out).IsSuccess());
    EXPECT_EQ(Bytes(out), "\xC3\xA9");
    // After a real conversion the output carries the target set's name, not the label of the
    // source.
    EXPECT_TRUE(out.Encoding() == IANANamedTextEncoding(ConstData("UTF-8")));

    EXPECT_TRUE(utf8.Convert(Named("\xC3\xA9", "UTF-8"), latin1, out).IsSuccess());
    EXPECT_EQ(Bytes(out), "\xE9");

    EXPECT_TRUE(sjis.Convert(Named("\x82\xA0", "Shift_JIS"), utf8, out).IsSuccess());
    EXPECT_EQ(Bytes(out), "\xE3\x81\x82");

    // U+00E9 does not exist in US-ASCII. Unlike ConvertFromUTF8, a failed Convert empties the
    // output, which still held three bytes from the step before.
    const CharacterSetResult failed = latin1.Convert(Named("\xE9", "ISO-8859-1"), ascii, out);
    EXPECT_FALSE(failed.IsSuccess());
    EXPECT_EQ(out.SizeInUnits(), 0u);
}

TEST(CharacterSet, StreamingConvert)
{
    const CharacterSet sjis("Shift_JIS", CharacterSet::StopOnInvalidCharacter, true);
    const CharacterSet utf8("UTF-8", CharacterSet::StopOnInvalidCharacter, true);
    const std::string source = "a\x82\xA0z";
    // The pivot holds UTF-16 between the two converters. Its two pointers, like in and out, keep
    // their place from call to call, so they must be passed on unchanged until the stream ends.
    char16_t pivot[8];
    char16_t* pivotSource = pivot;
    char16_t* pivotTarget = pivot;
    char target[16];
    char* out = target;
    const char* in = source.data();
    // The first step stops inside the two-byte character; the converter keeps it for the next.
    const char* limit = source.data() + 2;
    EXPECT_TRUE(sjis.Convert(&in, limit, utf8, &out, target + sizeof target, pivot, pivot + 8, &pivotSource,
                             &pivotTarget).IsSuccess());
    limit = source.data() + source.size();
    EXPECT_TRUE(sjis.Convert(&in, limit, utf8, &out, target + sizeof target, pivot, pivot + 8, &pivotSource,
                             &pivotTarget).IsSuccess());
    // The input is already used up, so this call must succeed without adding anything.
    EXPECT_TRUE(sjis.Convert(&in, limit, utf8, &out, target + sizeof target, pivot, pivot + 8, &pivotSource,
                             &pivotTarget).IsSuccess());
    // out points just past the last byte written, so the range covers 1 + 3 + 1 = 5 bytes.
    EXPECT_EQ(std::string(target, out), "a\xE3\x81\x82z");
}

}  // namespace
