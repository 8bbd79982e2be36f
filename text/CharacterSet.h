#pragma once

// CharacterSet: one ICU converter for a named encoding (an IANA name, an ICU alias, or none for ICU's
// default converter), converting between that encoding and UTF-8 or UTF-16, or into another character set.
// What happens to a character that cannot be converted is chosen at construction: the conversion stops at
// it, escapes it in ICU's "U" style ({U+00E9}; invalid source bytes as %XHH), or substitutes it ("?"
// towards this encoding, U+FFFD from it).
//
// Every conversion returns a CharacterSetResult; none throws a conversion failure, and the destination is
// replaced only on success (Convert empties it first). A set named "UTF-8" copies UTF-8 text unchanged,
// without validating it. Only construction throws: the ICUResult of the step that failed.
//
// One object serves one thread at a time: conversions change the converter's state.

#include <string>

#include <unicode/ucnv.h>

#include "core/ConstData.h"
#include "text/AutoUString.h"
#include "text/ICUResult.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

#define CHARACTER_SET_CONVERTER_DEFAULT_SUBST_USTR u"?"

class CharacterSet {
public:
    enum InvalidCharacterAction : int {
        StopOnInvalidCharacter = 0,
        EscapeInvalidCharacters = 1,
        SubstituteInvalidCharacters = 2,
    };

    // A null name, or an empty one, opens ICU's default converter. stopOnIllegal matters only for
    // SubstituteInvalidCharacters: then only unassigned characters are substituted and illegal sequences
    // stop the conversion.
    CharacterSet(const char* name, InvalidCharacterAction action, bool stopOnIllegal);
    CharacterSet(const std::string& name, InvalidCharacterAction action, bool stopOnIllegal);
    CharacterSet(const ConstData& name, InvalidCharacterAction action, bool stopOnIllegal);
    ~CharacterSet();
    CharacterSet(const CharacterSet&) = delete;
    CharacterSet& operator=(const CharacterSet&) = delete;

    // The standardized name of the opened converter (text/CharacterSetNames.h).
    const std::string& Name() const { return m_name; }
    bool IsUTF8() const { return m_isUTF8; }
    InvalidCharacterAction Action() const { return m_action; }
    // For ICU calls this class does not wrap.
    UConverter* Converter() const { return m_converter; }

    bool IsSingleByte() const;  // ICU's table-driven single-byte type (UCNV_SBCS)
    bool IsMultiByte() const;   // ICU's table-driven multi-byte type (UCNV_MBCS)
    int MaxCharSize() const;
    int MinCharSize() const;
    // The converter's name in a naming standard ("IANA", "MIME", ...); empty when it has none there.
    std::string StandardName(const char* standard) const;

    CharacterSetResult ConvertFromUTF8(const UStringRef<UTF8>& source, AutoUString<Local8Bit>& destination) const;
    CharacterSetResult ConvertToUTF8(const UStringRef<Local8Bit>& source, AutoUString<UTF8>& destination) const;
    // The result is labelled with Name().
    CharacterSetResult ConvertFromUTF8(const UStringRef<UTF8>& source,
                                       AutoUString<IANANamedTextEncoding>& destination) const;
    // The source's label is not looked at: its bytes are taken to be in this set's encoding.
    CharacterSetResult ConvertToUTF8(const UStringRef<IANANamedTextEncoding>& source,
                                     AutoUString<UTF8>& destination) const;
    CharacterSetResult ConvertFromUTF16(const UStringRef<UTF16>& source, AutoUString<Local8Bit>& destination) const;
    CharacterSetResult ConvertToUTF16(const UStringRef<Local8Bit>& source, AutoUString<UTF16>& destination) const;
    // From this set into target's; the destination is emptied first.
    CharacterSetResult Convert(const UStringRef<IANANamedTextEncoding>& source, const CharacterSet& target,
                               AutoUString<IANANamedTextEncoding>& destination) const;
    // One step of a streaming conversion into target through the caller's UTF-16 pivot (ucnv_convertEx);
    // the pointers advance. The converters are never reset, so state carries over to the flushing call
    // (the one made with the source already exhausted).
    CharacterSetResult Convert(const char** source, const char* sourceLimit, const CharacterSet& target,
                               char** targetPointer, const char* targetLimit, char16_t* pivotStart,
                               const char16_t* pivotLimit, char16_t** pivotSource, char16_t** pivotTarget) const;

    // The callbacks for invalid characters, in both directions. They do not change Action(), which keeps
    // choosing the conversion path.
    ICUResult SetStopOnInvalidCharacter();
    ICUResult SetEscapeInvalidCharacters(const char* style = "U");
    ICUResult SetSubstituteInvalidCharacters(const char16_t* substitution = CHARACTER_SET_CONVERTER_DEFAULT_SUBST_USTR,
                                            bool stopOnIllegal = true);

    // result with the converter's last invalid bytes or UTF-16 units.
    CharacterSetResult GetInvalidChars(const ICUResult& result) const;
    CharacterSetResult GetInvalidUChars(const ICUResult& result) const;

private:
    void Construct(const char* name, bool stopOnIllegal);

    bool m_isUTF8 = false;
    std::string m_name;
    UConverter* m_converter = nullptr;
    InvalidCharacterAction m_action;
};
