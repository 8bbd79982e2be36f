#pragma once

// NumeralLexeme: a run of decimal digits read as an unsigned 64-bit value; a value that does not fit is
// reported as an overflow with the range of all its digits. TextLexeme: a run of bytes of a set, passed on
// piece by piece as views into the lexer's input. Neither copies or allocates.

#include <cstdint>

#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "core/Lexeme.h"

class NumeralLexemeAcceptor {
public:
    virtual ~NumeralLexemeAcceptor() = default;
    virtual void AcceptNumeral(Range<uint32_t> range, uint64_t value) = 0;
    virtual void AcceptNumeralOverflow(Range<uint32_t> range) = 0;
};

class NumeralLexeme : public Lexeme {
public:
    explicit NumeralLexeme(NumeralLexemeAcceptor& acceptor) : m_acceptor(acceptor) {}

    void Start(uint32_t position) override;
    void Lex(Range<uint32_t> range, ConstBuffer& in) override;
    void End(Range<uint32_t> range) override;

private:
    void Deliver(Range<uint32_t> range);

    NumeralLexemeAcceptor& m_acceptor;
    uint64_t m_value = 0;
    bool m_overflow = false;
};

class TextLexemeAcceptor {
public:
    virtual ~TextLexemeAcceptor() = default;
    // A piece of the text, valid only during the call.
    virtual void AcceptText(Range<uint32_t> range, ConstData piece) = 0;
    virtual void AcceptEndOfText(Range<uint32_t> range);
};

class TextLexeme : public Lexeme {
public:
    // The set must outlive the lexeme.
    TextLexeme(const ByteSet& textBytes, TextLexemeAcceptor& acceptor) : m_textBytes(textBytes), m_acceptor(acceptor) {}

    void Lex(Range<uint32_t> range, ConstBuffer& in) override;
    void End(Range<uint32_t> range) override;

private:
    const ByteSet& m_textBytes;
    TextLexemeAcceptor& m_acceptor;
};
