/*
 * Converts text between one named character set and UTF-8 or UTF-16 through an ICU converter that
 * each CharacterSet opens and owns. Construct opens it and installs the callbacks for the chosen
 * action, throwing on failure; conversions instead return a CharacterSetResult, which can carry
 * the offending characters. With the substitute action UTF-8 is converted directly, while the
 * other actions go through a UTF-16 pivot. The conversions are const yet change the converter's
 * state, so one object must not be used by two threads at once.
 */
#include "text/CharacterSet.h"

#include <cstring>
#include <utility>

#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include "text/CharacterSetNames.h"
#include "text/MakeUString.h"

namespace {

const char utf8Name[] = "UTF-8";
// ICU takes and returns this length as an int8_t, whose largest value is 127.
const int invalidCharacterCapacity = 127;

const UChar* UCharsOf(const UStringRef<UTF16>& text) { return reinterpret_cast<const UChar*>(text.begin()); }

int32_t Capacity(uint64_t units)
{
    // ICU takes capacities as int32_t. For a billion source bytes 3 * n + 30 is 3,000,000,030,
    // which is cut to 2,147,483,647; callers compute in 64 bits so that the value does not wrap
    // first.
    return units > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(units);
}

// The destination as an owned copy of bytes labelled encoding.
template <class E>
AutoUString<E> BytesAs(const void* begin, unsigned size, const E& encoding)
{
    const auto* units = static_cast<const UnitOf<E>*>(begin);
    return MakeUString(UStringRef<E>(units, units + size, encoding));
}

UStringRef<Local8Bit> AsLocal(const UStringRef<UTF8>& text)
{
    return UStringRef<Local8Bit>(reinterpret_cast<const char*>(text.begin()),
                                 reinterpret_cast<const char*>(text.begin()) + text.SizeInUnits());
}

UStringRef<Local8Bit> AsLocal(const UStringRef<IANANamedTextEncoding>& text)
{
    return UStringRef<Local8Bit>(reinterpret_cast<const char*>(text.begin()),
                                 reinterpret_cast<const char*>(text.begin()) + text.SizeInUnits());
}

IANANamedTextEncoding EncodingNamed(const std::string& name)
{
    return IANANamedTextEncoding(ConstData(name.data(), name.data() + name.size()));
}

}  // namespace

CharacterSet::CharacterSet(const char* name, InvalidCharacterAction action, bool stopOnIllegal) : m_action(action)
{
    Construct(name, stopOnIllegal);
}

CharacterSet::CharacterSet(const std::string& name, InvalidCharacterAction action, bool stopOnIllegal)
    : m_action(action)
{
    // For a null name ICU opens its default converter, so an empty name means the default
    // character set rather than an error.
    Construct(name.empty() ? nullptr : name.c_str(), stopOnIllegal);
}

CharacterSet::CharacterSet(const ConstData& name, InvalidCharacterAction action, bool stopOnIllegal)
    : m_action(action)
{
    // ConstData carries a length, while ICU wants a terminating zero, which the copy supplies. The
    // copy need only live until Construct returns.
    const std::string text(reinterpret_cast<const char*>(name.begin()), name.Length());
    Construct(text.empty() ? nullptr : text.c_str(), stopOnIllegal);
}

CharacterSet::~CharacterSet()
{
    if (m_converter != nullptr) ucnv_close(m_converter);
}

