#pragma once

// Ascii: the system's one definition of ASCII. Fixed classes of byte values, two case tables that touch only
// the 52 letters, case-insensitive comparison, hexadecimal digits and two case-changing filters. Bytes
// 0x80-0xFF are never letters, digits or white space and are never case-mapped.

#include <cstdint>
#include <string>

#include "core/Buffer.h"
#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "core/DataFilter.h"

namespace Ascii {

// A character code held as a 32-bit value, the target of byte searches over ConstData: a byte matches when
// its value equals the code, so a code above 0xFF matches nothing.
struct Character {
    uint32_t code;
    constexpr explicit Character(uint32_t c) : code(c) {}
};
// Offset of the first byte equal to the code, or ConstData::notFound.
unsigned PositionOf(ConstData data, Character c);
bool Contains(ConstData data, Character c);

const ByteSet& Printable();
const ByteSet& Unprintable();
const ByteSet& PlainText();
const ByteSet& Control();
const ByteSet& High();
const ByteSet& Low();
const ByteSet& WhiteSpace();
const ByteSet& LinearWhiteSpace();
const ByteSet& Alphabetic();
const ByteSet& Numeric();
const ByteSet& Alphanumeric();
const ByteSet& Punctuation();
const ByteSet& HexDigits();
const ByteSet& Alphabetic_();
const ByteSet& Alphanumeric_();
const ByteSet& LowercaseAlphabet();
const ByteSet& UppercaseAlphabet();
// Only the trailing-newline trimmers of the string family use it; it holds LF and CR.
const ByteSet& Newline();

extern const unsigned char lowercaseTable[256];
extern const unsigned char uppercaseTable[256];

class CaseLoweringFilter : public DataFilter {
public:
    using DataFilter::operator();
    void operator()(ConstBuffer& in, Buffer& out) override;
};

class CaseRaisingFilter : public DataFilter {
public:
    using DataFilter::operator();
    void operator()(ConstBuffer& in, Buffer& out) override;
};

// The shared filters.
CaseLoweringFilter& LowerCase();
CaseRaisingFilter& RaiseCase();

// Maps in[i] to out[i]; throws DataOverflow at the first byte without a place, after writing those before it.
void LowerCase(ConstData in, Data out);
void RaiseCase(ConstData in, Data out);
// While a byte is left and out has room: read one, put its mapping.
void LowerCase(ConstBuffer& in, Buffer& out);
void RaiseCase(ConstBuffer& in, Buffer& out);
std::string LowerCase(ConstData in);
std::string RaiseCase(ConstData in);

bool IsLowercase(ConstData text);
bool IsUppercase(ConstData text);

bool EqualIgnoringCase(ConstData a, ConstData b);
// Mapped byte of a minus mapped byte of b at the first difference; -1 / 1 for a proper prefix; 0 if equal.
int32_t CompareLowercase(ConstData a, ConstData b);
int32_t CompareUppercase(ConstData a, ConstData b);

// Unchecked: callers test membership in HexDigits() first.
inline uint32_t HexDigitValue(unsigned char c) { return c < 0x3A ? c - 0x30u : (c | 0x20u) - 0x57u; }
// 0-9 then lower-case a-f.
inline unsigned char HexDigit(uint32_t v) { return static_cast<unsigned char>(v < 10 ? 0x30 + v : 0x57 + v); }

bool CaseTablesAreCorrect();

}  // namespace Ascii
