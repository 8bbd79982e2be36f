#include "formats/MessageWriter.h"

void HeaderLineWriter::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    m_out->ReceiveLineBreak(lineBreak);
    m_out->Receive(ConstData("\t"));
}

DataReceiver& MessageWriter::StartField(uint64_t, ConstData name)
{
    m_out->Receive(name);
    m_out->Receive(ConstData(": "));
    m_headerLines.Bind(*m_out);
    return m_valueLines(m_headerLines);
}

LineReceiver& MessageWriter::StartBody(uint64_t position)
{
    m_out->ReceiveLineBreak(Range<uint64_t>{position, position});
    m_body.Bind(*m_out);
    return m_body;
}