// m_action must be set before the call, since the switch reads it, and m_converter must be null or
// a live converter, since it is closed before being replaced. The new converter is opened first,
// so a name ICU rejects leaves the old one in place.
void CharacterSet::Construct(const char* name, bool stopOnIllegal)
{
    ICUResult opened("ucnv_open");
    UConverter* converter = ucnv_open(name, &opened.code);
    if (!opened.IsSuccess()) {
        if (converter != nullptr) ucnv_close(converter);
        ThrowICUResult(opened);
    }
    if (m_converter != nullptr) ucnv_close(m_converter);
    m_converter = converter;

    ICUResult installed;
    switch (m_action) {
    case StopOnInvalidCharacter: installed = SetStopOnInvalidCharacter(); break;
    // In the "U" style a character the set lacks is written as its code point: the euro sign
    // converted to ISO-8859-1 becomes {U+20AC}.
    case EscapeInvalidCharacters: installed = SetEscapeInvalidCharacters("U"); break;
    case SubstituteInvalidCharacters:
        installed = SetSubstituteInvalidCharacters(CHARACTER_SET_CONVERTER_DEFAULT_SUBST_USTR, stopOnIllegal);
        break;
    default: installed = ICUResult(U_ILLEGAL_ARGUMENT_ERROR, "InvalidCharacterAction"); break;
    }
    if (!installed.IsSuccess()) {
        // The constructor does not complete, so the destructor will not close it.
        ucnv_close(m_converter);
        m_converter = nullptr;
        ThrowICUResult(installed);
    }

    UErrorCode status = U_ZERO_ERROR;
    const char* icuName = ucnv_getName(m_converter, &status);
    // The name comes from ICU rather than the caller, so two aliases of one converter get the same
    // m_name. Convert relies on that when it compares names, and m_isUTF8 when it selects the
    // short cuts.
    if (icuName != nullptr) m_name = StandardizedCharacterSetName(std::string(icuName));
    m_isUTF8 = m_name == utf8Name;
}

// This and IsMultiByte are not opposites: ICU has further types, and a UTF-8 converter, for one,
// is neither.
bool CharacterSet::IsSingleByte() const { return ucnv_getType(m_converter) == UCNV_SBCS; }
bool CharacterSet::IsMultiByte() const { return ucnv_getType(m_converter) == UCNV_MBCS; }
int CharacterSet::MaxCharSize() const { return ucnv_getMaxCharSize(m_converter); }
int CharacterSet::MinCharSize() const { return ucnv_getMinCharSize(m_converter); }

std::string CharacterSet::StandardName(const char* standard) const
{
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getStandardName(m_name.c_str(), standard, &status);
    // A standard ICU does not know, or one that has no name for this set, gives an empty string
    // and no exception.
    return U_SUCCESS(status) && name != nullptr ? std::string(name) : std::string();
}

ICUResult CharacterSet::SetStopOnInvalidCharacter()
{
    // With these callbacks the first invalid character ends a conversion with an error. Each
    // direction has its own callback, and result is renamed before the second call so that a
    // failure tells which of the two it was.
    ICUResult result("ucnv_setFromUCallBack");
    ucnv_setFromUCallBack(m_converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &result.code);
    if (!result.IsSuccess()) return result;
    result = ICUResult("ucnv_setToUCallBack");
    ucnv_setToUCallBack(m_converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &result.code);
    return result;
}

ICUResult CharacterSet::SetEscapeInvalidCharacters(const char* style)
{
    ICUResult result("ucnv_setFromUCallBack");
    ucnv_setFromUCallBack(m_converter, UCNV_FROM_U_CALLBACK_ESCAPE, style, nullptr, nullptr, &result.code);
    if (!result.IsSuccess()) return result;
    result = ICUResult("ucnv_setToUCallBack");
    ucnv_setToUCallBack(m_converter, UCNV_TO_U_CALLBACK_ESCAPE, style, nullptr, nullptr, &result.code);
    return result;
}

ICUResult CharacterSet::SetSubstituteInvalidCharacters(const char16_t* substitution, bool stopOnIllegal)
{
    ICUResult result("ucnv_setSubstString");
    ucnv_setSubstString(m_converter, substitution, u_strlen(substitution), &result.code);
    if (!result.IsSuccess()) return result;
    // With this context only characters without a mapping are replaced, and malformed input still
    // ends the conversion with an error, so even the substitute action can fail. A null context
    // replaces both.
    const void* context = stopOnIllegal ? UCNV_SUB_STOP_ON_ILLEGAL : nullptr;
    result = ICUResult("ucnv_setFromUCallBack");
    ucnv_setFromUCallBack(m_converter, UCNV_FROM_U_CALLBACK_SUBSTITUTE, context, nullptr, nullptr, &result.code);
    if (!result.IsSuccess()) return result;
    result = ICUResult("ucnv_setToUCallBack");
    ucnv_setToUCallBack(m_converter, UCNV_TO_U_CALLBACK_SUBSTITUTE, context, nullptr, nullptr, &result.code);
    return result;
}

