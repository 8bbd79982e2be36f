#include "core/Uint64Maker.h"

#include "core/Ascii.h"
#include "core/CheckedArithmetic.h"

void Uint64Maker::Start() {
    m_digitSeen = false;
    m_invalid = false;
    m_value = 0;
}

void Uint64Maker::Receive(ConstData data) {
    for (unsigned char c : data) {
        if (m_invalid) return;
        if (c >= '0' && c <= '9') {
            m_digitSeen = true;
            const uint64_t digit = c - '0';
            if (!CanMultiply(m_value, uint64_t{10}) || !CanAdd(m_value * 10, digit)) {
                m_invalid = true;
                return;
            }
            m_value = m_value * 10 + digit;
        } else if (!Ascii::LinearWhiteSpace().Contains(c)) {
            m_invalid = true;
        }
    }
}

void Uint64Maker::ReceiveEnd() {
    if (m_target && m_digitSeen && !m_invalid) *m_target = m_value;
}
