#pragma once

// HexEncoder: bytes to lower-case hexadecimal, high digit first. When only one byte of room is left for a
// byte it writes the high digit and keeps the low one pending for the next call or Flush.

#include <string>

#include "core/ConstData.h"
#include "core/DataFilter.h"

class HexEncoder : public DataFilter {
public:
    // Clears the pending digit.
    DataFilter& operator()() {
        m_pending = 0;
        return *this;
    }
    using DataFilter::operator();
    void operator()(ConstBuffer& in, Buffer& out) override;
    bool Flushed() const override { return m_pending == 0; }
    void Flush(Buffer& out) override;

    static unsigned char Digit1(unsigned char byte);
    static unsigned char Digit0(unsigned char byte);

private:
    unsigned char m_pending = 0;
};

std::string HexEncode(ConstData data);
