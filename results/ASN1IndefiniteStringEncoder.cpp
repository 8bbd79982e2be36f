#include "results/ASN1IndefiniteStringEncoder.h"

#include <algorithm>
#include <cstring>

namespace {

void Send(DataReceiver& out, unsigned char byte)
{
    out.Receive(ConstData(&byte, 1));
}

} // namespace

void ASN1IndefiniteStringEncoder::Start()
{
    m_count = 0;
    m_out->Start();
    Send(*m_out, 0xA0);
    Send(*m_out, 0x80);
}

void ASN1IndefiniteStringEncoder::Receive(ConstData data)
{
    const unsigned char* next = data.begin();
    unsigned left = data.Length();
    while (left != 0) {
        const unsigned take = std::min(left, chunkSize - m_count);
        std::memcpy(m_storage + m_count, next, take);
        m_count += take;
        next += take;
        left -= take;
        if (m_count == chunkSize)
            Flush();
    }
}

void ASN1IndefiniteStringEncoder::Flush()
{
    if (m_count == 0)
        return;
    Send(*m_out, 0x04);
    if (m_count < 0x80) {
        Send(*m_out, static_cast<unsigned char>(m_count));
    } else {
        unsigned digits = 0;
        for (unsigned rest = m_count; rest != 0; rest >>= 8)
            ++digits;
        Send(*m_out, static_cast<unsigned char>(0x80 | digits));
        for (unsigned i = digits; i-- > 0;)
            Send(*m_out, static_cast<unsigned char>(m_count >> (8 * i)));
    }
    m_out->Receive(ConstData(m_storage, m_count));
    m_count = 0;
}

void ASN1IndefiniteStringEncoder::ReceiveEnd()
{
    Flush();
    static const unsigned char end[2] = {0, 0};
    m_out->Receive(ConstData(end, sizeof end));
    m_out->ReceiveEnd();
}
