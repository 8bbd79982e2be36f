#pragma once

// LineMaker: cuts a byte stream into lines for a LineReceiver. CR LF is one two-byte break; a lone CR, a
// lone LF and each byte of LF CR are one-byte breaks. A break is reported once the byte after it is known
// (in the same or a later Receive) or at the end, so a CR LF split across two pieces is still one break.
// Lines have no length limit: text is passed on in pieces as it arrives.
//
// With LineBreakRule::CrLfOrLf (for protocol heads, where a lone CR read differently by two parsers splits
// one message into two) only CR LF and a lone LF end a line, an LF's break is reported at once, and a CR
// not followed by LF throws BareCarriageReturn.

#include <cstdint>

#include "core/DataReceiver.h"
#include "core/LineReceiver.h"

enum class LineBreakRule { AnyBreak, CrLfOrLf };

class LineMaker : public virtual DataReceiver {
public:
    LineMaker() = default;
    explicit LineMaker(LineReceiver& next, LineBreakRule rule = LineBreakRule::AnyBreak)
        : m_next(&next), m_rule(rule)
    {
    }
    explicit LineMaker(LineBreakRule rule) : m_rule(rule) {}

    DataReceiver& operator()(LineReceiver& next) {
        m_next = &next;
        return *this;
    }

    using DataReceiver::Receive;
    // The stream begins at position 0.
    void Start() override;
    // The stream begins at the given position.
    void Start(uint64_t position);
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    void ReportPendingBreak(uint64_t length);
    void ReceiveStrict(ConstData data);
    // Delivers the bytes before the next CR or LF and holds that break as pending; returns where to go on.
    const unsigned char* DeliverUpToBreak(const unsigned char* p, const unsigned char* end);

    LineReceiver* m_next = nullptr;
    LineBreakRule m_rule = LineBreakRule::AnyBreak;
    uint64_t m_position = 0;
    unsigned char m_pending = 0;  // the CR or LF whose break is not reported yet; 0 for none
};
