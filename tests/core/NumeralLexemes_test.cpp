#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/Ascii.h"
#include "core/CharacterLexeme.h"
#include "core/FloatingPointNumeralLexeme.h"
#include "core/Lexer.h"
#include "core/NumeralLexeme.h"
#include "core/StartReceiveAndEnd.h"

namespace {
unsigned long allocations = 0;
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above allocates with malloc, so free is the matching release; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::string R(Range<uint32_t> r) { return std::to_string(r.begin) + ".." + std::to_string(r.end); }

// Digits are numerals, letters are text, anything else a character.
class Recorder : public Lexer,
                 public EndLexemeAcceptor,
                 public NumeralLexemeAcceptor,
                 public TextLexemeAcceptor,
                 public CharacterLexemeAcceptor {
public:
    Recorder()
        : Lexer(static_cast<EndLexemeAcceptor&>(*this)), m_numerals(*this), m_text(Ascii::Alphabetic(), *this),
          m_characters(*this) {}
    std::vector<std::string> tokens;

    Lexeme& ChooseLexeme(unsigned char first) override {
        if (Ascii::Numeric().Contains(first)) return m_numerals;
        if (Ascii::Alphabetic().Contains(first)) return m_text;
        return m_characters;
    }
    void AcceptEnd(uint32_t p) override { tokens.push_back("end " + std::to_string(p)); }
    void AcceptNumeral(Range<uint32_t> r, uint64_t v) override { tokens.push_back("num " + std::to_string(v) + " " + R(r)); }
    void AcceptNumeralOverflow(Range<uint32_t> r) override { tokens.push_back("overflow " + R(r)); }
    void AcceptText(Range<uint32_t> r, ConstData piece) override { tokens.push_back("text " + MakeString(piece) + " " + R(r)); }
    void AcceptEndOfText(Range<uint32_t> r) override { tokens.push_back("endtext " + R(r)); }
    void AcceptCharacter(Range<uint32_t> r, unsigned char c) override {
        tokens.push_back("char " + std::string(1, static_cast<char>(c)) + " " + R(r));
    }

private:
    NumeralLexeme m_numerals;
    TextLexeme m_text;
    CharacterLexeme m_characters;
};

using Tokens = std::vector<std::string>;

Tokens Feed(const std::vector<std::string>& pieces) {
    Recorder r;
    r.Start();
    for (const std::string& p : pieces) r.Receive(ConstData(p.data(), p.size()));
    r.ReceiveEnd();
    return r.tokens;
}

}  // namespace

TEST(NumeralLexeme, DigitsUpToTheFirstNonDigit) {
    EXPECT_EQ(Feed({"123."}), (Tokens{"num 123 0..3", "char . 3..4", "end 4"}));
    EXPECT_EQ(Feed({"12", "34"}), (Tokens{"num 1234 0..4", "end 4"}));
    EXPECT_EQ(Feed({"1", "2", ",", "3"}), (Tokens{"num 12 0..2", "char , 2..3", "num 3 3..4", "end 4"}));
}

TEST(NumeralLexeme, OverflowCoversAllDigits) {
    EXPECT_EQ(Feed({"18446744073709551615"}), (Tokens{"num 18446744073709551615 0..20", "end 20"}));
    EXPECT_EQ(Feed({"18446744073709551616"}), (Tokens{"overflow 0..20", "end 20"}));
    EXPECT_EQ(Feed({"1844674407370955161", "6", "99;"}), (Tokens{"overflow 0..22", "char ; 22..23", "end 23"}));
    // The next numeral starts afresh.
    EXPECT_EQ(Feed({"99999999999999999999 7"}), (Tokens{"overflow 0..20", "char   20..21", "num 7 21..22", "end 22"}));
}

TEST(TextLexeme, PiecesAsTheyArrive) {
    EXPECT_EQ(Feed({"ab", "cde1"}),
              (Tokens{"text ab 0..0", "text cde 0..2", "endtext 0..5", "num 1 5..6", "end 6"}));
    EXPECT_EQ(Feed({"xy"}), (Tokens{"text xy 0..0", "endtext 0..2", "end 2"}));
    // A piece that holds no member after the text's start still reports an empty piece, then the end.
    EXPECT_EQ(Feed({"ab", ","}), (Tokens{"text ab 0..0", "text  0..2", "endtext 0..2", "char , 2..3", "end 3"}));
}

