#pragma once

// The machine's local 8-bit text: the multibyte encoding of the process's current C locale, the encoding of
// C strings from the operating system and C libraries (file names, host names, what() texts). It converts
// to and from UTF-8, UTF-16 and UTF-32 on two roads:
//   - when the locale's codeset is UTF-8 ("UTF-8" or "UTF8" by IANA-name equality), local text is UTF-8:
//     ToUTF8 and ToLocal8Bit (UTF-8) copy the bytes unchanged, without validation, and the other forms go
//     through the system's transcoders (text/Transcoder.h);
//   - otherwise the C library's multibyte conversion (mbstowcs, wcstombs) turns local text into wide
//     characters and back, and the wide characters are taken as UTF-32 code points. This road stops at
//     the first zero unit.
//
// The codeset is asked again on every conversion; the locale is chosen at start-up, before other threads
// run. The same layer gives the display text of numbers: here the plain ASCII numeral.

#include <cstdint>

#include "core/DebuggableException.h"
#include "text/AutoNullTerminated.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

namespace UnixPlatform {

// The local text is not valid in the current locale's codeset.
class MultiByteToWideConvertError : public DebuggableException {};
// A character has no representation in the current codeset.
class WideToMultiByteConvertError : public DebuggableException {};

// Whether the current locale's codeset is UTF-8 ("UTF-8" or "UTF8", ignoring case), when local text and UTF-8
// are the same bytes.
bool LocalTextIsUTF8();

// The current locale's codeset name exactly as nl_langinfo(CODESET) gives it; a name longer than 48
// bytes throws ConstDataCapacityExceeded.
IANANamedTextEncoding IANAEncodingName(const Local8Bit& encoding);

// Local text to wide characters taken as UTF-32, and back; both stop at the first zero unit.
AutoUString<UTF32> ToNativeUnicode(const UStringRef<Local8Bit>& text);
AutoUString<Local8Bit> FromNativeUnicode(const UStringRef<UTF32>& text);

// From local text. Failures: MultiByteToWideConvertError (the C library rejects the text), or
// InvalidTextEncoding (malformed UTF-8 on the UTF-8 road for ToUTF16 and ToUTF32; a surrogate or a value
// above U+10FFFF among the wide characters).
AutoUString<UTF8> ToUTF8(const UStringRef<Local8Bit>& text);
AutoUString<UTF16> ToUTF16(const UStringRef<Local8Bit>& text);
AutoUString<UTF32> ToUTF32(const UStringRef<Local8Bit>& text);

// To local text. Failures: InvalidTextEncoding (malformed source, except UTF-8 on the UTF-8 road, which is
// copied), or WideToMultiByteConvertError (a character the codeset lacks).
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF8>& text);
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF16>& text);
AutoUString<Local8Bit> ToLocal8Bit(const UStringRef<UTF32>& text);

// Numbers as display text: on this platform the plain ASCII numeral, without locale grouping. The
// numeral's bytes must be ASCII (InvalidTextEncoding otherwise); the flags are not used here.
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
