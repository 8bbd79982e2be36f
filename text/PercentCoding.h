#pragma once

// Percent coding of bytes and UTF-8 text: every byte outside a keep set is written as "%" and two lower-case
// hexadecimal digits; reading turns every "%" followed by two hexadecimal digits (either case) back into its
// byte and leaves any other "%" as it is. Neither direction fails. Empty input gives empty output.

#include <string>

#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

// The count of [begin, end) plus 2 for each byte outside keep.
unsigned PercentEncodedLength(const unsigned char* begin, const unsigned char* end, const ByteSet& keep);
// The length that PercentDecode gives for [begin, end).
unsigned PercentDecodedLength(const unsigned char* begin, const unsigned char* end);

std::string PercentEncode(ConstData bytes, const ByteSet& keep);
std::string PercentDecode(ConstData bytes);

AutoUString<UTF8> PercentEncodeUTF8(const UStringRef<UTF8>& text, const ByteSet& keep);
// Labelled UTF-8 whatever bytes the escapes held.
AutoUString<UTF8> PercentDecodeUTF8(const UStringRef<UTF8>& text);
