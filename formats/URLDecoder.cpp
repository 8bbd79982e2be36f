#include "formats/URLDecoder.h"

#include "core/Ascii.h"

namespace {

bool IsHex(unsigned char b) { return Ascii::HexDigits().Contains(b); }

}  // namespace

void URLDecoder::operator()(ConstBuffer& in, Buffer& out)
{
    for (;;) {
        switch (m_state) {
        case copying:
            while (!in.AtEnd() && !out.Full()) {
                const unsigned char b = in.Get();
                if (b == '%') {
                    m_state = afterPercent;
                    break;
                }
                out.Put(b);
            }
            if (m_state == copying)
                return;
            break;
        case afterPercent:
            if (in.AtEnd() || out.Full())
                return;
            if (!IsHex(*in.position)) {
                out.Put('%');
                m_state = copying;
            } else {
                m_held = in.Get();
                m_state = afterDigit;
            }
            break;
        case afterDigit:
            if (in.AtEnd() || out.Full())
                return;
            if (IsHex(*in.position)) {
                const unsigned char low = in.Get();
                out.Put(static_cast<unsigned char>(Ascii::HexDigitValue(m_held) * 16 + Ascii::HexDigitValue(low)));
                m_state = copying;
            } else {
                out.Put('%');
                m_state = holdingByte;  // the digit as it was read follows
            }
            break;
        case holdingByte:
            if (out.Full())
                return;
            out.Put(m_held);
            m_state = copying;
            break;
        }
    }
}

void URLDecoder::Flush(Buffer& out)
{
    if (m_state == afterPercent || m_state == afterDigit) {
        if (out.Full())
            return;
        out.Put('%');
        m_state = m_state == afterDigit ? holdingByte : copying;
    }
    if (m_state == holdingByte && !out.Full()) {
        out.Put(m_held);
        m_state = copying;
    }
}
