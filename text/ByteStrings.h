#pragma once

// Raw bytes that are not known to be text (Binary8Bit): a path as the file system gave it, a hash in binary
// form. They use the string family unchanged (views, owning strings, operator+, Join, Split, Replace,
// Compare, MakeUString), refuse what only makes sense on text (whitespace trimming throws
// BinaryManipulationNotSupported, also from Split with trim), and cross to text only through the checked
// bridges below.
//
// Whether bytes are UTF-8 or UTF-16 is decided by a full trial conversion with the system's transcoders
// (text/Transcoder.h), so their lenient rules hold here too: overlong UTF-8 forms pass, encoded
// surrogates and unpaired UTF-16 surrogates do not.

#include "core/DebuggableException.h"
#include "text/AutoNullTerminated.h"
#include "text/AutoUString.h"
#include "text/BinaryManipulationNotSupported.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

class NotValidHEX : public ExceptionPL {
public:
    NotValidHEX();
};

// Bytes that were to be viewed as UTF-8 are not UTF-8.
class UnrepresentableBinaryStringU8 : public DebuggableException {};
// Bytes that were to be viewed as UTF-16 are not UTF-16 (or do not lie on a 16-bit boundary).
class UnrepresentableBinaryStringU16 : public DebuggableException {};

// Every UTF-8 text is a valid byte string.
UStringRef<Binary8Bit> MakeBinary8Bit8Ref(const UStringRef<UTF8>& text);

// True for an empty view; otherwise whether the bytes convert from UTF-8 to UTF-16.
bool IsUTF8(const UStringRef<Binary8Bit>& bytes);
// True for an empty view; false for an odd count; otherwise whether the bytes, as UTF-16 units in the
// machine's byte order, convert to UTF-8.
bool IsUTF16(const UStringRef<Binary8Bit>& bytes);

// The same bytes viewed as UTF-8; UnrepresentableBinaryStringU8 unless IsUTF8.
UStringRef<UTF8> MakeUTF8Ref(const UStringRef<Binary8Bit>& bytes);
// The same memory viewed as UTF-16 units; UnrepresentableBinaryStringU16 unless IsUTF16, and also when
// the bytes do not start on a 16-bit boundary (the units could not be read in place).
UStringRef<UTF16> MakeUTF16Ref(const UStringRef<Binary8Bit>& bytes);
// Owned copies of the same; ToUTF16 also takes bytes that do not start on a 16-bit boundary.
AutoUString<UTF8> ToUTF8(const UStringRef<Binary8Bit>& bytes);
AutoUString<UTF16> ToUTF16(const UStringRef<Binary8Bit>& bytes);

// The raw bytes of the units, two per unit in the machine's byte order.
AutoUString<Binary8Bit> ToBinary8Bit(const UStringRef<UTF16>& text);

// The bytes as UTF-16 units converted to UTF-8 (a final odd byte is ignored); every failure of the
// conversion is reported as BinaryManipulationNotSupported.
AutoUString<UTF8> ConvertFromUTF16(const UStringRef<Binary8Bit>& bytes);

// The same bytes followed by a zero byte, for passing a raw path to the operating system.
AutoNullTerminated<Local8Bit> MakeBinaryLocalString(const UStringRef<Binary8Bit>& bytes);

// Two lower-case hex digits per byte, high nibble first.
AutoUString<UTF8> MakeHexFromBinary8Bit(const UStringRef<Binary8Bit>& bytes);
// The bytes spelt by pairs of hex digits (either case); NotValidHEX for an odd length (before anything is
// read) or any other byte. No spaces, separators or prefix.
AutoUString<Binary8Bit> MakeBinary8BitFromHex(const UStringRef<UTF8>& text);
