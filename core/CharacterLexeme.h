#pragma once

// CharacterLexeme: a token of exactly one byte. IgnoredTextLexeme: a run of bytes of a set, reported to no one.

#include "core/ByteSet.h"
#include "core/Lexeme.h"

class CharacterLexemeAcceptor {
public:
    virtual ~CharacterLexemeAcceptor() = default;
    virtual void AcceptCharacter(Range<uint32_t> range, unsigned char character) = 0;
};

class CharacterLexeme : public Lexeme {
public:
    explicit CharacterLexeme(CharacterLexemeAcceptor& acceptor) : m_acceptor(acceptor) {}

    void Start(uint32_t) override {}
    // Takes the first byte when the token has just begun; otherwise nothing.
    void Lex(Range<uint32_t> range, ConstBuffer& in) override {
        if (range.end != range.begin || in.AtEnd()) return;
        const unsigned char byte = in.Get();
        m_acceptor.AcceptCharacter(Range<uint32_t>{range.end, range.end + 1}, byte);
    }
    void End(Range<uint32_t>) override {}

private:
    CharacterLexemeAcceptor& m_acceptor;
};

class IgnoredTextLexeme : public Lexeme {
public:
    explicit IgnoredTextLexeme(const ByteSet& skipped) : m_skipped(skipped) {}

    void Lex(Range<uint32_t>, ConstBuffer& in) override {
        while (!in.AtEnd() && m_skipped.Contains(*in.position)) in.Skip(1);
    }
    void End(Range<uint32_t>) override {}

private:
    const ByteSet& m_skipped;
};
