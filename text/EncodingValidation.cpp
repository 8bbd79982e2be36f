/*
 * Tests whether text fits an encoding by actually converting it, and words the errors for text
 * that does not. The overloads with a target label their bytes with the source encoding and meet
 * in one strict conversion whose output is discarded, while UTF-8 without a target is checked byte
 * by byte. The message functions work separately: one names the permitted set, the other finds the
 * first character that had to be escaped. The final check joins validation and the restriction
 * message into an exception.
 */
#include "text/EncodingValidation.h"

#include <unicode/utf8.h>

#include "core/AsciiNumerals.h"
#include "text/CharacterSet.h"
#include "text/CharacterSetNames.h"
#include "text/CopiedStdException.h"
#include "text/InvalidTextEncoding.h"
#include "text/MakeUString.h"
#include "text/ProcessEncodings.h"
#include "text/StringAlgorithms.h"
#include "text/Transcoder.h"
#include "text/UFormat.h"

namespace {

std::string NameOf(const IANANamedTextEncoding& encoding)
{
    // The name is copied by length, so no terminating zero is needed.
    const ConstData name = encoding.Name();
    return std::string(reinterpret_cast<const char*>(name.begin()), name.Length());
}

UStringRef<UTF8> Utf8View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

UStringRef<IANANamedTextEncoding> Labelled(const void* begin, unsigned size, const IANANamedTextEncoding& encoding)
{
    // Only a label is added: the view still points at the caller's bytes, and size counts bytes.
    const auto* units = static_cast<const uint8_t*>(begin);
    return UStringRef<IANANamedTextEncoding>(units, units + size, encoding);
}

// The position of the first occurrence of pattern at or after from, or size when none.
unsigned FindFrom(const UStringRef<UTF8>& text, const UStringRef<UTF8>& pattern, unsigned from)
{
    const unsigned size = text.SizeInUnits();
    // Keeps the remaining view from starting beyond the text's end, for instance when the search
    // resumes after a final "U+".
    if (from >= size) return size;
    const UStringRef<UTF8> rest(text.begin() + from, text.end());
    // The offset is taken from the whole text, not from rest: a match 3 units into a search from 5
    // gives 8.
    return static_cast<unsigned>(Find(rest, pattern) - text.begin());
}

}  // namespace

CharacterSetResult ValidateEncoding(const UStringRef<IANANamedTextEncoding>& text, const std::string& target)
{
    // Both sets stop at the first problem, so malformed source bytes and characters the target
    // lacks both fail. A name that opens no converter throws ICUResult instead of returning a
    // result.
    const CharacterSet source(text.Encoding().Name(), CharacterSet::StopOnInvalidCharacter, true);
    const CharacterSet targetSet(target, CharacterSet::StopOnInvalidCharacter, true);
    AutoUString<IANANamedTextEncoding> destination(
        IANANamedTextEncoding(ConstData(target.data(), target.data() + target.size())), 0, 0);
    CharacterSetResult result = source.Convert(text, targetSet, destination);
    // The target is UTF-8 whatever alias named it, so the bytes are checked as UTF-8 directly.
    if (result.IsSuccess() && targetSet.IsUTF8())
        result = ValidateEncoding(UStringRef<UTF8>(destination.begin(), destination.end()));
    return result;
}

CharacterSetResult ValidateEncoding(const UStringRef<IANANamedTextEncoding>& text, const IANANamedTextEncoding& target)
{
    return ValidateEncoding(text, NameOf(target));
}

CharacterSetResult ValidateEncoding(const UStringRef<Local8Bit>& text, const std::string& target)
{
    return ValidateEncoding(Labelled(text.begin(), text.SizeInUnits(), GetLocalEncoding()), target);
}

CharacterSetResult ValidateEncoding(const UStringRef<Local8Bit>& text, const IANANamedTextEncoding& target)
{
    return ValidateEncoding(text, NameOf(target));
}

CharacterSetResult ValidateEncoding(const UStringRef<UTF8>& text, const std::string& target)
{
    return ValidateEncoding(Labelled(text.begin(), text.SizeInUnits(), GetUTF8Encoding()), target);
}

CharacterSetResult ValidateEncoding(const UStringRef<UTF8>& text, const IANANamedTextEncoding& target)
{
    return ValidateEncoding(text, NameOf(target));
}

