#include "formats/SignatureRemover.h"

void SignatureRemover::Start(uint64_t position)
{
    if (!m_open)
        return;
    m_part = Range<uint64_t>{position, position};
    m_out->Start(position);
}

void SignatureRemover::Receive(ConstData text)
{
    if (m_open)
        m_out->Receive(text);
}

void SignatureRemover::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    if (m_open)
        m_out->ReceiveLineBreak(lineBreak);
}

void SignatureRemover::ReceiveEnd(uint64_t position)
{
    if (!m_open)
        return;
    m_out->ReceiveEnd(position);
    m_part.end = position;
    m_open = false;
}
