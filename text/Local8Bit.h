#pragma once

// Conversion between the machine's local 8-bit text (the multibyte encoding of the process's current C
// locale) and UTF-8. When the locale's codeset is UTF-8, local text is UTF-8 and is copied unchanged,
// without validation. Otherwise the C library's multibyte conversion (mbstowcs, wcstombs) turns local text
// into wide characters and back, and the wide characters are taken as UTF-32 code points.
//
// The codeset is asked again on every conversion; the locale is chosen at start-up, before other threads
// run.

#include "core/DebuggableException.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

namespace UnixPlatform {

// The local text is not valid in the current locale's codeset.
class MultiByteToWideConvertError : public DebuggableException {};
// A character has no representation in the current codeset.
class WideToMultiByteConvertError : public DebuggableException {};

// Local text to UTF-32 (wide characters); the conversion stops at the text's first zero byte.
AutoUString<UTF32> ToNativeUnicode(const UStringRef<Local8Bit>& text);
// UTF-32 to local text; the conversion stops at the first zero unit.
AutoUString<Local8Bit> FromNativeUnicode(const UStringRef<UTF32>& text);

// Local text to UTF-8. Fails with MultiByteToWideConvertError, or InvalidTextEncoding for a wide character
// that is a surrogate or lies above U+10FFFF.
AutoUString<UTF8> ToUTF8(const UStringRef<Local8Bit>& text);
// UTF-8 to local text. Fails with InvalidTextEncoding for malformed UTF-8 (not on the UTF-8 road) or
// WideToMultiByteConvertError.
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF8>& text);

}  // namespace UnixPlatform

// The rest of the local encoding: its name, the other Unicode forms and the text of numbers.

#include <cstdint>

#include "text/AutoNullTerminated.h"
#include "text/CopiedUString.h"
#include "text/IANANamedTextEncoding.h"

namespace UnixPlatform {

// The current locale's codeset name exactly as nl_langinfo(CODESET) gives it; a name longer than 48
// bytes throws ConstDataCapacityExceeded.
IANANamedTextEncoding IANAEncodingName(const Local8Bit& encoding);

AutoUString<UTF16> ToUTF16(const UStringRef<Local8Bit>& text);
AutoUString<UTF32> ToUTF32(const UStringRef<Local8Bit>& text);
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF16>& text);
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF32>& text);

// Numbers as display text: on this platform the plain ASCII numeral, without locale grouping. The
// numeral's bytes must be ASCII (InvalidTextEncoding otherwise); the second argument is not used here.
AutoUString<UTF8> FormattedNumber(const UStringRef<USAscii>& numeral, uint32_t flags);
AutoUString<UTF8> FormattedNumber(uint64_t value);
AutoUString<UTF8> FormattedNumber(long double value, long double precision);

}  // namespace UnixPlatform

// UTF-8 text converted to the local encoding and terminated, for C interfaces that take local strings.
template <class E>
AutoNullTerminated<Local8Bit> MakeLocalString(const UStringRef<E>& text);
template <>
AutoNullTerminated<Local8Bit> MakeLocalString<UTF8>(const UStringRef<UTF8>& text);
template <class E>
AutoNullTerminated<Local8Bit> MakeLocalString(const CopiedUString<E>& text)
{
    return MakeLocalString<E>(text.Ref());
}
