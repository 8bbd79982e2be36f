#pragma once
// Raw bytes that are not text (Binary8Bit), and the tests that decide whether they may be viewed as UTF-8.
// The least of the byte-string layer that the file layer needs.

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

// Bytes that were to be viewed as UTF-8 are not well-formed UTF-8.
class UnrepresentableBinaryStringU8 : public DebuggableException {};

// Whether the bytes are well-formed UTF-8: shortest forms, no surrogates, nothing above U+10FFFF. An empty
// string is.
bool IsUTF8(const UStringRef<Binary8Bit>& bytes);

// The same bytes viewed as UTF-8; UnrepresentableBinaryStringU8 when they are not well-formed UTF-8.
UStringRef<UTF8> MakeUTF8Ref(const UStringRef<Binary8Bit>& bytes);
