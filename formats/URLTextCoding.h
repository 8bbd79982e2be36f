#pragma once
// Whole-text percent coding for the URL layer: the URL filters run over one text.

#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

// Every byte outside the set as "%" and two lower-case hex digits.
AutoUString<UTF8> URLEncodeText(const UStringRef<UTF8>& text, const ByteSet& set);
// Every "%" and two hex digits as its byte; anything else unchanged.
AutoUString<UTF8> URLDecodeText(const UStringRef<UTF8>& text);
// Every byte is below 0x80.
bool IsUSAsciiData(ConstData data);

inline ConstData URLBytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.end()); }
inline UStringRef<UTF8> URLText(const unsigned char* begin, const unsigned char* end)
{
    return UStringRef<UTF8>(begin, end);
}