// Asks the converter for the bytes at which its last decoding stopped, so it must run before that
// converter is used again. If ICU cannot tell, the result goes back without them.
CharacterSetResult CharacterSet::GetInvalidChars(const ICUResult& result) const
{
    char bytes[invalidCharacterCapacity];
    int8_t length = invalidCharacterCapacity;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_getInvalidChars(m_converter, bytes, &length, &status);
    if (U_FAILURE(status)) return CharacterSetResult(result);
    return CharacterSetResult(result, bytes, length);
}

CharacterSetResult CharacterSet::GetInvalidUChars(const ICUResult& result) const
{
    UChar units[invalidCharacterCapacity];
    int8_t length = invalidCharacterCapacity;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_getInvalidUChars(m_converter, units, &length, &status);
    if (U_FAILURE(status)) return CharacterSetResult(result);
    return CharacterSetResult(result, units, length);
}

CharacterSetResult CharacterSet::ConvertFromUTF16(const UStringRef<UTF16>& source,
                                                  AutoUString<Local8Bit>& destination) const
{
    const int32_t n = static_cast<int32_t>(source.SizeInUnits());
    // The 10 extra units leave room for additions such as shift sequences: 5 units at up to 2
    // bytes each give 2 * 15 = 30.
    int32_t capacity = Capacity(static_cast<uint64_t>(MaxCharSize()) * (static_cast<uint64_t>(n) + 10));
    AutoUString<Local8Bit> out(Local8Bit(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
    ICUResult result("ucnv_fromUChars");
    int32_t length = ucnv_fromUChars(m_converter, out.begin(), capacity, UCharsOf(source), n, &result.code);
    // If that was too small, length is now the size needed. ICU resets the converter at the start
    // of each call, so the retry begins again from the first unit.
    if (result.code == U_BUFFER_OVERFLOW_ERROR) {
        capacity = length;
        out = AutoUString<Local8Bit>(Local8Bit(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
        result.code = U_ZERO_ERROR;
        length = ucnv_fromUChars(m_converter, out.begin(), capacity, UCharsOf(source), n, &result.code);
    }
    // destination is assigned only after success, so a failed call leaves its old content.
    if (!result.IsSuccess()) return GetInvalidUChars(result);
    out.SetEnd(out.begin() + length);
    destination = std::move(out);
    return CharacterSetResult(result);
}

CharacterSetResult CharacterSet::ConvertToUTF16(const UStringRef<Local8Bit>& source,
                                                AutoUString<UTF16>& destination) const
{
    const int32_t n = static_cast<int32_t>(source.SizeInUnits());
    // One unit per byte is the first guess. Escapes can exceed it: a single bad byte written as
    // %XFF needs 4 units, so the first call reports 4 and the second one succeeds.
    int32_t capacity = n;
    AutoUString<UTF16> out(UTF16(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
    ICUResult result("ucnv_toUChars");
    int32_t length = ucnv_toUChars(m_converter, reinterpret_cast<UChar*>(out.begin()), capacity, source.begin(), n,
                                   &result.code);
    if (result.code == U_BUFFER_OVERFLOW_ERROR) {
        capacity = length;
        out = AutoUString<UTF16>(UTF16(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
        result.code = U_ZERO_ERROR;
        length = ucnv_toUChars(m_converter, reinterpret_cast<UChar*>(out.begin()), capacity, source.begin(), n,
                               &result.code);
    }
    if (!result.IsSuccess()) return GetInvalidChars(result);
    out.SetEnd(out.begin() + length);
    destination = std::move(out);
    return CharacterSetResult(result);
}

CharacterSetResult CharacterSet::ConvertFromUTF8(const UStringRef<UTF8>& source,
                                                 AutoUString<Local8Bit>& destination) const
{
    // UTF-8 to UTF-8 is a plain copy: the bytes are not examined and the action is not applied.
    if (source.IsEmpty() || m_isUTF8) {
        destination = MakeUString(AsLocal(source));
        return CharacterSetResult();
    }
    // ICU supplies the UTF-8 side of this call itself, with its default callback, which
    // substitutes. Another action of this object would not reach that side, so only substitution
    // may take this path.
    if (m_action == SubstituteInvalidCharacters) {
        const int32_t n = static_cast<int32_t>(source.SizeInUnits());
        int32_t capacity = Capacity(static_cast<uint64_t>(MaxCharSize()) * (static_cast<uint64_t>(n) + 10));
        AutoUString<Local8Bit> out(Local8Bit(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
        const char* bytes = reinterpret_cast<const char*>(source.begin());
        ICUResult result("ucnv_fromAlgorithmic");
        int32_t length = ucnv_fromAlgorithmic(m_converter, UCNV_UTF8, out.begin(), capacity, bytes, n, &result.code);
        if (result.code == U_BUFFER_OVERFLOW_ERROR) {
            capacity = length;
            out = AutoUString<Local8Bit>(Local8Bit(), static_cast<unsigned>(capacity),
                                         static_cast<unsigned>(capacity));
            result.code = U_ZERO_ERROR;
            length = ucnv_fromAlgorithmic(m_converter, UCNV_UTF8, out.begin(), capacity, bytes, n, &result.code);
        }
        if (!result.IsSuccess()) return GetInvalidUChars(result);
        out.SetEnd(out.begin() + length);
        destination = std::move(out);
        return CharacterSetResult(result);
    }
    // This object's action is handed on so that bad UTF-8 is stopped or escaped too. The last
    // argument matters only to the substitute action, which has returned by now.
    const CharacterSet utf8(utf8Name, m_action, true);
    AutoUString<UTF16> pivot;
    const CharacterSetResult toPivot = utf8.ConvertToUTF16(AsLocal(source), pivot);
    if (!toPivot.IsSuccess()) return toPivot;
    return ConvertFromUTF16(pivot, destination);
}

CharacterSetResult CharacterSet::ConvertToUTF8(const UStringRef<Local8Bit>& source,
                                               AutoUString<UTF8>& destination) const
{
    if (source.IsEmpty() || m_isUTF8) {
        destination = BytesAs(source.begin(), source.SizeInUnits(), UTF8());
        return CharacterSetResult();
    }
    if (m_action == SubstituteInvalidCharacters) {
        const int32_t n = static_cast<int32_t>(source.SizeInUnits());
        // One source byte can need three in UTF-8: the euro sign is the single byte 0x80 in
        // windows-1252 and E2 82 AC in UTF-8. A source of 100 bytes gets a capacity of 330.
        int32_t capacity = Capacity(3 * static_cast<uint64_t>(n) + 30);
        AutoUString<UTF8> out(UTF8(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
        ICUResult result("ucnv_toAlgorithmic");
        int32_t length = ucnv_toAlgorithmic(UCNV_UTF8, m_converter, reinterpret_cast<char*>(out.begin()), capacity,
                                            source.begin(), n, &result.code);
        if (result.code == U_BUFFER_OVERFLOW_ERROR) {
            capacity = length;
            out = AutoUString<UTF8>(UTF8(), static_cast<unsigned>(capacity), static_cast<unsigned>(capacity));
            result.code = U_ZERO_ERROR;
            length = ucnv_toAlgorithmic(UCNV_UTF8, m_converter, reinterpret_cast<char*>(out.begin()), capacity,
                                        source.begin(), n, &result.code);
        }
        if (!result.IsSuccess()) return GetInvalidChars(result);
        out.SetEnd(out.begin() + length);
        destination = std::move(out);
        return CharacterSetResult(result);
    }
    AutoUString<UTF16> pivot;
    // Here this object's own converter works first and the temporary UTF-8 one second, so a
    // failure at this step carries bytes of the source.
    const CharacterSetResult toPivot = ConvertToUTF16(source, pivot);
    if (!toPivot.IsSuccess()) return toPivot;
    const CharacterSet utf8(utf8Name, m_action, true);
    AutoUString<Local8Bit> bytes;
    const CharacterSetResult fromPivot = utf8.ConvertFromUTF16(pivot, bytes);
    if (fromPivot.IsSuccess()) destination = BytesAs(bytes.begin(), bytes.SizeInUnits(), UTF8());
    return fromPivot;
}

CharacterSetResult CharacterSet::ConvertFromUTF8(const UStringRef<UTF8>& source,
                                                 AutoUString<IANANamedTextEncoding>& destination) const
{
    AutoUString<Local8Bit> bytes;
    const CharacterSetResult result = ConvertFromUTF8(source, bytes);
    if (result.IsSuccess()) destination = BytesAs(bytes.begin(), bytes.SizeInUnits(), EncodingNamed(m_name));
    return result;
}

CharacterSetResult CharacterSet::ConvertToUTF8(const UStringRef<IANANamedTextEncoding>& source,
                                               AutoUString<UTF8>& destination) const
{
    return ConvertToUTF8(AsLocal(source), destination);
}

CharacterSetResult CharacterSet::Convert(const UStringRef<IANANamedTextEncoding>& source, const CharacterSet& target,
                                         AutoUString<IANANamedTextEncoding>& destination) const
{
    // Replaced before anything else, so unlike in the other conversions a failure does not leave
    // the old content. source must not be a view into destination.
    destination = AutoUString<IANANamedTextEncoding>(IANANamedTextEncoding(), 0, 64);
    if (m_name == target.m_name) {
        destination = MakeUString(source);
        return CharacterSetResult();
    }
    // Whose action counts depends on the path: target's when this side is UTF-8, this object's
    // when target is. With UTF-8 on neither side, decoding follows this object's action and
    // encoding follows target's.
    if (m_isUTF8) return target.ConvertFromUTF8(MakeUTF8Ref(source), destination);
    if (target.m_isUTF8) {
        AutoUString<UTF8> text;
        const CharacterSetResult result = ConvertToUTF8(source, text);
        if (result.IsSuccess()) destination = BytesAs(text.begin(), text.SizeInUnits(), EncodingNamed(target.m_name));
        return result;
    }
    AutoUString<UTF16> pivot;
    const CharacterSetResult toPivot = ConvertToUTF16(AsLocal(source), pivot);
    if (!toPivot.IsSuccess()) return toPivot;
    AutoUString<Local8Bit> bytes;
    const CharacterSetResult fromPivot = target.ConvertFromUTF16(pivot, bytes);
    if (fromPivot.IsSuccess())
        destination = BytesAs(bytes.begin(), bytes.SizeInUnits(), EncodingNamed(target.m_name));
    return fromPivot;
}

CharacterSetResult CharacterSet::Convert(const char** source, const char* sourceLimit, const CharacterSet& target,
                                         char** targetPointer, const char* targetLimit, char16_t* pivotStart,
                                         const char16_t* pivotLimit, char16_t** pivotSource,
                                         char16_t** pivotTarget) const
{
    // An empty source is the end-of-input signal. Until then ICU keeps an incomplete character at
    // the end of a chunk for the next call, so the caller feeds the chunks and then calls once
    // more with nothing left.
    const bool flush = *source == sourceLimit;
    ICUResult result("ucnv_convertEx");
    // The reset argument is false, so state carries over between calls: pivotSource and
    // pivotTarget must both point at pivotStart before the first call and be passed back
    // unchanged, as units may still wait between them.
    ucnv_convertEx(target.m_converter, m_converter, targetPointer, targetLimit, source, sourceLimit, pivotStart,
                   pivotSource, pivotTarget, pivotLimit, false, flush, &result.code);
    // A full target says nothing against the text. The caller empties the target and calls again
    // with the same source and pivot pointers.
    if (result.IsSuccess() || result.code == U_BUFFER_OVERFLOW_ERROR) return CharacterSetResult(result);
    // Selects the converter to ask: if target has read nothing from the pivot, the bytes come from
    // this one; otherwise the units come from target.
    if (*pivotSource == pivotStart) return GetInvalidChars(result);
    return target.GetInvalidUChars(result);
}
