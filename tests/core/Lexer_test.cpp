#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Ascii.h"
#include "core/CharacterLexeme.h"
#include "core/Lexer.h"
#include "core/StartReceiveAndEnd.h"
#include "core/TokenTable.h"
#include "core/WordLexeme.h"

namespace {

std::string R(Range<uint32_t> r) { return std::to_string(r.begin) + ".." + std::to_string(r.end); }

enum class Day { none, fri, mon, sat, sun };

const TokenTableAssociation<Day> dayRows[] = {
    {"day", Day::sun}, {"fri", Day::fri}, {"mon", Day::mon}, {"sat", Day::sat}, {nullptr, Day::none}};

const TokenTable<Day>& Days() {
    static const TokenTable<Day> table(dayRows);
    return table;
}

// Letters are words, spaces are skipped, anything else is a one-byte token.
class TestLexer : public Lexer,
                  public EndLexemeAcceptor,
                  public CharacterLexemeAcceptor,
                  public WordLexemeAcceptor {
public:
    explicit TestLexer(unsigned storageSize, bool lowerCase = false)
        : Lexer(static_cast<EndLexemeAcceptor&>(*this)),
          m_storage(storageSize),
          m_words(Ascii::Alphabetic(), Data(m_storage.data(), m_storage.size()), *this),
          m_lowered(Ascii::Alphabetic(), Data(m_storage.data(), m_storage.size()), Ascii::LowerCase(), *this),
          m_spaces(Ascii::LinearWhiteSpace()),
          m_characters(*this),
          m_lowerCase(lowerCase) {}

    std::vector<std::string> tokens;

    Lexeme& ChooseLexeme(unsigned char first) override {
        if (Ascii::Alphabetic().Contains(first)) return m_lowerCase ? static_cast<Lexeme&>(m_lowered) : m_words;
        if (Ascii::LinearWhiteSpace().Contains(first)) return m_spaces;
        return m_characters;
    }
    void Reset() override { tokens.push_back("reset"); }
    void AcceptEnd(uint32_t position) override { tokens.push_back("end " + std::to_string(position)); }
    void AcceptCharacter(Range<uint32_t> r, unsigned char c) override {
        tokens.push_back("char " + std::string(1, static_cast<char>(c)) + " " + R(r));
    }
    void AcceptWord(Range<uint32_t> r, ConstData word) override { tokens.push_back("word " + MakeString(word) + " " + R(r)); }
    void AcceptWordOverflow(Range<uint32_t> r) override { tokens.push_back("overflow " + R(r)); }

private:
    std::vector<unsigned char> m_storage;
    WordLexeme m_words;
    WordLexeme m_lowered;
    IgnoredTextLexeme m_spaces;
    CharacterLexeme m_characters;
    bool m_lowerCase;
};

std::vector<std::string> Whole(TestLexer& lexer, const std::string& text) {
    lexer.tokens.clear();
    StartReceiveAndEnd(lexer, ConstData(text.data(), text.size()));
    return lexer.tokens;
}

std::vector<std::string> ByteByByte(TestLexer& lexer, const std::string& text) {
    lexer.tokens.clear();
    lexer.Start();
    for (char c : text) lexer.Receive(ConstData(&c, 1));
    lexer.ReceiveEnd();
    return lexer.tokens;
}

using Tokens = std::vector<std::string>;

}  // namespace

TEST(Lexer, LexemesChosenByFirstByte) {
    TestLexer lexer(16);
    const Tokens expected{"reset", "word ab 0..2", "char , 2..3", "word c 4..5", "end 5"};
    EXPECT_EQ(Whole(lexer, "ab, c"), expected);
    EXPECT_EQ(ByteByByte(lexer, "ab, c"), expected);
}