CharacterSetResult ValidateEncoding(const UStringRef<UTF8>& text)
{
    const uint8_t* bytes = text.begin();
    const int32_t length = static_cast<int32_t>(text.SizeInUnits());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // The macro advances i past the sequence, stays within length, and makes c negative when
        // the bytes are ill-formed. For 41 C3 28 it accepts 41, then fails at offset 1 with i at
        // 2, so one bad byte is reported.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return CharacterSetResult(ICUResult(U_INVALID_CHAR_FOUND, nullptr),
                                      reinterpret_cast<const char*>(bytes + start), i - start);
        }
    }
    return CharacterSetResult();
}

AutoUString<UTF8> GetInvalidEncodingMessage(const std::string& setName)
{
    std::string shown = setName;
    const std::string& description = GetIANACharacterSetDescription(setName);
    // "GBK" is shown as "GBK (Simplified Chinese, windows-936)"; a name without a description is
    // shown alone.
    if (!description.empty()) shown += " (" + description + ")";
    return MakeUString(UFixedFormat("This text is restricted to the {setName} character set.") + Utf8View(shown));
}

AutoUString<UTF8> GetInvalidEncodingMessage(const IANANamedTextEncoding& set)
{
    return GetInvalidEncodingMessage(NameOf(set));
}

AutoUString<UTF8> GetInvalidEncodingCharacter(const UStringRef<UTF8>& text, const std::string& setName)
{
    // Escaping makes the misfits searchable: converted to ISO-8859-1 and back, "a" followed by the
    // euro sign becomes "a{U+20AC}".
    const CharacterSet set(setName, CharacterSet::EscapeInvalidCharacters, true);
    AutoUString<IANANamedTextEncoding> converted;
    AutoUString<UTF8> back;
    // If either conversion fails, back stays empty, the loop does not run and the result is empty.
    if (set.ConvertFromUTF8(text, converted).IsSuccess()) set.ConvertToUTF8(converted.Ref(), back);

    const UStringRef<UTF8> escaped = back.Ref();
    const unsigned size = escaped.SizeInUnits();
    // In "a{U+20AC}" at is 2 and close is 8, so the digits are units 4 to 7. Each continue resumes
    // after the "U+" just tried, which passes over a "U+" of the text itself that no hex number
    // follows.
    for (unsigned at = FindFrom(escaped, U8("U+"), 0); at < size; at = FindFrom(escaped, U8("U+"), at + 2)) {
        const unsigned close = FindFrom(escaped, U8("}"), at);
        // With no closing brace after this point, no later "U+" can have one either.
        if (close >= size) break;
        uint32_t codePoint = 0;
        if (TryReadAsciiHexNumeral(ConstData(escaped.begin() + at + 2, escaped.begin() + close), codePoint) !=
            ReadNumeralResult::success)
            continue;
        AutoUString<UTF8> character;
        try {
            // The number is treated as a one-unit UTF-32 text, which turns it into the character
            // to be quoted in the message.
            character = Transcode<UTF8, UTF32>(UStringRef<UTF32>(&codePoint, &codePoint + 1));
        } catch (const InvalidTextEncoding&) {
            continue;  // not a Unicode scalar value
        }
        AutoUString<UTF8> result = MakeUString(U8("'"));
        result += character.Ref();
        result += U8("' (");
        // The span starts at "U+" and stops before the brace, so the euro example ends in
        // "(U+20AC)".
        result += UStringRef<UTF8>(escaped.begin() + at, escaped.begin() + close);
        result += U8(")");
        return result;
    }
    return AutoUString<UTF8>();
}

AutoUString<UTF8> GetInvalidEncodingCharacter(const UStringRef<UTF8>& text, const IANANamedTextEncoding& set)
{
    return GetInvalidEncodingCharacter(text, NameOf(set));
}

void ThrowIfNotYWF(const UStringRef<UTF8>& text, const UStringRef<UTF8>& leadIn)
{
    const std::string& name = GetYWFEncodingName();
    // Valid text leaves here, before any message is built.
    if (ValidateEncoding(text, name).IsSuccess()) return;
    const AutoUString<UTF8> restriction = GetInvalidEncodingMessage(name);
    AutoUString<UTF8> message = MakeUString(leadIn);
    // The format's leading space separates the caller's lead-in from the restriction sentence.
    message += MakeUString(UFixedFormat(" {invalidEncodingMessage}") + restriction.Ref()).Ref();
    // Registered before the throw so that a handler copying the exception can find the copier for
    // this type; after the first call this does nothing more.
    RegisterExceptionCopier<YWFEncodingRestrictionError>();
    throw YWFEncodingRestrictionError(message.Ref());
}
