#include "core/AsciiNumerals.h"

#include <cstring>

#include "core/Ascii.h"
#include "core/CheckedArithmetic.h"

namespace {

// Enough for 20 digits and a sign; wider requests exceed every writer's capacity.
constexpr unsigned maxWidth = 22;

// The digits of value in radix 10 or 16, zero-padded to width, at the end of a buffer; returns the first.
unsigned char* WriteDigits(unsigned char (&buffer)[maxWidth + 2], uint64_t value, uint32_t width, unsigned radix) {
    if (width > maxWidth) throw ConstDataCapacityExceeded();
    unsigned char* p = buffer + sizeof buffer;
    uint32_t written = 0;
    while (value != 0 || written < width) {
        *--p = Ascii::HexDigit(static_cast<uint32_t>(value % radix));
        value /= radix;
        ++written;
    }
    return p;
}

template <unsigned N>
USAsciiStringOfCapacity<N> WriteUnsigned(uint64_t value, uint32_t width, unsigned radix) {
    unsigned char buffer[maxWidth + 2];
    const unsigned char* first = WriteDigits(buffer, value, width, radix);
    return USAsciiStringOfCapacity<N>(ConstData(first, buffer + sizeof buffer));
}

template <unsigned N>
USAsciiStringOfCapacity<N> WriteSigned(int64_t value, uint32_t width) {
    unsigned char buffer[maxWidth + 2];
    const bool negative = value < 0;
    const uint64_t magnitude = negative ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    unsigned char* first = WriteDigits(buffer, magnitude, width, 10);
    if (negative) *--first = '-';
    return USAsciiStringOfCapacity<N>(ConstData(first, buffer + sizeof buffer));
}

// The overflow test of a step comes before the digit test of its byte.
ReadNumeralResult::Value ReadUnsigned(ConstData text, uint64_t& result, uint64_t radix) {
    if (text.IsEmpty()) return ReadNumeralResult::notANumeral;
    const ByteSet& digits = radix == 16 ? Ascii::HexDigits() : Ascii::Numeric();
    uint64_t value = 0;
    for (unsigned char byte : text) {
        if (!CanMultiply(value, radix)) return ReadNumeralResult::tooLarge;
        value *= radix;
        if (!digits.Contains(byte)) return ReadNumeralResult::notANumeral;
        const uint64_t digit = Ascii::HexDigitValue(byte);
        if (!CanAdd(value, digit)) return ReadNumeralResult::tooLarge;
        value += digit;
    }
    result = value;
    return ReadNumeralResult::success;
}

ReadNumeralResult::Value ReadSigned(ConstData text, int64_t& result) {
    if (text.IsEmpty()) return ReadNumeralResult::notANumeral;
    const unsigned char first = text[0];
    const bool negative = first == '-';
    if (negative || first == '+') text = ConstData(text.begin() + 1, text.end());
    uint64_t magnitude = 0;
    const ReadNumeralResult::Value read = ReadUnsigned(text, magnitude, 10);
    if (read != ReadNumeralResult::success) return read;
    if (negative) {
        if (magnitude > 0x8000000000000000ull) return ReadNumeralResult::tooLarge;
        result = magnitude == 0x8000000000000000ull ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > 0x7FFFFFFFFFFFFFFFull) return ReadNumeralResult::tooLarge;
        result = static_cast<int64_t>(magnitude);
    }
    return ReadNumeralResult::success;
}

template <class T>
T ThrowOnFailure(ReadNumeralResult::Value result, T value) {
    if (result == ReadNumeralResult::notANumeral) throw NotANumeral();
    if (result == ReadNumeralResult::tooLarge) throw NumeralTooLarge();
    return value;
}

template <class T>
T ReadOrThrow(ConstData text, ReadNumeralResult::Value (*read)(ConstData, T&)) {
    T value = 0;
    const ReadNumeralResult::Value result = read(text, value);
    return ThrowOnFailure(result, value);
}

template <class T>
T ReadOrDefault(ConstData text, T defaultValue) {
    T value = 0;
    return TryReadAsciiDecimalNumeral(text, value) == ReadNumeralResult::success ? value : defaultValue;
}

ConstData FirstDigitRun(ConstData text) {
    const unsigned char* p = text.begin();
    while (p != text.end() && !Ascii::Numeric().Contains(*p)) ++p;
    const unsigned char* q = p;
    while (q != text.end() && Ascii::Numeric().Contains(*q)) ++q;
    return ConstData(p, q);
}

ConstData CStringData(const char* text) { return text ? ConstData(text, std::strlen(text)) : ConstData(); }

}  // namespace

