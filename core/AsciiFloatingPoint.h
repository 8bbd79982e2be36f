#pragma once

// The system's own conversion between double and ASCII text, independent of the C library's locale. The
// writer prints the digits down to the decimal place that the precision asks for and no further than the
// double itself resolves: standard notation (123.45) for moderate magnitudes, scientific (1.5e+25)
// otherwise, and "NaN", "+infinity", "-infinity". The one-argument form is the shortest form the JSON
// writer sends. The reader reports the value, the precision the text expressed, and overflow or underflow.

#include <cstdint>

#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/NotAFloatingPoint.h"
#include "core/TooLargeForStandardNotation.h"

using FloatingPointText = USAsciiStringOfCapacity<24>;

struct ReadAsciiFloatingPoint_Result {
    static constexpr uint32_t notFinite = 8;     // the magnitude overflowed to infinity
    static constexpr uint32_t underflow = 16;    // zero or subnormal although a non-zero digit was given
    static constexpr uint32_t outOfRange = 32;   // set with either of the two

    double value = 0.0;
    double precision = 0.0;  // one unit of the text's last digit, at least the spacing of doubles at the value
    uint32_t flags = 0;
};

// Standard notation when |x| < 10^23 and the precision's digit lies above 10^-23, else scientific. A value of
// 10^15 or more that standard notation cannot hold is written in scientific notation as well.
FloatingPointText MakeAsciiFloatingPoint(double x, double precision);
// Precision 10^-15, then trailing zeros (and a point left at the end) dropped from a text without exponent:
// 12 for 12.0, 0.1, 1.50000000000000e+25.
FloatingPointText MakeAsciiFloatingPoint(double x);
// Throws TooLargeForStandardNotation for a finite |x| of 10^15 or more.
FloatingPointText StandardNotation(double x, double precision);
FloatingPointText ScientificNotation(double x, double precision);

// Throws NotAFloatingPoint.
ReadAsciiFloatingPoint_Result ReadAsciiFloatingPoint(ConstData text);
