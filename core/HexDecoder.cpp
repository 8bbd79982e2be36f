#include "core/HexDecoder.h"

#include "core/Ascii.h"
#include "core/StartReceiveAndEnd.h"

unsigned char HexDecoder::Decode(unsigned char hi, unsigned char lo) {
    return static_cast<unsigned char>(Ascii::HexDigitValue(hi) * 16 + Ascii::HexDigitValue(lo));
}

unsigned char HexDecoder::GetFiltered(ConstBuffer& in, const ByteSet& set) {
    if (in.AtEnd()) return 0;
    const unsigned char byte = in.Get();
    if (!set.Contains(byte)) throw InvalidHexDigit();
    return byte;
}

void HexDecoder::operator()(ConstBuffer& in, Buffer& out) {
    const ByteSet& digits = Ascii::HexDigits();
    if (!m_pending) {
        m_pending = GetFiltered(in, digits);
        if (!m_pending) return;
    }
    while (!out.Full()) {
        const unsigned char lo = GetFiltered(in, digits);
        if (!lo) return;
        out.Put(Decode(m_pending, lo));
        m_pending = GetFiltered(in, digits);
        if (!m_pending) return;
    }
}

void HexDecoder::Flush(Buffer&) {
    if (m_pending) throw InvalidHexDigit();
}

std::string HexDecode(ConstData text) {
    HexDecoder decoder;
    return ApplyFilter(text, decoder());
}
