#pragma once

// HexDecoder: hexadecimal text (either case) to bytes. Every byte of the text must be a digit: white space,
// line breaks and zero bytes throw InvalidHexDigit when they are read, and so does an odd number of digits
// at Flush. A first digit whose partner has not arrived yet is kept for the next call.

#include <string>

#include "core/Buffer.h"
#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "core/DataFilter.h"
#include "core/InvalidHexDigit.h"

class HexDecoder : public virtual DataFilter {
public:
    // Clears the pending digit, ready for a new text.
    DataFilter& operator()() {
        m_pending = 0;
        return *this;
    }
    using DataFilter::operator();
    void operator()(ConstBuffer& in, Buffer& out) override;
    bool Flushed() const override { return m_pending == 0; }
    // Throws InvalidHexDigit when a digit is pending.
    void Flush(Buffer& out) override;

    // The byte of the digits hi and lo.
    static unsigned char Decode(unsigned char hi, unsigned char lo);
    // 0 when the input is exhausted; otherwise takes the next byte and returns it when it is in the set, or
    // throws InvalidHexDigit. No byte is skipped.
    static unsigned char GetFiltered(ConstBuffer& in, const ByteSet& set);

private:
    unsigned char m_pending = 0;  // a first digit; 0 is never a digit
};

std::string HexDecode(ConstData text);
