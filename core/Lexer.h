#pragma once

// Lexer: a DataReceiver that cuts the incoming bytes into lexemes, choosing for each the Lexeme object that
// its first byte calls for (ChooseLexeme). Tokens go from the lexemes to the acceptor interfaces a parser
// implements; the end of the stream goes to the end acceptor. Positions are 32-bit byte offsets from the
// start of the text. The result does not depend on how the text is cut into pieces.

#include <cstdint>

#include "core/DataReceiver.h"
#include "core/Lexeme.h"

class Lexer : public virtual DataReceiver {
public:
    explicit Lexer(EndLexemeAcceptor& endAcceptor) : m_endAcceptor(endAcceptor) {}

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    // Ends the current lexeme, then reports the end position.
    void ReceiveEnd() override;

    // The lexeme for a token that begins with the byte; it must consume at least that byte.
    virtual Lexeme& ChooseLexeme(unsigned char first) = 0;

    uint32_t Position() const { return m_position; }

private:
    Lexeme* m_current = nullptr;
    uint32_t m_lexemeStart = 0;
    uint32_t m_position = 0;
    EndLexemeAcceptor& m_endAcceptor;
};
