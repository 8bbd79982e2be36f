#pragma once

// ICUResult: the outcome of one ICU call, its status with the name of the function that gave it. It is an
// ordinary value that wrappers return and callers test, and an exception that is thrown where a caller
// cannot go on (opening a converter or a case map). Status 0 is success, negative statuses are warnings and
// count as success, positive ones are failures.
//
// CharacterSetResult adds, for character-set conversion, the characters at which a conversion stopped and
// the operation (context) that made it. Only those characters appear in the message, as \xHH or \xHHHH:
// the message never carries the text around them.

#include <string>

#include <unicode/utypes.h>

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

class ICUResult : public DebuggableException {
public:
    // A success naming the ICU call whose status it is about to take (nullptr or "" names none).
    explicit ICUResult(const char* where = nullptr);
    ICUResult(UErrorCode code, const char* where);
    ICUResult(const ICUResult&) = default;
    ICUResult& operator=(const ICUResult&) = default;
    ~ICUResult() override;

    // "UErrorCode=<code as unsigned 32-bit> [<name>]" and " in <where>" when a function is named. The text
    // stays valid until the next what() on this object.
    const char* what() const noexcept override;
    UStringRef<UTF8> uwhat() const noexcept override;

    virtual bool IsSuccess() const;
    virtual UErrorCode ErrorCode() const;
    // ICU's symbolic name of the code, "U_INVALID_CHAR_FOUND" for instance.
    virtual std::string ErrorName() const;
    virtual std::string MakeErrorMessage() const;

    // The status, written by the ICU call (pass &result.code).
    UErrorCode code = U_ZERO_ERROR;
    // The ICU function whose status this is; empty when none is named.
    std::string where;

protected:
    mutable std::string m_whatText;
};

class CharacterSetResult : public ICUResult {
public:
    CharacterSetResult() = default;
    // A copy of result with no invalid characters: the form of every successful conversion.
    explicit CharacterSetResult(const ICUResult& result);
    // The result with the count bytes (at most 127 are kept) at which the conversion stopped.
    CharacterSetResult(const ICUResult& result, const char* bytes, int count);
    // The same for UTF-16 code units.
    CharacterSetResult(const ICUResult& result, const char16_t* units, int count);
    CharacterSetResult(const CharacterSetResult&) = default;
    CharacterSetResult& operator=(const CharacterSetResult&) = default;
    ~CharacterSetResult() override;

    const char* what() const noexcept override;
    UStringRef<UTF8> uwhat() const noexcept override;
    // "CharacterSetResult:", then " <context>:" when set, the base's message and ` ["<invalid>"]` when any.
    std::string MakeErrorMessage() const override;

    // The operation that made the conversion, set by the holder before it throws the result.
    std::string context;
    // \xHH per byte or \xHHHH per UTF-16 unit, upper-case hexadecimal.
    std::string invalidCharacters;

private:
    mutable std::string m_ownWhatText;
};

// Throw the result after registering its type's exception copier, so that a handler can carry a copy to
// another thread.
[[noreturn]] void ThrowICUResult(const ICUResult& result);
[[noreturn]] void ThrowCharacterSetResult(const CharacterSetResult& result);
