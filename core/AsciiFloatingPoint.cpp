#include "core/AsciiFloatingPoint.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Ascii.h"
#include "core/AsciiNumerals.h"

namespace {

constexpr double smallestNormal = 2.2250738585072014e-308;

// The text being built, at most the 24 bytes of the result.
class TextBuilder {
public:
    void Put(char c) {
        if (m_length == sizeof m_bytes) throw ConstDataCapacityExceeded();
        m_bytes[m_length++] = c;
    }
    void Put(ConstData text) {
        for (unsigned char c : text) Put(static_cast<char>(c));
    }
    ConstData Text() const { return ConstData(m_bytes, m_length); }
    FloatingPointText Result() const { return FloatingPointText(Text()); }

private:
    char m_bytes[24];
    unsigned m_length = 0;
};

FloatingPointText NonFinite(double x) {
    if (std::isnan(x)) return FloatingPointText(ConstData("NaN"));
    return FloatingPointText(x > 0 ? ConstData("+infinity") : ConstData("-infinity"));
}

// a minus the next smaller double, or the smallest normal double when that is smaller.
double Spacing(double a) {
    const double d = a - std::nextafter(a, -1.0);
    return d < smallestNormal ? smallestNormal : d;
}

double Power10(int64_t e) { return std::pow(10.0, static_cast<double>(e)); }

// The decimal place of the last digit worth writing: a precision up to 5% finer than a power of ten counts
// as that power, and one finer than the double's own spacing (or zero, negative, NaN) is that spacing.
int DigitExponent(double x, double precision) {
    const double spacing = Spacing(std::fabs(x));
    const double p = precision >= spacing ? precision : spacing;
    const double d = std::floor(std::log10(p / 0.95));
    if (!(d < 400)) return 400;
    return static_cast<int>(d);
}

int FloorLog10(double magnitude) { return static_cast<int>(std::floor(std::log10(magnitude))); }

uint64_t IntegerPower10(int k) {
    uint64_t v = 1;
    while (k-- > 0) v *= 10;
    return v;
}

// Rounds to an integer with ties going down.
double RoundTiesDown(double s) {
    const double r = std::fmod(s, 2.0);
    if (r <= 0.5) return s - r;
    if (r <= 1.5) return s - r + 1;
    return s - r + 2;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Fail() { throw NotAFloatingPoint(); }

ConstData TrimSpaces(ConstData text) {
    const unsigned char* b = text.begin();
    const unsigned char* e = text.end();
    while (b != e && *b == ' ') ++b;
    while (e != b && e[-1] == ' ') --e;
    return ConstData(b, e);
}

bool IsInfinityWord(ConstData word) {
    return Ascii::EqualIgnoringCase(word, ConstData("inf")) || Ascii::EqualIgnoringCase(word, ConstData("infinity"));
}

ReadAsciiFloatingPoint_Result SpecialWord(ConstData text) {
    ReadAsciiFloatingPoint_Result result;
    result.precision = 1.0;
    const ConstData trimmed = TrimSpaces(text);
    const unsigned char first = trimmed.IsEmpty() ? 0 : trimmed[0];
    if (first == '-' || first == '+') {
        if (!IsInfinityWord(TrimSpaces(ConstData(trimmed.begin() + 1, trimmed.end())))) Fail();
        result.value = first == '-' ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
    } else if (Ascii::EqualIgnoringCase(trimmed, ConstData("nan"))) {
        result.value = std::numeric_limits<double>::quiet_NaN();
    } else if (IsInfinityWord(trimmed)) {
        result.value = std::numeric_limits<double>::infinity();
    } else {
        Fail();
    }
    return result;
}

// Leading spaces, an optional sign, then digits with spaces among them ignored.
struct SignedDigits {
    bool negative = false;
    uint32_t digits = 0;
    double value = 0.0;
};

SignedDigits ReadSignedDigits(const unsigned char* p, const unsigned char* end) {
    SignedDigits result;
    while (p != end && *p == ' ') ++p;
    if (p != end && (*p == '+' || *p == '-')) result.negative = *p++ == '-';
    for (; p != end; ++p) {
        if (*p == ' ') continue;
        if (!IsDigit(*p)) Fail();
        result.value = result.value * 10.0 + (*p - '0');
        ++result.digits;
    }
    return result;
}

int32_t ReadExponent(const unsigned char* p, const unsigned char* end) {
    if (std::none_of(p, end, IsDigit)) Fail();
    const SignedDigits exponent = ReadSignedDigits(p, end);
    const double e = exponent.negative ? -exponent.value : exponent.value;
    // Beyond 32 bits the value is infinite or zero anyway.
    if (e >= 2147483647.0) return INT32_MAX;
    if (e <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(e);
}

}  // namespace

FloatingPointText StandardNotation(double x, double precision) {
    if (!std::isfinite(x)) return NonFinite(x);
    if (x == 0) return FloatingPointText(ConstData("0.0"));
    TextBuilder text;
    if (x < 0) {
        text.Put('-');
        x = -x;
    }
    const int d = DigitExponent(x, precision);
    if (0.5 * Power10(d) >= x) {
        text.Put('0');
        if (d < 0) {
            text.Put('.');
            for (int i = std::min(-d, 15); i > 0; --i) text.Put('0');
        }
        return text.Result();
    }
    const int places = std::max(FloorLog10(x), 0);
    if (places > 14) throw TooLargeForStandardNotation();
    const int last = std::max(d, places - 14);  // the place of the last digit written
    uint64_t integer = static_cast<uint64_t>(x);
    const double fraction = x - static_cast<double>(integer);
    if (last >= 0 || fraction == 0) {
        if (fraction > 0.5) ++integer;
        text.Put(MakeAsciiDecimalNumeral64(integer, 1));
        text.Put(ConstData(".0"));
        return text.Result();
    }
    const int k = -last;
    uint64_t digits = static_cast<uint64_t>(RoundTiesDown(fraction * Power10(k)));
    if (digits >= IntegerPower10(k)) {
        ++integer;
        digits = 0;
    }
    text.Put(MakeAsciiDecimalNumeral64(integer, 1));
    text.Put('.');
    text.Put(MakeAsciiDecimalNumeral64(digits, static_cast<uint32_t>(k)));
    return text.Result();
}

FloatingPointText ScientificNotation(double x, double precision) {
    if (!std::isfinite(x)) return NonFinite(x);
    if (x == 0) return FloatingPointText(ConstData("0.0"));
    const int e = std::max(DigitExponent(x, precision), FloorLog10(std::fabs(x)));
    const double scale = Power10(e);
    TextBuilder text;
    text.Put(StandardNotation(x / scale, precision / scale));
    if (e != 0) {
        text.Put('e');
        text.Put(e > 0 ? '+' : '-');
        text.Put(MakeAsciiDecimalNumeral(static_cast<uint32_t>(e > 0 ? e : -e), 1));
    }
    return text.Result();
}

FloatingPointText MakeAsciiFloatingPoint(double x, double precision) {
    if (!std::isfinite(x)) return NonFinite(x);
    if (std::fabs(x) < 1e23 && DigitExponent(x, precision) > -23) {
        try {
            return StandardNotation(x, precision);
        } catch (const TooLargeForStandardNotation&) {
            // 10^15 and more: standard notation cannot hold the digits, but the number must still be written.
        }
    }
    return ScientificNotation(x, precision);
}

FloatingPointText MakeAsciiFloatingPoint(double x) {
    const FloatingPointText text = MakeAsciiFloatingPoint(x, 1.0 / 1e15);
    const ConstData bytes = text;
    if (bytes.Contains(static_cast<unsigned char>('e')) || !bytes.Contains(static_cast<unsigned char>('.')))
        return text;
    const unsigned char* end = bytes.end();
    while (end != bytes.begin() && end[-1] == '0') --end;
    if (end != bytes.begin() && end[-1] == '.') --end;
    return FloatingPointText(ConstData(bytes.begin(), end));
}

ReadAsciiFloatingPoint_Result ReadAsciiFloatingPoint(ConstData text) {
    const unsigned char* const begin = text.begin();
    const unsigned char* const end = text.end();
    if (text.Contains(static_cast<unsigned char>('n')) || text.Contains(static_cast<unsigned char>('N')))
        return SpecialWord(text);

    const unsigned char* const exponentMark = std::find_if(begin, end, [](unsigned char c) { return c == 'e' || c == 'E'; });
    const bool hasExponent = exponentMark != end;
    const int32_t exponent = hasExponent ? ReadExponent(exponentMark + 1, end) : 0;

    const unsigned char* const mantissaEnd = exponentMark;
    const unsigned char* const point = std::find(begin, mantissaEnd, static_cast<unsigned char>('.'));
    const bool hasPoint = point != mantissaEnd;

    const SignedDigits integer = ReadSignedDigits(begin, point);
    uint32_t fractionDigits = 0;
    uint32_t fractionDigitsUsed = 0;
    double fractionNumber = 0.0;
    if (hasPoint) {
        for (const unsigned char* p = point + 1; p != mantissaEnd; ++p) {
            if (*p == ' ') continue;
            if (!IsDigit(*p)) Fail();
            ++fractionDigits;
            // Digits past the 300th change nothing a double holds, and would make the scale overflow.
            if (fractionDigitsUsed < 300) {
                fractionNumber = fractionNumber * 10.0 + (*p - '0');
                ++fractionDigitsUsed;
            }
        }
    }
    const uint32_t mantissaDigits = integer.digits + fractionDigits;
    if (mantissaDigits == 0) Fail();

    // Zeros after the last non-zero digit of the mantissa; other bytes do not interrupt the count.
    uint32_t trailingZeros = 0;
    for (const unsigned char* p = mantissaEnd; p != begin;) {
        const unsigned char c = *--p;
        if (c == '0')
            ++trailingZeros;
        else if (IsDigit(c))
            break;
    }

    const double fraction = fractionDigitsUsed ? fractionNumber * Power10(-int64_t(fractionDigitsUsed)) : 0.0;
    const double mantissa = integer.value + fraction;
    double value = mantissa == 0 ? 0.0 : mantissa * Power10(exponent);
    if (integer.negative) value = -value;

    const int64_t q = !hasPoint && !hasExponent
                          ? std::min<int64_t>(int64_t(integer.digits) - 1, trailingZeros)
                          : int64_t(exponent) - fractionDigits;

    ReadAsciiFloatingPoint_Result result;
    result.value = value;
    result.precision = std::max(Power10(q), Spacing(std::fabs(value)));
    if (!std::isfinite(value)) {
        result.flags = ReadAsciiFloatingPoint_Result::notFinite | ReadAsciiFloatingPoint_Result::outOfRange;
    } else if ((value == 0 || std::fabs(value) < smallestNormal) && trailingZeros < mantissaDigits) {
        result.flags = ReadAsciiFloatingPoint_Result::underflow | ReadAsciiFloatingPoint_Result::outOfRange;
    }
    return result;
}
