#include "formats/HeaderMaker.h"

#include "core/Ascii.h"

void HeaderMaker::Start(uint64_t position)
{
    m_whiteSpace = &Ascii::LinearWhiteSpace();
    m_name.Clear();
    m_value = &DataReceiver::Ignore();
    m_fieldOpen = false;
    m_lastLineBreak = Range<uint64_t>{position, position};
    m_step = &HeaderMaker::StartHeaderLine;
}

void HeaderMaker::Receive(ConstData text)
{
    while (!text.IsEmpty())
        text = (this->*m_step)(text);
}

ConstData HeaderMaker::StartHeaderLine(ConstData text)
{
    if (m_whiteSpace->Contains(text[0])) {
        m_value->Receive(ConstData(" "));
        m_step = &HeaderMaker::EatWhiteSpace;
        return text;
    }
    m_value->ReceiveEnd();
    m_value = &DataReceiver::Ignore();
    m_name.Clear();
    if (m_fieldOpen) {
        m_fieldOpen = false;
        m_receiver->EndField(m_lastLineBreak.begin);
    }
    m_step = &HeaderMaker::HandleFieldName;
    return text;
}

ConstData HeaderMaker::HandleFieldName(ConstData text)
{
    const unsigned char* colon = text.begin();
    while (colon < text.end() && *colon != ':')
        ++colon;
    ConstBuffer name(text.begin(), colon);
    Ascii::LowerCase(name, m_name);
    if (colon == text.end())
        return ConstData();
    if (!m_name.Full()) {
        m_value = &m_receiver->StartField(m_lastLineBreak.end, m_name.Filled());
        m_fieldOpen = true;
        m_value->Start();
    }
    m_step = &HeaderMaker::EatWhiteSpace;
    return ConstData(colon + 1, text.end());
}

ConstData HeaderMaker::EatWhiteSpace(ConstData text)
{
    const unsigned char* p = text.begin();
    while (p < text.end() && m_whiteSpace->Contains(*p))
        ++p;
    if (p < text.end())
        m_step = &HeaderMaker::PassText;
    return ConstData(p, text.end());
}

ConstData HeaderMaker::PassText(ConstData text)
{
    m_value->Receive(text);
    return ConstData();
}

void HeaderMaker::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    m_lastLineBreak = lineBreak;
    m_step = &HeaderMaker::StartHeaderLine;
}

void HeaderMaker::ReceiveEnd(uint64_t position)
{
    m_value->ReceiveEnd();
    m_value = &DataReceiver::Ignore();
    if (m_fieldOpen) {
        m_fieldOpen = false;
        m_receiver->EndField(m_lastLineBreak.end == position ? m_lastLineBreak.begin : position);
    }
}
