#include "formats/MultipartBoundaryMaker.h"

#include "formats/MultipartSplitter.h"

LineReceiver& MultipartBoundaryMaker::operator()(ConstData boundary, MultipartBoundaryReceiver& receiver)
{
    m_receiver = &receiver;
    MakeMultipartPattern(m_pattern, boundary);
    return *this;
}

void MultipartBoundaryMaker::Start(uint64_t position)
{
    m_matched = 0;
    m_heldLineBreak = Range<uint64_t>{position, position};
    m_lineBreakHeld = false;
    m_decided = false;
    m_closeSeen = false;
    m_receiver->Start(position);
}

void MultipartBoundaryMaker::FlushHeldData()
{
    if (m_lineBreakHeld) {
        m_receiver->ReceiveLineBreak(m_heldLineBreak);
        m_lineBreakHeld = false;
    }
    if (m_matched)
        m_receiver->Receive(ConstData(m_pattern.Filled().begin(), m_pattern.Filled().begin() + m_matched));
    m_matched = 0;
}

void MultipartBoundaryMaker::Receive(ConstData text)
{
    if (text.IsEmpty())
        return;
    if (m_closeSeen) {
        FlushHeldData();
        m_receiver->Receive(text);
        return;
    }
    if (m_decided) {
        if (!FoundBoundaryLine())
            m_receiver->Receive(text);
        return;
    }
    const unsigned n = MatchMultipartPattern(m_pattern, m_matched, text);
    m_matched += n;
    if (n == text.Length())
        return;
    m_decided = true;
    if (!FoundBoundaryLine()) {
        FlushHeldData();
        m_receiver->Receive(ConstData(text.begin() + n, text.end()));
    }
}

// Ends the current line; true when it was a delimiter.
bool MultipartBoundaryMaker::FinishLine(uint64_t position)
{
    bool delimiter = false;
    if (!m_closeSeen && FoundBoundaryLine()) {
        const Range<uint64_t> range{m_heldLineBreak.begin, position};
        if (FoundEndMarker()) {
            m_closeSeen = true;
            m_receiver->ReceiveFinalBoundary(range);
        } else {
            m_receiver->ReceiveBoundary(range);
        }
        m_matched = 0;
        m_lineBreakHeld = false;
        delimiter = true;
    } else {
        FlushHeldData();
    }
    m_decided = false;
    return delimiter;
}

void MultipartBoundaryMaker::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    if (FinishLine(lineBreak.end)) {
        m_heldLineBreak = Range<uint64_t>{lineBreak.end, lineBreak.end};
        m_lineBreakHeld = false;
    } else {
        m_heldLineBreak = lineBreak;
        m_lineBreakHeld = true;
    }
}

void MultipartBoundaryMaker::ReceiveEnd(uint64_t position)
{
    FinishLine(position);
    if (m_lineBreakHeld) {
        m_receiver->ReceiveLineBreak(m_heldLineBreak);
        m_lineBreakHeld = false;
    }
    m_receiver->ReceiveEnd(position);
}
