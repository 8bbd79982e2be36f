#pragma once
// URLDecoder: the DataFilter that turns "%" and two hex digits (either case) into their byte. A "%" that is
// not followed by two hex digits is text and passes with what follows it ("100%" stays "100%", "%4" at the
// end stays "%4"); "+" is not special.

#include "core/Buffer.h"
#include "core/DataFilter.h"

class URLDecoder : public DataFilter {
public:
    URLDecoder() = default;

    using DataFilter::operator();
    void operator()(ConstBuffer& in, Buffer& out) override;
    bool Flushed() const override { return m_state == copying; }
    void Flush(Buffer& out) override;

private:
    enum State : unsigned char { copying = 0, afterPercent = 1, afterDigit = 2, holdingByte = 3 };

    State m_state = copying;
    unsigned char m_held = 0;  // the hex digit after "%" (as read), or the byte still to be written
};
