#pragma once

// Numeral: the digit string of one integer in a radix from 2 to 36, built in place without allocation.
// Digits are 0-9 then lower-case a-z; a negative value is preceded by "-", others carry no sign.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "core/ConstData.h"

class Numeral {
public:
    static constexpr unsigned bufferSize = 66;

    template <class I, class = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
    Numeral(I value, uint32_t radix) {
        if constexpr (std::is_signed_v<I>) {
            m_negative = value < 0;
            m_sign = m_negative ? '-' : '+';
            // The magnitude in unsigned 64-bit arithmetic, so the most negative value converts too.
            const uint64_t magnitude =
                m_negative ? uint64_t(0) - static_cast<uint64_t>(static_cast<int64_t>(value)) : uint64_t(value);
            Build(magnitude, radix);
        } else {
            Build(static_cast<uint64_t>(value), radix);
        }
    }
    Numeral(const Numeral& other) { *this = other; }
    Numeral& operator=(const Numeral& other) {
        if (this != &other) {
            std::memcpy(m_digits, other.m_digits, sizeof m_digits);
            m_text = m_digits + (other.m_text - other.m_digits);
            m_sign = other.m_sign;
            m_negative = other.m_negative;
        }
        return *this;
    }

    // Adds "0" digits in front until there are at least n digits (the sign is not counted); n at most 64.
    void PadTo(uint32_t n);

    bool Negative() const { return m_negative; }
    // The digits alone.
    ConstData Digits() const { return ConstData(m_text, m_digits + bufferSize); }
    // The text: the sign of a negative value, then the digits.
    ConstData Text() const { return ConstData(m_negative ? m_text - 1 : m_text, m_digits + bufferSize); }
    operator ConstData() const { return Text(); }  // NOLINT: a numeral is used as its text

private:
    void Build(uint64_t value, uint32_t radix);
    void PlaceSign() {
        if (m_negative) m_text[-1] = '-';
    }

    unsigned char* m_text = nullptr;  // the first digit
    char m_sign = ' ';
    bool m_negative = false;
    unsigned char m_digits[bufferSize];  // filled from the end
};
