#pragma once

// Lexeme: one kind of token of a push lexer. The lexer calls Start when a token of this kind begins, Lex
// with each piece of input (the range runs from where the token began to the input's first unread byte),
// and End when the stream ends inside the token. A lexeme consumes what belongs to its token and stops at
// the first byte that does not; having stopped, it has reported its token to its acceptor.

#include <cstdint>

#include "core/Buffer.h"
#include "core/Range.h"

class Lexeme {
public:
    virtual ~Lexeme() = default;
    virtual void Start(uint32_t position);
    virtual void Lex(Range<uint32_t> range, ConstBuffer& in) = 0;
    virtual void End(Range<uint32_t> range) = 0;
};

class EndLexemeAcceptor {
public:
    virtual ~EndLexemeAcceptor() = default;
    // The lexer starts a new stream.
    virtual void Reset();
    virtual void AcceptEnd(uint32_t position) = 0;
};