USAsciiStringOfCapacity<10> MakeAsciiDecimalNumeral(uint32_t value, uint32_t width) {
    return WriteUnsigned<10>(value, width, 10);
}
USAsciiStringOfCapacity<8> MakeAsciiHexNumeral(uint32_t value, uint32_t width) {
    return WriteUnsigned<8>(value, width, 16);
}
USAsciiStringOfCapacity<11> MakeAsciiSignedDecimalNumeral(int32_t value, uint32_t width) {
    return WriteSigned<11>(value, width);
}
USAsciiStringOfCapacity<20> MakeAsciiDecimalNumeral64(uint64_t value, uint32_t width) {
    return WriteUnsigned<20>(value, width, 10);
}
USAsciiStringOfCapacity<16> MakeAsciiHexNumeral64(uint64_t value, uint32_t width) {
    return WriteUnsigned<16>(value, width, 16);
}
USAsciiStringOfCapacity<21> MakeAsciiSignedDecimalNumeral64(int64_t value, uint32_t width) {
    return WriteSigned<21>(value, width);
}

ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, uint64_t& value) {
    return ReadUnsigned(text, value, 10);
}

ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, uint32_t& value) {
    uint64_t wide = 0;
    const ReadNumeralResult::Value result = ReadUnsigned(text, wide, 10);
    if (result != ReadNumeralResult::success) return result;
    if (wide > 0xFFFFFFFFull) return ReadNumeralResult::tooLarge;
    value = static_cast<uint32_t>(wide);
    return result;
}

ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, int64_t& value) { return ReadSigned(text, value); }

ReadNumeralResult::Value TryReadAsciiDecimalNumeral(ConstData text, int32_t& value) {
    int64_t wide = 0;
    const ReadNumeralResult::Value result = ReadSigned(text, wide);
    if (result != ReadNumeralResult::success) return result;
    if (wide < INT32_MIN || wide > INT32_MAX) return ReadNumeralResult::tooLarge;
    value = static_cast<int32_t>(wide);
    return result;
}

ReadNumeralResult::Value TryReadAsciiHexNumeral(ConstData text, uint64_t& value) {
    return ReadUnsigned(text, value, 16);
}

ReadNumeralResult::Value TryReadAsciiHexNumeral(ConstData text, uint32_t& value) {
    uint64_t wide = 0;
    const ReadNumeralResult::Value result = ReadUnsigned(text, wide, 16);
    if (result != ReadNumeralResult::success) return result;
    if (wide > 0xFFFFFFFFull) return ReadNumeralResult::tooLarge;
    value = static_cast<uint32_t>(wide);
    return result;
}

uint32_t ReadAsciiDecimalNumeral(ConstData text) {
    return ReadOrThrow<uint32_t>(text, TryReadAsciiDecimalNumeral);
}
uint32_t ReadAsciiHexNumeral(ConstData text) { return ReadOrThrow<uint32_t>(text, TryReadAsciiHexNumeral); }
int32_t ReadAsciiSignedDecimalNumeral(ConstData text) {
    return ReadOrThrow<int32_t>(text, TryReadAsciiDecimalNumeral);
}
uint64_t ReadAsciiDecimalNumeral64(ConstData text) {
    return ReadOrThrow<uint64_t>(text, TryReadAsciiDecimalNumeral);
}
uint64_t ReadAsciiHexNumeral64(ConstData text) { return ReadOrThrow<uint64_t>(text, TryReadAsciiHexNumeral); }
int64_t ReadAsciiSignedDecimalNumeral64(ConstData text) {
    return ReadOrThrow<int64_t>(text, TryReadAsciiDecimalNumeral);
}

uint32_t ReadAsciiDecimalNumeral32WithDefault(ConstData text, uint32_t defaultValue) {
    return ReadOrDefault(text, defaultValue);
}
uint64_t ReadAsciiDecimalNumeral64WithDefault(ConstData text, uint64_t defaultValue) {
    return ReadOrDefault(text, defaultValue);
}
int32_t ReadAsciiSignedDecimalNumeral32WithDefault(ConstData text, int32_t defaultValue) {
    return ReadOrDefault(text, defaultValue);
}
int64_t ReadAsciiSignedDecimalNumeral64WithDefault(ConstData text, int64_t defaultValue) {
    return ReadOrDefault(text, defaultValue);
}

uint32_t EatingReadNumeral(ConstData text) { return ReadAsciiDecimalNumeral32WithDefault(FirstDigitRun(text), 0); }
uint64_t EatingReadNumeral64(ConstData text) { return ReadAsciiDecimalNumeral64WithDefault(FirstDigitRun(text), 0); }
uint32_t StringEatingReadNumeral(const char* text) { return EatingReadNumeral(CStringData(text)); }
uint64_t StringEatingReadNumeral64(const char* text) { return EatingReadNumeral64(CStringData(text)); }

uint32_t PointersToUint32(const unsigned char* begin, const unsigned char* end) {
    if (!begin || end <= begin) return 0;
    uint32_t value = 0;
    for (const unsigned char* p = begin; p != end; ++p) {
        if (*p == ' ') continue;
        if (!Ascii::Numeric().Contains(*p)) return 0;
        const uint32_t digit = *p - '0';
        if (!CanMultiply(value, uint32_t(10))) return 0;
        value *= 10;
        if (!CanAdd(value, digit)) return 0;
        value += digit;
    }
    return value;
}
