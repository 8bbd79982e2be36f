#include "core/NumeralLexeme.h"

void NumeralLexeme::Start(uint32_t) {
    m_value = 0;
    m_overflow = false;
}

void NumeralLexeme::Lex(Range<uint32_t> range, ConstBuffer& in) {
    unsigned n = 0;
    const unsigned left = in.Left();
    for (; n < left; ++n) {
        const unsigned char byte = in.position[n];
        if (byte < '0' || byte > '9') break;
        const uint64_t digit = byte - '0';
        if (m_value > (UINT64_MAX - digit) / 10)
            m_overflow = true;
        else
            m_value = m_value * 10 + digit;
    }
    if (n < left) Deliver(Range<uint32_t>{range.begin, range.end + n});
    in.Skip(n);
}

void NumeralLexeme::End(Range<uint32_t> range) { Deliver(range); }

void NumeralLexeme::Deliver(Range<uint32_t> range) {
    if (m_overflow)
        m_acceptor.AcceptNumeralOverflow(range);
    else
        m_acceptor.AcceptNumeral(range, m_value);
}

void TextLexemeAcceptor::AcceptEndOfText(Range<uint32_t>) {}

void TextLexeme::Lex(Range<uint32_t> range, ConstBuffer& in) {
    unsigned n = 0;
    const unsigned left = in.Left();
    while (n < left && m_textBytes.Contains(in.position[n])) ++n;
    m_acceptor.AcceptText(range, ConstData(in.position, n));
    if (n < left) m_acceptor.AcceptEndOfText(Range<uint32_t>{range.begin, range.end + n});
    in.Skip(n);
}

void TextLexeme::End(Range<uint32_t> range) { m_acceptor.AcceptEndOfText(range); }
