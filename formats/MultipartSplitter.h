#pragma once
// MultipartSplitter: cuts a multipart body (RFC 2046 section 5.1) at its delimiter lines and feeds each
// part to one LineReceiver (reused for every part: Start, the part's lines, ReceiveEnd). The preamble and
// the epilogue are dropped; the line break before a delimiter belongs to the delimiter. A line that begins
// with a delimiter is one, whatever follows on it. A body without close delimiter ends its last part at
// the end of the stream.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "core/Range.h"
#include "text/UStringRef.h"

class MultipartSplitter : public LineReceiver {
public:
    MultipartSplitter() = default;
    MultipartSplitter(LineReceiver& parts, const UStringRef<UTF8>& boundary) { (*this)(parts, boundary); }
    LineReceiver& operator()(LineReceiver& parts, const UStringRef<UTF8>& boundary);

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

private:
    unsigned Unmatched() const { return m_pattern.FilledLength() - m_matched; }
    void FailMatch();

    BufferOfSize<80> m_pattern;  // "--" boundary "--"
    unsigned m_matched = 0;
    bool m_matching = true;
    bool m_noHeldLineBreak = true;
    unsigned char m_state = 0;  // 0 before the first delimiter, 1 in a part, 2 after the close delimiter
    Range<uint64_t> m_heldLineBreak;
    LineReceiver* m_parts = &LineReceiver::Ignore();
    LineReceiver* m_current = &LineReceiver::Ignore();
};

// Fills the pattern with "--" boundary "--", as far as it fits.
void MakeMultipartPattern(BufferMaster& pattern, ConstData boundary);
// How many bytes of text, from the pattern's position matched on, equal the pattern.
unsigned MatchMultipartPattern(const BufferMaster& pattern, unsigned matched, ConstData text);
