#include "core/WordLexeme.h"

void WordLexeme::Start(uint32_t) { m_buffer.Clear(); }

void WordLexeme::Lex(Range<uint32_t> range, ConstBuffer& in) {
    unsigned n = 0;
    const unsigned left = in.Left();
    while (n < left && m_wordBytes.Contains(in.position[n])) ++n;
    const bool endsHere = n < left;
    const Range<uint32_t> word{range.begin, range.end + n};
    const unsigned storage = static_cast<unsigned>(m_buffer.end - m_buffer.start);
    if (endsHere && !m_filter && m_buffer.FilledLength() == 0) {
        // The whole word lies in this piece: report it in place, with the same limit as a buffered one.
        if (n < storage)
            m_acceptor->AcceptWord(word, ConstData(in.position, n));
        else
            m_acceptor->AcceptWordOverflow(word);
        in.Skip(n);
        return;
    }
    ConstBuffer piece(in.position, in.position + n);
    if (m_filter)
        (*m_filter)(piece, static_cast<Buffer&>(m_buffer));
    else
        m_buffer << piece;
    in.Skip(n);
    if (endsHere) SendBuffer(word);
}

void WordLexeme::End(Range<uint32_t> range) { SendBuffer(range); }

void WordLexeme::SendBuffer(Range<uint32_t> range) {
    if (m_buffer.Full())
        m_acceptor->AcceptWordOverflow(range);
    else
        m_acceptor->AcceptWord(range, m_buffer.Filled());
}
