#pragma once
// Small helpers of the URL layer: the ASCII test of byte forms and views between bytes and UTF-8 text.

#include "core/ConstData.h"
#include "text/UStringRef.h"

// Every byte is below 0x80.
bool IsUSAsciiData(ConstData data);

inline ConstData URLBytes(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.end()); }
inline UStringRef<UTF8> URLText(const unsigned char* begin, const unsigned char* end)
{
    return UStringRef<UTF8>(begin, end);
}