TEST(Lexer, SameTokensHoweverTheTextIsCut) {
    const std::string text = "hello, world;  x(yz)  ";
    TestLexer lexer(16);
    const Tokens whole = Whole(lexer, text);
    EXPECT_EQ(whole, (Tokens{"reset", "word hello 0..5", "char , 5..6", "word world 7..12", "char ; 12..13",
                             "word x 15..16", "char ( 16..17", "word yz 17..19", "char ) 19..20", "end 22"}));
    EXPECT_EQ(ByteByByte(lexer, text), whole);
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        lexer.tokens.clear();
        lexer.Start();
        lexer.Receive(ConstData(text.data(), cut));
        lexer.Receive(ConstData());
        lexer.Receive(ConstData(text.data() + cut, text.size() - cut));
        lexer.ReceiveEnd();
        EXPECT_EQ(lexer.tokens, whole) << "cut at " << cut;
    }
}

TEST(Lexer, WordThatFillsTheStorageOverflowsFedEitherWay) {
    TestLexer lexer(4);
    // Three letters fit a four-byte storage; four fill it and count as an overflow.
    EXPECT_EQ(Whole(lexer, "abc abcd,abcdefgh"),
              (Tokens{"reset", "word abc 0..3", "overflow 4..8", "char , 8..9", "overflow 9..17", "end 17"}));
    EXPECT_EQ(ByteByByte(lexer, "abc abcd,abcdefgh"), Whole(lexer, "abc abcd,abcdefgh"));
}

TEST(Lexer, LowerCasingFilterFoldsWords) {
    TestLexer lexer(8, true);
    EXPECT_EQ(Whole(lexer, "DAY Mon"), (Tokens{"reset", "word day 0..3", "word mon 4..7", "end 7"}));
    EXPECT_EQ(ByteByByte(lexer, "DAY Mon"), Whole(lexer, "DAY Mon"));
}

namespace {

class DayParser : public EndLexemeAcceptor, public ReservedWordAcceptor<Day> {
public:
    std::vector<std::string> tokens;
    void AcceptEnd(uint32_t) override {}
    void AcceptReservedWord(Range<uint32_t> r, Day d) override {
        tokens.push_back("reserved " + std::to_string(static_cast<int>(d)) + " " + R(r));
    }
    void AcceptOrdinaryWord(Range<uint32_t> r, ConstData w) override { tokens.push_back("ordinary " + MakeString(w) + " " + R(r)); }
    void AcceptWordOverflow(Range<uint32_t> r) override { tokens.push_back("overflow " + R(r)); }
};

class DayLexer : public Lexer {
public:
    explicit DayLexer(DayParser& parser)
        : Lexer(parser),
          m_words(Ascii::Alphabetic(), Data(m_storage, sizeof m_storage), Ascii::LowerCase(), parser, Days()),
          m_separators(Ascii::LinearWhiteSpace() | Ascii::Punctuation()),
          m_other(m_separators) {}
    Lexeme& ChooseLexeme(unsigned char first) override {
        return Ascii::Alphabetic().Contains(first) ? static_cast<Lexeme&>(m_words) : m_other;
    }

private:
    unsigned char m_storage[8];
    ReservedWordLexeme<Day> m_words;
    ByteSet m_separators;  // the lexeme keeps a reference
    IgnoredTextLexeme m_other;
};

}  // namespace

TEST(ReservedWordLexeme, LooksWordsUpCaseInsensitively) {
    DayParser parser;
    DayLexer lexer(parser);
    StartReceiveAndEnd(lexer, ConstData("DAY, day, Da, monday, LongerWord"));
    EXPECT_EQ(parser.tokens, (std::vector<std::string>{"reserved 4 0..3", "reserved 4 5..8", "ordinary da 10..12",
                                                       "ordinary monday 14..20", "overflow 22..32"}));
}

