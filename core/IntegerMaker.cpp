#include "core/IntegerMaker.h"

#include "core/Ascii.h"
#include "core/CheckedArithmetic.h"

void IntegerMaker::Start() {
    m_value = 0;
    m_digitSeen = false;
    m_invalid = false;
}

void IntegerMaker::Receive(ConstData data) {
    for (unsigned char byte : data) {
        if (m_invalid) return;
        if (byte >= '0' && byte <= '9') {
            m_digitSeen = true;
            const uint32_t digit = byte - '0';
            if (CanMultiply(m_value, uint32_t(10)))
                m_value *= 10;
            else
                m_invalid = true;
            if (CanAdd(m_value, digit))
                m_value += digit;
            else
                m_invalid = true;
        } else if (!Ascii::LinearWhiteSpace().Contains(byte)) {
            m_invalid = true;
        }
    }
}

void IntegerMaker::ReceiveEnd() {
    if (m_target && m_digitSeen && !m_invalid) *m_target = m_value;
}
