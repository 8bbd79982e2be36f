#pragma once

// Integers written and read as ASCII numerals. A numeral is digits only: no spaces, prefixes ("0x") or group
// separators, and a sign only in the signed readers. Hexadecimal output is lower case; hexadecimal input
// takes either case. Writers zero-pad to at least `width` digits and allocate nothing; a width beyond the
// result's capacity throws ConstDataCapacityExceeded. "unsigned long" of the original interfaces is 32 bits.

#include <cstdint>

#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"

struct ReadNumeralResult {
    enum Value {
        success = 0,      // a numeral whose value fits
        notANumeral = 1,  // empty, or a byte that is not a digit of the radix
        tooLarge = 2,     // the value does not fit the destination type
    };
};

USAsciiStringOfCapacity<10> MakeAsciiDecimalNumeral(uint32_t value, uint32_t width = 1);
USAsciiStringOfCapacity<8> MakeAsciiHexNumeral(uint32_t value, uint32_t width = 1);
USAsciiStringOfCapacity<11> MakeAsciiSignedDecimalNumeral(int32_t value, uint32_t width = 1);
USAsciiStringOfCapacity<20> MakeAsciiDecimalNumeral64(uint64_t value, uint32_t width = 1);
USAsciiStringOfCapacity<16> MakeAsciiHexNumeral64(uint64_t value, uint32_t width = 1);
// The width counts digits only: "-" goes before the padded magnitude of a negative value.
USAsciiStringOfCapacity<21> MakeAsciiSignedDecimalNumeral64(int64_t value, uint32_t width = 1);

// The value is stored only on success.
ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, uint64_t& value);
ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, uint32_t& value);
// An optional leading "-" or "+".
ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, int64_t& value);
ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, int32_t& value);
ReadNumeralResult::Value TryReadAsciiHexNumeral(ConstData text, uint64_t& value);
ReadNumeralResult::Value TryReadAsciiHexNumeral(ConstData text, uint32_t& value);

// Throw NotANumeral or NumeralTooLarge.
uint32_t ReadAsciiDecimalNumeral(ConstData text);
uint32_t ReadAsciiHexNumeral(ConstData text);
int32_t ReadAsciiSignedDecimalNumeral(ConstData text);
uint64_t ReadAsciiDecimalNumeral64(ConstData text);
uint64_t ReadAsciiHexNumeral64(ConstData text);
int64_t ReadAsciiSignedDecimalNumeral64(ConstData text);

// The default for either failure.
uint32_t ReadAsciiDecimalNumeral32WithDefault(ConstData text, uint32_t defaultValue);
uint64_t ReadAsciiDecimalNumeral64WithDefault(ConstData text, uint64_t defaultValue);
int32_t ReadAsciiSignedDecimalNumeral32WithDefault(ConstData text, int32_t defaultValue);
int64_t ReadAsciiSignedDecimalNumeral64WithDefault(ConstData text, int64_t defaultValue);

// Lenient: the number formed by the first run of decimal digits wherever it stands (a sign before it is
// skipped like any other byte); 0 when there is no digit or the run does not fit. A null pointer is empty.
uint32_t EatingReadNumeral(ConstData text);
uint64_t EatingReadNumeral64(ConstData text);
uint32_t StringEatingReadNumeral(const char* text);
uint64_t StringEatingReadNumeral64(const char* text);

// The decimal number in [begin, end) with every space ignored; 0 for any other non-digit, a value above
// 0xFFFFFFFF or an empty range.
uint32_t PointersToUint32(const unsigned char* begin, const unsigned char* end);
