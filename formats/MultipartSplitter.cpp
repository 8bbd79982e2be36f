#include "formats/MultipartSplitter.h"

void MakeMultipartPattern(BufferMaster& pattern, ConstData boundary)
{
    pattern.Clear();
    pattern << ConstData("--");
    pattern << boundary;
    pattern << ConstData("--");
}

unsigned MatchMultipartPattern(const BufferMaster& pattern, unsigned matched, ConstData text)
{
    const ConstData rest(pattern.Filled().begin() + matched, pattern.Filled().end());
    unsigned n = 0;
    while (n < text.Length() && n < rest.Length() && text[n] == rest[n])
        ++n;
    return n;
}

LineReceiver& MultipartSplitter::operator()(LineReceiver& parts, const UStringRef<UTF8>& boundary)
{
    m_parts = &parts;
    MakeMultipartPattern(m_pattern, ConstData(boundary.begin(), boundary.begin() + boundary.SizeInUnits()));
    return *this;
}

void MultipartSplitter::Start(uint64_t position)
{
    m_matching = true;
    m_noHeldLineBreak = true;
    m_state = 0;
    m_matched = 0;
    m_heldLineBreak = Range<uint64_t>{position, position};
    m_current = &LineReceiver::Ignore();
}

void MultipartSplitter::FailMatch()
{
    m_matching = false;
    if (!m_noHeldLineBreak) {
        m_current->ReceiveLineBreak(m_heldLineBreak);
        m_noHeldLineBreak = true;
    }
    if (m_matched)
        m_current->Receive(ConstData(m_pattern.Filled().begin(), m_pattern.Filled().begin() + m_matched));
}

void MultipartSplitter::Receive(ConstData text)
{
    if (m_state == 2 || text.IsEmpty())
        return;
    if (!m_matching) {
        m_current->Receive(text);
        return;
    }
    const unsigned n = MatchMultipartPattern(m_pattern, m_matched, text);
    m_matched += n;
    if (n == text.Length())
        return;  // still matching: nothing is passed yet
    const ConstData rest(text.begin() + n, text.end());
    if (Unmatched() > 2) {
        FailMatch();
        m_current->Receive(rest);
    } else {
        // A delimiter followed by more bytes on its line: the rest of the line is ignored.
        m_matching = false;
        m_current->ReceiveEnd(m_heldLineBreak.begin);
        m_current = &LineReceiver::Ignore();
    }
}

void MultipartSplitter::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    if (m_state == 2)
        return;
    if (m_matching && Unmatched() > 2)
        FailMatch();
    if (Unmatched() < 3) {
        m_current->ReceiveEnd(m_heldLineBreak.begin);
        if (Unmatched() > 0) {
            m_current = m_parts;
            m_current->Start(lineBreak.end);
            m_state = 1;
        } else {
            m_state = 2;
            m_current = &LineReceiver::Ignore();
        }
        m_heldLineBreak = Range<uint64_t>{lineBreak.end, lineBreak.end};
        m_noHeldLineBreak = true;
    } else {
        m_heldLineBreak = lineBreak;
        m_noHeldLineBreak = false;
    }
    m_matching = m_state != 2;
    m_matched = 0;
}

void MultipartSplitter::ReceiveEnd(uint64_t position)
{
    ReceiveLineBreak(Range<uint64_t>{position, position});
    m_current->ReceiveEnd(position);
    m_current = &LineReceiver::Ignore();
}
