#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataReader.h"
#include "core/PushBackDataReader.h"
#include "core/SectionReader.h"

namespace {

// Delivers at most `step` bytes per call (0: reports Unfinished but delivers nothing `stalls` times first).
class TricklingReader : public DataReader {
public:
    TricklingReader(std::string bytes, unsigned step, unsigned stalls = 0)
        : m_bytes(std::move(bytes)), m_step(step), m_stalls(stalls) {}
    unsigned calls = 0;
    unsigned resets = 0;

    using DataReader::operator>>;
    void Reset() override {
        m_position = 0;
        ++resets;
    }
    bool Finished() const override { return m_position == m_bytes.size(); }
    DataReader& operator>>(Buffer& out) override {
        ++calls;
        if (m_stalls) {
            --m_stalls;
            return *this;
        }
        ConstBuffer in(ConstData(m_bytes.data() + m_position, std::min<std::size_t>(m_step, m_bytes.size() - m_position)));
        const unsigned char* before = in.position;
        out << in;
        m_position += static_cast<std::size_t>(in.position - before);
        return *this;
    }

private:
    std::string m_bytes;
    std::size_t m_position = 0;
    unsigned m_step;
    unsigned m_stalls;
};

class RecordingReceiver : public DataReceiver {
public:
    std::vector<std::string> calls;
    using DataReceiver::Receive;
    void Start() override { calls.push_back("start"); }
    void Receive(ConstData data) override { calls.push_back("[" + MakeString(data) + "]"); }
    void ReceiveEnd() override { calls.push_back("end"); }
};

std::string ReadAll(DataReader& reader) { return ReadReader(reader); }

}  // namespace

TEST(ConstDataReader, ShortReadThrowsWithoutConsuming) {
    ConstDataReader reader(ConstData("abcde"));
    unsigned char six[6];
    EXPECT_THROW(reader >> Data(six, 6), NoMoreData);
    unsigned char five[5] = {};
    reader >> Data(five, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(five), 5), "abcde");
    EXPECT_TRUE(reader.Finished());
    reader.Reset();
    EXPECT_TRUE(reader.Unfinished());
    EXPECT_EQ(ReadAll(reader), "abcde");
}

TEST(DataReader, FillingARangeCallsUntilFullOrFinished) {
    TricklingReader reader("0123456789AB", 3);
    unsigned char ten[10];
    reader >> Data(ten, 10);
    EXPECT_EQ(reader.calls, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ten), 10), "0123456789");

    TricklingReader shortReader("xyz", 2);
    unsigned char four[4] = {};
    EXPECT_THROW(shortReader >> Data(four, 4), NoMoreData);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 3), "xyz");  // what was read stays
}

TEST(ReadReader, PassesEveryReadIncludingEmptyOnes) {
    RecordingReceiver empty;
    ReadReader(DataReader::Empty(), empty);
    EXPECT_EQ(empty.calls, (std::vector<std::string>{"start", "end"}));

    TricklingReader stalling("ab", 5, 2);
    RecordingReceiver r;
    ReadReader(stalling, r);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"start", "[]", "[]", "[ab]", "end"}));

    std::string big(5000, 'q');
    ConstDataReader bigReader(ConstData(big.data(), big.size()));
    RecordingReceiver pieces;
    ReadReader(bigReader, pieces);
    ASSERT_EQ(pieces.calls.size(), 5u);  // 2048 + 2048 + 904
    EXPECT_EQ(pieces.calls[1].size(), 2048u + 2);
    EXPECT_EQ(pieces.calls[3].size(), 904u + 2);
}

TEST(SectionReader, YieldsAtMostItsLength) {
    std::string hundred(100, 'x');
    ConstDataReader underlying(ConstData(hundred.data(), hundred.size()));
    SectionReader section(underlying, 10);
    EXPECT_EQ(ReadAll(section).size(), 10u);
    EXPECT_TRUE(section.Finished());
    EXPECT_FALSE(underlying.Finished());
    EXPECT_EQ(underlying.Rest().Length(), 90u);

    section.Reset();  // resets the underlying reader too
    EXPECT_EQ(underlying.Rest().Length(), 100u);
    unsigned char sixteen[16];
    EXPECT_THROW(section >> Data(sixteen, 16), NoMoreData);

    ConstDataReader four(ConstData("abcd"));
    SectionReader longer(four, 10);
    EXPECT_EQ(ReadAll(longer), "abcd");
    EXPECT_TRUE(longer.Finished());
    EXPECT_EQ(longer.Remaining(), 6u);

    SectionReader empty(underlying, 0);
    EXPECT_TRUE(empty.Finished());
}

TEST(SectionReader, NeverAsksTheUnderlyingReaderForMore) {
    TricklingReader underlying("0123456789", 100);
    SectionReader section(underlying, 4);
    unsigned char storage[64];
    Buffer out(storage, storage + sizeof storage);
    section >> out;
    EXPECT_EQ(out.position - storage, 4);
    EXPECT_EQ(MakeString(ConstData("0123456789")).substr(4), ReadAll(underlying));
}

TEST(PushBackDataReader, PushedBackBytesComeFirstInOrder) {
    ConstDataReader underlying(ConstData("ABCD"));
    PushBackDataReader reader(underlying);
    unsigned char two[2];
    reader >> Data(two, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "AB");
    reader.PushBack(ConstData("A"));
    reader.PushBack(ConstData("B"));
    EXPECT_TRUE(reader.Unfinished());
    EXPECT_EQ(ReadAll(reader), "ABCD");
    EXPECT_TRUE(reader.Finished());
}

TEST(PushBackDataReader, ReadsAcrossHeldAndUnderlyingBytes) {
    ConstDataReader underlying(ConstData("cdef"));
    PushBackDataReader reader(underlying);
    reader.PushBack(ConstData("ab"));
    // A range larger than the held bytes: held first, the rest exactly from the underlying reader.
    unsigned char three[3];
    reader >> Data(three, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(three), 3), "abc");
    // A buffer smaller than the held bytes: the rest stays held.
    reader.PushBack(ConstData("xyz"));
    unsigned char storage[2];
    Buffer small(storage, storage + 2);
    reader >> small;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 2), "xy");
    EXPECT_EQ(reader.Held(), 1u);
    EXPECT_EQ(ReadAll(reader), "zdef");
}

TEST(PushBackDataReader, CapacityAndReset) {
    ConstDataReader underlying(ConstData("tail"));
    PushBackDataReader reader(underlying);
    const std::string kilobyte(1024, 'k');
    reader.PushBack(ConstData(kilobyte.data(), kilobyte.size()));
    EXPECT_THROW(reader.PushBack(ConstData("!")), PushBackBufferOverflow);
    EXPECT_EQ(reader.Held(), 1024u);

    PushBackDataReader other(underlying);
    other.PushBack(ConstData("12"));
    const std::string tooMuch(1023, 'm');
    EXPECT_THROW(other.PushBack(ConstData(tooMuch.data(), tooMuch.size())), PushBackBufferOverflow);
    EXPECT_EQ(other.Held(), 2u);  // nothing of the rejected bytes is held
    other.Reset();
    EXPECT_EQ(other.Held(), 0u);
    EXPECT_EQ(ReadAll(other), "tail");
}
