#pragma once
// Base64Encoder: bytes to RFC 4648 Base64 text (standard alphabet, "=" padding, no line breaks) as a
// streaming DataFilter; Base64Encode does a whole buffer. The decoding side is core/Base64Decoder.h.

#include <cstdint>
#include <string>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataFilter.h"

class Base64Encoder : public DataFilter {
public:
    using DataFilter::operator();
    void operator()(ConstBuffer& in, Buffer& out) override;
    bool Flushed() const override { return m_pending == 0; }
    // Writes the pending bits and the padding; needs room for up to four characters, and writes nothing
    // until it has that room.
    void Flush(Buffer& out) override;

    static const char alphabet[65];

private:
    uint32_t m_bits = 0;       // input bits, the newest in the low end
    uint8_t m_pending = 0;     // bits of m_bits not yet written (0 to 12)
};

std::string Base64Encode(ConstData data);
