#include "formats/QDecodingDataMaker.h"

#include "core/Ascii.h"

namespace {

bool IsHex(unsigned char b) { return Ascii::HexDigits().Contains(b); }

}  // namespace

void QDecodingDataMaker::Start()
{
    m_partialCode.Clear();
    m_out->Start();
}

void QDecodingDataMaker::Put(unsigned char b, BufferMaster& out) const
{
    if (out.Full()) {
        m_out->Receive(out.Filled());
        out.Clear();
    }
    out.Put(b);
}

void QDecodingDataMaker::SendDecoded(unsigned char high, unsigned char low, BufferMaster& out) const
{
    Put(static_cast<unsigned char>(Ascii::HexDigitValue(high) * 16 + Ascii::HexDigitValue(low)), out);
}

void QDecodingDataMaker::FlushCode(BufferMaster& out)
{
    for (unsigned char b : m_partialCode.Filled())
        Put(b, out);
    m_partialCode.Clear();
}

ConstData QDecodingDataMaker::ContinuePartialCode(ConstData data, BufferMaster& out)
{
    const unsigned char* p = data.begin();
    while (m_partialCode.FilledLength() && p < data.end()) {
        if (!IsHex(*p)) {
            FlushCode(out);
            break;
        }
        if (m_partialCode.FilledLength() == 1) {
            m_partialCode.Put(*p++);
        } else {
            SendDecoded(m_partialCode.Filled()[1], *p++, out);
            m_partialCode.Clear();
        }
    }
    return ConstData(p, data.end());
}

void QDecodingDataMaker::Receive(ConstData data)
{
    BufferOfSize<80> out;
    data = ContinuePartialCode(data, out);
    const unsigned char* p = data.begin();
    const unsigned char* end = data.end();
    while (p < end) {
        const unsigned char b = *p;
        if (b == '_') {
            Put(' ', out);
            ++p;
        } else if (b != '=') {
            Put(b, out);
            ++p;
        } else if (end - p >= 3 && IsHex(p[1]) && IsHex(p[2])) {
            SendDecoded(p[1], p[2], out);
            p += 3;
        } else if (end - p == 1 || (end - p == 2 && IsHex(p[1]))) {
            m_partialCode << ConstData(p, end);
            p = end;
        } else {
            Put('=', out);
            ++p;
        }
    }
    if (out.FilledLength())
        m_out->Receive(out.Filled());
}

void QDecodingDataMaker::ReceiveEnd()
{
    BufferOfSize<3> out;
    FlushCode(out);
    if (out.FilledLength())
        m_out->Receive(out.Filled());
    m_out->ReceiveEnd();
}
