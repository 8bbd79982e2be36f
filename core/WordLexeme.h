#pragma once

// WordLexeme: a run of bytes of a set, collected into storage the owner gives, optionally through a filter
// (the ASCII lower-casing filter makes keyword matching case-insensitive). A word that fills the storage is
// reported as an overflow, so the longest word accepted is one byte shorter than the storage, however the
// text was cut into pieces. ReservedWordLexeme<T> looks each word up in a TokenTable of reserved words.

#include "core/Buffer.h"
#include "core/ByteSet.h"
#include "core/ConstData.h"
#include "core/DataFilter.h"
#include "core/Lexeme.h"
#include "core/TokenTable.h"

class WordLexemeAcceptor {
public:
    virtual ~WordLexemeAcceptor() = default;
    virtual void AcceptWord(Range<uint32_t> range, ConstData word) = 0;
    virtual void AcceptWordOverflow(Range<uint32_t> range) = 0;
};

template <class T>
class ReservedWordAcceptor {
public:
    virtual ~ReservedWordAcceptor() = default;
    virtual void AcceptReservedWord(Range<uint32_t> range, T value) = 0;
    virtual void AcceptOrdinaryWord(Range<uint32_t> range, ConstData word) = 0;
    virtual void AcceptWordOverflow(Range<uint32_t> range) = 0;
};

class WordLexeme : public Lexeme {
public:
    WordLexeme(const ByteSet& wordBytes, Data storage, WordLexemeAcceptor& acceptor)
        : m_wordBytes(wordBytes), m_buffer(storage), m_acceptor(&acceptor) {}
    WordLexeme(const ByteSet& wordBytes, Data storage, DataFilter& filter, WordLexemeAcceptor& acceptor)
        : m_wordBytes(wordBytes), m_buffer(storage), m_acceptor(&acceptor), m_filter(&filter) {}
    WordLexeme(const WordLexeme&) = delete;
    WordLexeme& operator=(const WordLexeme&) = delete;

    void Start(uint32_t position) override;
    void Lex(Range<uint32_t> range, ConstBuffer& in) override;
    void End(Range<uint32_t> range) override;

protected:
    // Reports the buffered word, or an overflow when it filled the storage.
    void SendBuffer(Range<uint32_t> range);

private:
    const ByteSet& m_wordBytes;
    BufferMaster m_buffer;
    WordLexemeAcceptor* m_acceptor;
    DataFilter* m_filter = nullptr;
};

template <class T>
class ReservedWordLexeme : private WordLexemeAcceptor, public WordLexeme {
public:
    ReservedWordLexeme(const ByteSet& wordBytes, Data storage, ReservedWordAcceptor<T>& acceptor,
                       const TokenTable<T>& table)
        : WordLexeme(wordBytes, storage, static_cast<WordLexemeAcceptor&>(*this)), m_acceptor(acceptor),
          m_table(table) {}
    ReservedWordLexeme(const ByteSet& wordBytes, Data storage, DataFilter& filter, ReservedWordAcceptor<T>& acceptor,
                       const TokenTable<T>& table)
        : WordLexeme(wordBytes, storage, filter, static_cast<WordLexemeAcceptor&>(*this)), m_acceptor(acceptor),
          m_table(table) {}

private:
    void AcceptWord(Range<uint32_t> range, ConstData word) override {
        if (const T* value = m_table.LookFor(word))
            m_acceptor.AcceptReservedWord(range, *value);
        else
            m_acceptor.AcceptOrdinaryWord(range, word);
    }
    void AcceptWordOverflow(Range<uint32_t> range) override { m_acceptor.AcceptWordOverflow(range); }

    ReservedWordAcceptor<T>& m_acceptor;
    TokenTable<T> m_table;
};
