#include "platform/Base64Encoder.h"

#include "core/StartReceiveAndEnd.h"

const char Base64Encoder::alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Base64Encoder::operator()(ConstBuffer& in, Buffer& out)
{
    for (;;) {
        if (m_pending >= 6) {
            if (out.Full())
                return;
            m_pending = static_cast<uint8_t>(m_pending - 6);
            out.Put(static_cast<unsigned char>(alphabet[(m_bits >> m_pending) & 0x3F]));
        } else {
            if (in.AtEnd() || out.Full())
                return;
            m_bits = (m_bits << 8) | in.Get();
            m_pending = static_cast<uint8_t>(m_pending + 8);
        }
    }
}

void Base64Encoder::Flush(Buffer& out)
{
    // At most 12 bits are pending: two full characters, or one and a partial one with its padding.
    const unsigned full = m_pending / 6;
    const unsigned rest = m_pending % 6;
    const unsigned needed = full + (rest ? 1 + (rest == 2 ? 2 : 1) : 0);
    if (m_pending == 0 || out.FreeSpace() < needed)
        return;
    for (unsigned i = 0; i < full; ++i) {
        m_pending = static_cast<uint8_t>(m_pending - 6);
        out.Put(static_cast<unsigned char>(alphabet[(m_bits >> m_pending) & 0x3F]));
    }
    if (rest) {
        out.Put(static_cast<unsigned char>(alphabet[(m_bits << (6 - rest)) & 0x3F]));
        out.Put('=');
        if (rest == 2)
            out.Put('=');
    }
    m_pending = 0;
    m_bits = 0;
}

std::string Base64Encode(ConstData data)
{
    Base64Encoder encoder;
    return ApplyFilter(data, encoder);
}
