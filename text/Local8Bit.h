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
