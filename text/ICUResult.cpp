/*
 * Turns an ICU status, the place it arose and any offending characters into readable messages, and
 * throws the results as exceptions. Each class's what() builds its text with MakeErrorMessage,
 * keeps it in a member and returns a pointer into it; uwhat() views the same bytes. That pointer
 * therefore holds only until the next what() or uwhat() on the object. The two throw functions
 * register exception copiers before they throw.
 */
#include "text/ICUResult.h"

#include <cstdint>

#include "core/AsciiNumerals.h"
#include "text/CopiedStdException.h"

namespace {

const char upperHex[] = "0123456789ABCDEF";
const int maxInvalidCharacters = 127;

void AppendHex(std::string& out, unsigned value, unsigned digits)
{
    out += "\\x";
    // Writes the highest digit first and pads with zeros: value 0xE9 gives \xE9 with two digits
    // and \x00E9 with four.
    for (unsigned i = digits; i-- > 0;) out += upperHex[(value >> (4 * i)) & 0xF];
}

UStringRef<UTF8> ViewOf(const char* text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return UStringRef<UTF8>(begin, begin + std::char_traits<char>::length(text));
}

}  // namespace

// A std::string must not be built from a null pointer, so null becomes an empty name, which
// MakeErrorMessage then leaves out.
ICUResult::ICUResult(const char* whereName) : where(whereName != nullptr ? whereName : "") {}

ICUResult::ICUResult(UErrorCode status, const char* whereName)
    : code(status), where(whereName != nullptr ? whereName : "")
{
}

ICUResult::~ICUResult() = default;

// ICU's warnings have negative codes and count as success; only codes above zero are failures.
bool ICUResult::IsSuccess() const { return U_SUCCESS(code); }

UErrorCode ICUResult::ErrorCode() const { return code; }

std::string ICUResult::ErrorName() const { return u_errorName(ErrorCode()); }

std::string ICUResult::MakeErrorMessage() const
{
    std::string message = "UErrorCode=";
    // The cast makes a negative warning code print as a large number: -128 appears as 4294967168.
    // A failure reads like "UErrorCode=10 [U_INVALID_CHAR_FOUND] in name".
    message += MakeAsciiDecimalNumeral(static_cast<uint32_t>(code)).CString();
    message += " [";
    message += ErrorName();
    message += "]";
    if (!where.empty()) {
        message += " in ";
        message += where;
    }
    return message;
}

const char* ICUResult::what() const noexcept
{
    try {
        m_whatText = MakeErrorMessage();
    } catch (...) {
        // Building the text can run out of memory, and an exception leaving this noexcept function
        // would end the program.
        return DebuggableException::what();
    }
    return m_whatText.c_str();
}

UStringRef<UTF8> ICUResult::uwhat() const noexcept { return ViewOf(what()); }

CharacterSetResult::CharacterSetResult(const ICUResult& result) : ICUResult(result) {}

CharacterSetResult::CharacterSetResult(const ICUResult& result, const char* bytes, int count) : ICUResult(result)
{
    // The cap bounds the message: 127 bytes at four characters each make at most 508. A zero or
    // negative count adds nothing.
    if (count > maxInvalidCharacters) count = maxInvalidCharacters;
    for (int i = 0; i < count; ++i) AppendHex(invalidCharacters, static_cast<unsigned char>(bytes[i]), 2);
}

CharacterSetResult::CharacterSetResult(const ICUResult& result, const char16_t* units, int count)
    : ICUResult(result)
{
    if (count > maxInvalidCharacters) count = maxInvalidCharacters;
    for (int i = 0; i < count; ++i) AppendHex(invalidCharacters, static_cast<uint16_t>(units[i]), 4);
}

CharacterSetResult::~CharacterSetResult() = default;

std::string CharacterSetResult::MakeErrorMessage() const
{
    std::string message = "CharacterSetResult:";
    if (!context.empty()) {
        message += ' ';
        message += context;
        message += ':';
    }
    message += ' ';
    message += ICUResult::MakeErrorMessage();
    if (!invalidCharacters.empty()) {
        message += " [\"";
        message += invalidCharacters;
        message += "\"]";
    }
    return message;
}

const char* CharacterSetResult::what() const noexcept
{
    try {
        // A buffer separate from the base's m_whatText, so text returned by a qualified call to
        // ICUResult::what() is not overwritten here.
        m_ownWhatText = MakeErrorMessage();
    } catch (...) {
        return DebuggableException::what();
    }
    return m_ownWhatText.c_str();
}

UStringRef<UTF8> CharacterSetResult::uwhat() const noexcept { return ViewOf(what()); }

void ThrowICUResult(const ICUResult& result)
{
    RegisterExceptionCopier<ICUResult>();
    // Throws a copy of the declared type, so a CharacterSetResult passed here would lose its
    // characters and context; ThrowCharacterSetResult keeps them.
    throw result;
}

void ThrowCharacterSetResult(const CharacterSetResult& result)
{
    RegisterExceptionCopier<ICUResult>();
    RegisterExceptionCopier<CharacterSetResult>();
    throw result;
}
