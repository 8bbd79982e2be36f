#pragma once
// QuotedPrintableLineMaker: decodes quoted-printable lines (RFC 2045): "=" and two hex digits (either case)
// become their byte, any other "=" is text, white space at the end of a line is dropped. Lines are not
// joined: a "=" at the end of a line is written as text before the line break. The output does not depend
// on how a line's text is divided among Receive calls.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "core/Range.h"

class QuotedPrintableLineMaker : public LineReceiver {
public:
    QuotedPrintableLineMaker() = default;
    LineReceiver& operator()(LineReceiver& out)
    {
        m_out = &out;
        return *this;
    }

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

private:
    static unsigned TrailingWhiteSpace(ConstData text);
    ConstData ContinuePartialCode(ConstData text);
    void ProcessEasyText(ConstData text);
    void SendDecoded(unsigned char high, unsigned char low) const;
    void Flush(BufferMaster& held);

    LineReceiver* m_out = &LineReceiver::Ignore();
    BufferOfSize<3> m_partialCode;   // "=" or "=" and one hex digit
    BufferOfSize<80> m_whiteSpace;   // trailing white space, written only when text follows on the line
};
