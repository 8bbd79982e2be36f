#include "formats/MultipartWriter.h"

MultipartBoundaryReceiver& MultipartBoundaryWriter::operator()(ConstData boundary, LineReceiver& out)
{
    m_out = &out;
    m_delimiter.Clear();
    m_delimiter << ConstData("--");
    m_delimiter << boundary;
    return *this;
}

void MultipartBoundaryWriter::WriteSeparator(Range<uint64_t> range)
{
    m_out->ReceiveLineBreak(range);
    m_out->Receive(m_delimiter.Filled());
    m_out->ReceiveLineBreak(range);
}

void MultipartBoundaryWriter::ReceiveFinalBoundary(Range<uint64_t> range)
{
    m_delimiter << ConstData("--");
    WriteSeparator(range);
}

void MultipartPartValidator::Receive(ConstData text)
{
    if (text.Contains(static_cast<unsigned char>('\r')) || text.Contains(static_cast<unsigned char>('\n')))
        throw LineContainsLineBreak();
    m_out->Receive(text);
}

void MultipartPartValidator::Refuse()
{
    if (m_renew)
        m_renew->ChooseNewBoundary(ConstData(), true);
    throw PartContainsPartBoundary();
}

MultipartWriter::MultipartWriter() : m_output(&m_writer) { m_boundary.ChooseNewBoundary(ConstData(), true); }

MultipartReceiver& MultipartWriter::operator()(LineReceiver& out)
{
    m_writer(m_boundary.Boundary(), out);
    return *this;
}

LineReceiver& MultipartWriter::StartPart(uint64_t position)
{
    m_output->ReceiveBoundary(Range<uint64_t>{position, position});
    return m_partLines(m_boundary.Boundary(), m_validator(*m_output, &m_boundary));
}

void MultipartWriter::ReceiveEnd(uint64_t position)
{
    m_output->ReceiveFinalBoundary(Range<uint64_t>{position, position});
    m_output->ReceiveEnd(position);
}
