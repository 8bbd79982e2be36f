#pragma once
// MultipartBoundaryMaker: reports a multipart body's lines to a MultipartBoundaryReceiver with each
// delimiter (ReceiveBoundary) and the close delimiter (ReceiveFinalBoundary) in between. The preamble and
// the epilogue arrive as ordinary lines; after the close delimiter lines are no longer compared.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "core/Range.h"
#include "formats/MultipartBoundaryReceiver.h"

class MultipartBoundaryMaker : public LineReceiver {
public:
    LineReceiver& operator()(ConstData boundary, MultipartBoundaryReceiver& receiver);

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

    // The line so far is "--" B, "--" B "-" or "--" B "--".
    bool FoundBoundaryLine() const { return m_pattern.FilledLength() - m_matched < 3; }
    // The line so far is "--" B "--".
    bool FoundEndMarker() const { return m_matched == m_pattern.FilledLength(); }

private:
    void FlushHeldData();
    bool FinishLine(uint64_t position);

    MultipartBoundaryReceiver* m_receiver = nullptr;
    BufferOfSize<80> m_pattern;
    unsigned m_matched = 0;
    Range<uint64_t> m_heldLineBreak;
    bool m_lineBreakHeld = false;
    bool m_decided = false;
    bool m_closeSeen = false;
};
