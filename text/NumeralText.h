#pragma once

// The text-family forms of core/'s numerals: a Numeral as an owned UTF-8 string, and the lenient readers
// of the first run of digits in a UTF-8 text.

#include <cstdint>

#include "core/AsciiNumerals.h"
#include "core/Numeral.h"
#include "text/AutoUString.h"
#include "text/MakeUString.h"
#include "text/UStringRef.h"

// An owned UTF-8 copy of the numeral's text.
inline AutoUString<UTF8> MakeAutoUTF8String(const Numeral& numeral) {
    const ConstData text = numeral.Text();
    return MakeUString(UStringRef<UTF8>(text.begin(), text.end(), UTF8()));
}

// The number formed by the first run of decimal digits, wherever it stands; 0 when there is none or it
// does not fit.
inline uint32_t UStringEatingReadNumeral(const UStringRef<UTF8>& text) {
    return EatingReadNumeral(ConstData(text.begin(), text.SizeInUnits()));
}
inline uint64_t UStringEatingReadNumeral64(const UStringRef<UTF8>& text) {
    return EatingReadNumeral64(ConstData(text.begin(), text.SizeInUnits()));
}
