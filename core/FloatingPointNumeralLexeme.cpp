#include "core/FloatingPointNumeralLexeme.h"

namespace {
bool IsDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
}  // namespace

void FloatingPointNumeralLexeme::Start(uint32_t) {
    m_value = 0.0;
    m_placeValue = 1.0;
    m_fraction = false;
}

void FloatingPointNumeralLexeme::Lex(Range<uint32_t>, ConstBuffer& in) {
    if (!m_fraction) {
        while (!in.AtEnd() && IsDigit(*in.position)) m_value = m_value * 10.0 + (in.Get() - '0');
        if (!in.AtEnd() && *in.position == '.') {
            in.Skip(1);
            m_fraction = true;
            m_placeValue = 1.0;
        }
    }
    if (m_fraction) {
        while (!in.AtEnd() && IsDigit(*in.position)) {
            m_placeValue /= 10.0;
            m_value = (in.Get() - '0') * m_placeValue + m_value;
        }
    }
    if (!in.AtEnd()) m_acceptor.AcceptNumeral(m_value);
}

void FloatingPointNumeralLexeme::End(Range<uint32_t>) { m_acceptor.AcceptNumeral(m_value); }
