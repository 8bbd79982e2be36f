#include "core/Lexer.h"

#include <stdexcept>

void Lexeme::Start(uint32_t) {}

void EndLexemeAcceptor::Reset() {}

void Lexer::Start() {
    m_current = nullptr;
    m_lexemeStart = 0;
    m_position = 0;
    m_endAcceptor.Reset();
}

void Lexer::Receive(ConstData data) {
    if (data.IsEmpty()) return;
    ConstBuffer in(data);
    if (!m_current) {
        m_current = &ChooseLexeme(*in.position);
        m_lexemeStart = m_position;
        m_current->Start(m_lexemeStart);
    }
    m_current->Lex(Range<uint32_t>{m_lexemeStart, m_position}, in);
    while (!in.AtEnd()) {
        // The current lexeme stopped consuming: its token has ended and the next begins here.
        const unsigned char* const first = in.position;
        m_current = &ChooseLexeme(*first);
        m_lexemeStart = m_position + static_cast<uint32_t>(first - data.begin());
        m_current->Start(m_lexemeStart);
        m_current->Lex(Range<uint32_t>{m_lexemeStart, m_lexemeStart}, in);
        if (in.position == first) throw std::logic_error("Lexer: the chosen lexeme consumed nothing");
    }
    m_position += data.Length();
}

void Lexer::ReceiveEnd() {
    if (m_current) {
        Lexeme* current = m_current;
        m_current = nullptr;
        current->End(Range<uint32_t>{m_lexemeStart, m_position});
    }
    m_endAcceptor.AcceptEnd(m_position);
}
