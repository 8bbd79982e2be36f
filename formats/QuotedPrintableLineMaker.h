#pragma once
// QuotedPrintableLineMaker: decodes quoted-printable lines (RFC 2045): "=" and two hex digits (either case)
// become their byte, any other "=" is text, white space at the end of a line is dropped. Lines are not
// joined: a "=" at the end of a line is written as text before the line break. The output does not depend
// on how a line's text is divided among Receive calls: trailing white space is held whole until text follows
// or the line ends. A run of spaces and tabs longer than kMaxWhiteSpaceRun throws
// QuotedPrintableWhiteSpaceTooLong however it was cut, so what is held stays bounded.

#include <cstdint>
#include <string>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "core/DebuggableException.h"
#include "core/Range.h"

class QuotedPrintableWhiteSpaceTooLong : public DebuggableException {};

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
    static constexpr std::size_t kMaxWhiteSpaceRun = 64 * 1024;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

private:
    static unsigned TrailingWhiteSpace(ConstData text);
    ConstData ContinuePartialCode(ConstData text);
    void ProcessEasyText(ConstData text);
    void SendDecoded(unsigned char high, unsigned char low) const;
    void Flush(BufferMaster& held);
    void FlushWhiteSpace();
    void CountWhiteSpaceRuns(ConstData text);

    LineReceiver* m_out = &LineReceiver::Ignore();
    BufferOfSize<3> m_partialCode;   // "=" or "=" and one hex digit
    std::string m_whiteSpace;        // trailing white space, written only when text follows on the line
    std::size_t m_whiteSpaceRun = 0; // spaces and tabs at the end of the line's text so far
};
