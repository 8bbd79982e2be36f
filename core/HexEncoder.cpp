#include "core/HexEncoder.h"

#include "core/StartReceiveAndEnd.h"

unsigned char HexEncoder::Digit1(unsigned char byte) { return "0123456789abcdef"[byte >> 4]; }

unsigned char HexEncoder::Digit0(unsigned char byte) { return "0123456789abcdef"[byte & 0x0F]; }

void HexEncoder::operator()(ConstBuffer& in, Buffer& out) {
    if (m_pending) {
        if (out.Full()) return;
        out.Put(m_pending);
        m_pending = 0;
    }
    while (!in.AtEnd() && out.FreeSpace() >= 2) {
        const unsigned char byte = in.Get();
        *out.position++ = Digit1(byte);
        *out.position++ = Digit0(byte);
    }
    if (!in.AtEnd() && out.FreeSpace() == 1) {
        const unsigned char byte = in.Get();
        *out.position++ = Digit1(byte);
        m_pending = Digit0(byte);
    }
}

void HexEncoder::Flush(Buffer& out) {
    if (m_pending) {
        out.Put(m_pending);
        m_pending = 0;
    }
}

std::string HexEncode(ConstData data) {
    HexEncoder encoder;
    return ApplyFilter(data, encoder());
}
