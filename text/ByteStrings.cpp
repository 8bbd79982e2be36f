#include "text/ByteStrings.h"

#include <cstdint>

namespace {

// The length of the well-formed UTF-8 sequence at p, or 0.
unsigned SequenceLength(const uint8_t* p, const uint8_t* end)
{
    const uint8_t b = *p;
    unsigned n;
    uint32_t code;
    uint32_t min;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        n = 2, code = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, code = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, code = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (end - p < static_cast<long>(n)) return 0;
    for (unsigned i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

bool IsUTF8(const UStringRef<Binary8Bit>& bytes)
{
    const uint8_t* p = bytes.begin();
    const uint8_t* end = p + bytes.SizeInUnits();
    while (p < end) {
        const unsigned n = SequenceLength(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

UStringRef<UTF8> MakeUTF8Ref(const UStringRef<Binary8Bit>& bytes)
{
    if (!IsUTF8(bytes)) throw UnrepresentableBinaryStringU8();
    return UStringRef<UTF8>(bytes.begin(), bytes.begin() + bytes.SizeInUnits());
}
