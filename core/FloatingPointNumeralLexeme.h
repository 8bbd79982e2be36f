#pragma once

// FloatingPointNumeralLexeme: a decimal numeral with an optional fraction (12, 12.5, 12. or .5), with no
// sign and no exponent; a second point ends it. The value is accumulated in double as the digits arrive.

#include "core/Lexeme.h"

class FloatingPointNumeralLexemeAcceptor {
public:
    virtual ~FloatingPointNumeralLexemeAcceptor() = default;
    virtual void AcceptNumeral(double value) = 0;
};

class FloatingPointNumeralLexeme : public Lexeme {
public:
    explicit FloatingPointNumeralLexeme(FloatingPointNumeralLexemeAcceptor& acceptor) : m_acceptor(acceptor) {}

    void Start(uint32_t position) override;
    void Lex(Range<uint32_t> range, ConstBuffer& in) override;
    void End(Range<uint32_t> range) override;

private:
    FloatingPointNumeralLexemeAcceptor& m_acceptor;
    double m_value = 0.0;
    double m_placeValue = 1.0;  // of the last fraction digit
    bool m_fraction = false;    // the point has been read
};
