#include "formats/MessageMaker.h"

void MessageMaker::Start(uint64_t position)
{
    m_header(*m_receiver);
    m_current = &m_header;
    m_inHeader = true;
    m_lineStart = true;
    m_receiver->Start(position);
    m_header.Start(position);
}

void MessageMaker::Receive(ConstData text)
{
    if (text.IsEmpty())
        return;
    m_current->Receive(text);
    m_lineStart = false;
}

void MessageMaker::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    if (m_lineStart && m_inHeader) {
        m_header.ReceiveEnd(lineBreak.begin);
        m_inHeader = false;
        m_current = &m_receiver->StartBody(lineBreak.end);
        m_current->Start(lineBreak.end);
    } else {
        m_current->ReceiveLineBreak(lineBreak);
    }
    m_lineStart = true;
}

void MessageMaker::ReceiveEnd(uint64_t position)
{
    m_current->ReceiveEnd(position);
    if (m_inHeader) {
        m_inHeader = false;
        LineReceiver& body = m_receiver->StartBody(position);
        body.Start(position);
        body.ReceiveEnd(position);
    }
    m_receiver->ReceiveEnd(position);
}