TEST(TokenTable, BinarySearchByExactBytes) {
    const TokenTable<Day>& days = Days();
    EXPECT_EQ(days.Size(), 4u);
    for (const auto& row : dayRows) {
        if (!row.text) break;
        const Day* found = days.LookFor(ConstData(row.text, std::strlen(row.text)));
        ASSERT_NE(found, nullptr) << row.text;
        EXPECT_EQ(*found, row.value);
    }
    EXPECT_EQ(days.LookFor(ConstData("da")), nullptr);    // a prefix of a row
    EXPECT_EQ(days.LookFor(ConstData("days")), nullptr);  // a row is a prefix of it
    EXPECT_EQ(days.LookFor(ConstData("DAY")), nullptr);   // bytes, not case-folded
    EXPECT_EQ(days.LookFor(ConstData("")), nullptr);
    const unsigned char withNul[] = {'d', 'a', 'y', 0};
    EXPECT_EQ(days.LookFor(ConstData(withNul, 4)), nullptr);
    EXPECT_EQ(days.LookFor(ConstData(withNul, 2)), nullptr);
    EXPECT_EQ(days[ConstData("da")], Day::none);
    EXPECT_EQ(days[ConstData("sat")], Day::sat);

    const TokenTableAssociation<int> none[] = {{nullptr, -1}};
    const TokenTable<int> empty(none);
    EXPECT_EQ(TokenTable<int>::Count(none), 0u);
    EXPECT_EQ(empty.LookFor(ConstData("x")), nullptr);
    EXPECT_EQ(empty[ConstData("x")], -1);

    // Every row of a larger table is found, and every absent text is not.
    static const TokenTableAssociation<int> rows[] = {
        {"a", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}, {"ba", 5}, {"c", 6}, {"x", 7}, {"xy", 8}, {"\xc3\xa9", 9}, {nullptr, 0}};
    const TokenTable<int> table(rows);
    for (int i = 0; rows[i].text; ++i) EXPECT_EQ(table[ConstData(rows[i].text, std::strlen(rows[i].text))], rows[i].value);
    for (const char* absent : {"", "aa", "abcd", "bb", "d", "xyz", "\xc3"}) EXPECT_EQ(table.LookFor(ConstData(absent, std::strlen(absent))), nullptr);
}

namespace {
// The shape of a text view of the string family.
struct FakeTextView {
    const unsigned char* b;
    const unsigned char* e;
    const unsigned char* begin() const { return b; }
    uint32_t SizeInUnits() const { return e > b ? static_cast<uint32_t>(e - b) : 0; }
};
FakeTextView View(const char* t) {
    const auto* p = reinterpret_cast<const unsigned char*>(t);
    return FakeTextView{p, p + std::strlen(t)};
}
}  // namespace

TEST(TokenTable, TextViewsCompareAsTheStringFamily) {
    const TokenTable<Day>& days = Days();
    ASSERT_NE(days.LookFor(View("mon")), nullptr);
    EXPECT_EQ(*days.LookFor(View("mon")), Day::mon);
    EXPECT_EQ(days.LookFor(View("mo")), nullptr);
    EXPECT_EQ(days.LookFor(View("")), nullptr);
    EXPECT_EQ(days[View("sun")], Day::none);
    EXPECT_EQ(days[View("day")], Day::sun);
}

namespace {
// Chooses a word lexeme for every byte, also for one that is not a word byte.
class BrokenLexer : public Lexer, public EndLexemeAcceptor, public WordLexemeAcceptor {
public:
    BrokenLexer() : Lexer(static_cast<EndLexemeAcceptor&>(*this)), m_words(Ascii::Alphabetic(), Data(m_storage, 8), *this) {}
    Lexeme& ChooseLexeme(unsigned char) override { return m_words; }
    void AcceptEnd(uint32_t) override {}
    void AcceptWord(Range<uint32_t>, ConstData) override {}
    void AcceptWordOverflow(Range<uint32_t>) override {}

private:
    unsigned char m_storage[8];
    WordLexeme m_words;
};
}  // namespace

TEST(Lexer, ALexemeThatConsumesNothingIsAnErrorNotAHang) {
    BrokenLexer lexer;
    lexer.Start();
    EXPECT_THROW(lexer.Receive(ConstData("ab1")), std::logic_error);
}
