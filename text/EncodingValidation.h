#pragma once

// Whether text converts into a named encoding without loss, the messages that tell a user why not, and the
// check of text against the YWF encoding (the encoding of the deployment's content files). Validation
// reports through its result and throws nothing for text that does not fit; only a name ICU does not know
// (the ICUResult of opening it) or a name longer than 48 bytes throws.

#include <string>

#include "core/DebuggableException.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/ICUResult.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

// Text did not fit the YWF encoding. The message says why; what() and uwhat() give the type's name.
class YWFEncodingRestrictionError : public DebuggableException {
public:
    explicit YWFEncodingRestrictionError(const UStringRef<UTF8>& message) : m_message(message) {}
    UStringRef<UTF8> Message() const { return m_message.Ref(); }

private:
    CopiedUString<UTF8> m_message;
};

// Converts the text from its own label into the target; for a UTF-8 target, also checks the output is
// well-formed UTF-8.
CharacterSetResult ValidateEncoding(const UStringRef<IANANamedTextEncoding>& text, const std::string& target);
CharacterSetResult ValidateEncoding(const UStringRef<IANANamedTextEncoding>& text,
                                    const IANANamedTextEncoding& target);
// The text labelled with the local encoding first (GetLocalEncoding).
CharacterSetResult ValidateEncoding(const UStringRef<Local8Bit>& text, const std::string& target);
CharacterSetResult ValidateEncoding(const UStringRef<Local8Bit>& text, const IANANamedTextEncoding& target);
// The text labelled "UTF-8" first.
CharacterSetResult ValidateEncoding(const UStringRef<UTF8>& text, const std::string& target);
CharacterSetResult ValidateEncoding(const UStringRef<UTF8>& text, const IANANamedTextEncoding& target);
// UTF-8 well-formedness by the Unicode standard's rules (noncharacters allowed). At the first ill-formed
// sequence: code U_INVALID_CHAR_FOUND with no function named, and that sequence's bytes up to the first
// one that cannot continue it.
CharacterSetResult ValidateEncoding(const UStringRef<UTF8>& text);

// "This text is restricted to the <set> (<description>) character set."
AutoUString<UTF8> GetInvalidEncodingMessage(const std::string& setName);
AutoUString<UTF8> GetInvalidEncodingMessage(const IANANamedTextEncoding& set);

// The first character of text that the set cannot represent, as 'é' (U+00E9); empty when there is none
// (or the text does not convert at all).
AutoUString<UTF8> GetInvalidEncodingCharacter(const UStringRef<UTF8>& text, const std::string& setName);
AutoUString<UTF8> GetInvalidEncodingCharacter(const UStringRef<UTF8>& text, const IANANamedTextEncoding& set);

// Throws YWFEncodingRestrictionError with "<leadIn> <restriction message>" when text does not fit the YWF
// encoding (GetYWFEncodingName).
void ThrowIfNotYWF(const UStringRef<UTF8>& text, const UStringRef<UTF8>& leadIn);
