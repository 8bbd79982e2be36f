#pragma once

// Percent coding of bytes and UTF-8 text: every byte outside a keep set is written as "%" and two lower-case
// hexadecimal digits; reading turns every "%" followed by two hexadecimal digits (either case) back into its
// byte and leaves any other "%" as it is. Neither direction fails. Empty input gives empty output.

#include <string>

#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "text/AutoUString.h"
#include "text/CharacterSet.h"
#include "text/IANANamedTextEncoding.h"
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

// Text whose encoding is carried by name: the result keeps the input's name.
AutoUString<IANANamedTextEncoding> PercentEncodeNamed(const UStringRef<IANANamedTextEncoding>& text, const ByteSet& keep);
AutoUString<IANANamedTextEncoding> PercentDecodeNamed(const UStringRef<IANANamedTextEncoding>& text);

// With a change of encoding, through the named-encoding transcoders (text/NamedEncodingTranscoder.h): a
// conversion that fails under the action throws its CharacterSetResult. Empty text converts nothing.
//   the UTF-8 text converted to the encoding, then its bytes encoded
AutoUString<UTF8> PercentEncodeToUTF8WithEncoding(const UStringRef<UTF8>& text, const IANANamedTextEncoding& encoding,
                                                  const ByteSet& keep, CharacterSet::InvalidCharacterAction action);
//   the bytes decoded, read as text in the encoding and converted to UTF-8
AutoUString<UTF8> PercentDecodeToUTF8WithEncoding(const UStringRef<UTF8>& text, const IANANamedTextEncoding& encoding,
                                                  CharacterSet::InvalidCharacterAction action);
//   percent-encoded UTF-8 rewritten as percent-encoded text in the encoding: plain runs converted with the
//   action, each run of escapes decoded as UTF-8, converted with substitution and escaped again
AutoUString<IANANamedTextEncoding> PercentEncodedUTF8ToEncoding(const UStringRef<UTF8>& text,
                                                                const IANANamedTextEncoding& encoding,
                                                                CharacterSet::InvalidCharacterAction action);
