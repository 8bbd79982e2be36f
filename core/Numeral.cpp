#include "core/Numeral.h"

void Numeral::Build(uint64_t value, uint32_t radix) {
    if (radix < 2 || radix > 36) throw std::invalid_argument("Numeral radix must lie between 2 and 36");
    m_text = m_digits + bufferSize;
    do {
        const unsigned digit = static_cast<unsigned>(value % radix);
        *--m_text = static_cast<unsigned char>(digit < 10 ? '0' + digit : 0x57 + digit);
        value /= radix;
    } while (value != 0);
    PlaceSign();
}

void Numeral::PadTo(uint32_t n) {
    if (n > 64) n = 64;
    while (static_cast<uint32_t>(m_digits + bufferSize - m_text) < n) *--m_text = '0';
    PlaceSign();
}
