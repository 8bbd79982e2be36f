#pragma once

// Base64Decoder: base64 text (RFC 4648, standard alphabet) to bytes as a DataFilter, across any split of
// the input. Every byte outside the 64-character alphabet (line breaks, spaces, "=" padding, anything
// else) is skipped, not refused; bits left over at the end (fewer than 8) are dropped.

#include <cstdint>
#include <vector>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataFilter.h"

class Base64Decoder : public virtual DataFilter {
public:
    using DataFilter::operator();
    // Stops as soon as out is full; the unread input stays in `in`.
    void operator()(ConstBuffer& in, Buffer& out) override;

    // The value of each byte: 0 to 63 for the alphabet, -1 for every other byte.
    static const signed char characterValues[256];
    static bool TableIsCorrect();

private:
    uint32_t m_bits = 0;      // the latest decoded bits in the low end
    unsigned char m_count = 0;  // decoded bits not yet written (0 to 7 between calls)
};

// The bytes of a whole base64 text.
std::vector<unsigned char> Base64Decode(ConstData text);