namespace {

class FloatRecorder : public Lexer, public EndLexemeAcceptor, public FloatingPointNumeralLexemeAcceptor, public CharacterLexemeAcceptor {
public:
    FloatRecorder() : Lexer(static_cast<EndLexemeAcceptor&>(*this)), m_numerals(*this), m_characters(*this) {}
    std::vector<double> values;
    std::string rest;
    Lexeme& ChooseLexeme(unsigned char first) override {
        if (Ascii::Numeric().Contains(first) || first == '.') return m_numerals;
        return m_characters;
    }
    void AcceptEnd(uint32_t) override {}
    void AcceptNumeral(double v) override { values.push_back(v); }
    void AcceptCharacter(Range<uint32_t>, unsigned char c) override { rest += static_cast<char>(c); }

private:
    FloatingPointNumeralLexeme m_numerals;
    CharacterLexeme m_characters;
};

}  // namespace

TEST(FloatingPointNumeralLexeme, FormsAndEnds) {
    struct Case {
        std::string text;
        std::vector<double> values;
        std::string rest;
    };
    const Case cases[] = {
        {"3.25)", {3.25}, ")"},
        {"7", {7}, ""},
        {"1.2.3", {1.2, 0.3}, ""},  // a second point ends the numeral; ".3" is the next one
        {"12.", {12}, ""},
        {".5", {0.5}, ""},
        {"10 2.5x", {10, 2.5}, " x"},
    };
    for (const Case& c : cases) {
        for (bool byteByByte : {false, true}) {
            FloatRecorder r;
            r.Start();
            if (byteByByte)
                for (char ch : c.text) r.Receive(ConstData(&ch, 1));
            else
                r.Receive(ConstData(c.text.data(), c.text.size()));
            r.ReceiveEnd();
            ASSERT_EQ(r.values.size(), c.values.size()) << c.text << (byteByByte ? " byte by byte" : "");
            for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_DOUBLE_EQ(r.values[i], c.values[i]) << c.text;
            EXPECT_EQ(r.rest, c.rest) << c.text;
        }
    }
}

namespace {
// Counts tokens without keeping them.
class CountingLexer : public Lexer, public EndLexemeAcceptor, public NumeralLexemeAcceptor, public TextLexemeAcceptor {
public:
    CountingLexer() : Lexer(static_cast<EndLexemeAcceptor&>(*this)), m_numerals(*this), m_text(m_nonDigits, *this) {}
    unsigned numerals = 0, pieces = 0, texts = 0;
    uint64_t sum = 0;
    Lexeme& ChooseLexeme(unsigned char first) override {
        return Ascii::Numeric().Contains(first) ? static_cast<Lexeme&>(m_numerals) : m_text;
    }
    void AcceptEnd(uint32_t) override {}
    void AcceptNumeral(Range<uint32_t>, uint64_t v) override {
        ++numerals;
        sum += v;
    }
    void AcceptNumeralOverflow(Range<uint32_t>) override { ++numerals; }
    void AcceptText(Range<uint32_t>, ConstData) override { ++pieces; }
    void AcceptEndOfText(Range<uint32_t>) override { ++texts; }

private:
    ByteSet m_nonDigits = ~Ascii::Numeric();
    NumeralLexeme m_numerals;
    TextLexeme m_text;
};
}  // namespace

TEST(NumeralAndTextLexemes, AllocateNothing) {
    CountingLexer lexer;
    const unsigned long before = allocations;
    lexer.Start();
    lexer.Receive(ConstData("12 ab 34"));
    lexer.Receive(ConstData("56,99999999999999999999x7"));
    lexer.ReceiveEnd();
    EXPECT_EQ(allocations, before);
    EXPECT_EQ(lexer.numerals, 4u);
    EXPECT_EQ(lexer.sum, 12u + 3456u + 7u);
    EXPECT_EQ(lexer.texts, 3u);
}
