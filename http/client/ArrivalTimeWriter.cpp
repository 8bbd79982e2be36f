#include "http/client/ArrivalTimeWriter.h"

namespace {

void PutBigEndian32(unsigned char* out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

}  // namespace

void ArrivalTimeWriter::Start()
{
    m_recorded = 0;
    m_output->Start();
    const unsigned char zero = 0;
    m_output->Receive(ConstData(&zero, 1));
}

void ArrivalTimeWriter::ReceiveArrivalTime(uint64_t position, uint64_t count, TimeInterval elapsed)
{
    if (position != m_recorded) return;
    unsigned char record[8];
    PutBigEndian32(record, static_cast<uint32_t>(count));
    PutBigEndian32(record + 4, static_cast<uint32_t>(static_cast<uint64_t>(elapsed.Microseconds())));
    m_output->Receive(ConstData(record, 8));
    m_recorded += count;
}

void ArrivalTimeWriter::ReceiveEnd() { m_output->ReceiveEnd(); }
