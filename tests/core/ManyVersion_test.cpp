#include "core/ManyVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LittleEndian.h"
#include "core/StringReceiver.h"

namespace {

ManyVersion V(std::initializer_list<uint32_t> parts) {
    ManyVersion v;
    unsigned i = 0;
    for (uint32_t p : parts) v.parts[i++] = p;
    return v;
}

std::vector<uint32_t> Parts(ConstManyVersionRef v) {
    const ConstManyVersionRef w = WithoutTrailingZeroes(v);
    return std::vector<uint32_t>(w.begin(), w.end());
}

std::string Text(ConstManyVersionRef v) {
    const auto t = ManyVersionToText(v);
    return std::string(t.CString(), t.Length());
}

ManyVersion Parse(const std::string& text) { return TextToManyVersion(ConstData(text.data(), text.size())); }

// CRC-32/BZIP2, as the crypto layer's checksum receiver computes it.
uint32_t Bzip2CRC(ConstData bytes) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    uint32_t state = 0xFFFFFFFFu;
    for (unsigned char b : bytes) state = (state << 8) ^ table[(state >> 24) ^ b];
    return ~state;
}

// Collects what is written into its own string.
class Collector {
public:
    Collector() : m_receiver(m_text) {}
    void Start() { m_receiver.Start(); }
    void ReceiveEnd() { m_receiver.ReceiveEnd(); }
    operator ByteSink&() { return m_receiver; }  // NOLINT
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    StringReceiver m_receiver;
};

}  // namespace

TEST(ManyVersion, ComparisonsIgnoreTrailingZeros) {
    EXPECT_TRUE(V({1, 2}) == V({1, 2, 0, 0}));
    const uint32_t shortParts[] = {1, 2};
    EXPECT_TRUE(ConstManyVersionRef(shortParts, shortParts + 2) == V({1, 2}));
    EXPECT_TRUE(ConstManyVersionRef() == V({}));
    EXPECT_EQ(ManyVersionZero().begin(), nullptr);
    EXPECT_EQ(ManyVersionZero().Count(), 0u);
    EXPECT_EQ(ManyVersionZero().Part(0), 0u);
    EXPECT_TRUE(ManyVersionZero() == V({0, 0}));
    EXPECT_TRUE(ManyVersionZero() < V({0, 1}));
    EXPECT_TRUE(V({1, 2, 3}) <= V({1, 3}));
    EXPECT_FALSE(V({1, 3}) <= V({1, 2, 3}));
    EXPECT_TRUE(V({1, 2, 3}) < V({1, 3}));
    EXPECT_TRUE(V({1, 2}) <= V({1, 2}));
    EXPECT_FALSE(V({1, 2}) < V({1, 2}));
    EXPECT_TRUE(V({1, 2}) < V({1, 2, 1}));

    EXPECT_FALSE(Dominates(V({2, 0, 1}), V({1, 5})));
    EXPECT_FALSE(Dominates(V({1, 5}), V({2, 0, 1})));
    EXPECT_TRUE(Conflicts(V({2, 0, 1}), V({1, 5})));
    EXPECT_TRUE(Conflicts(V({1, 5}), V({2, 0, 1})));
    EXPECT_TRUE(Dominates(V({1, 2}), V({1, 2})));
    EXPECT_FALSE(StrictlyDominates(V({1, 2}), V({1, 2})));
    EXPECT_TRUE(StrictlyDominates(V({1, 2, 1}), V({1, 2})));
    EXPECT_FALSE(Conflicts(V({1, 2, 1}), V({1, 2})));
    EXPECT_FALSE(Conflicts(V({3, 4}), V({1, 2})));
    EXPECT_TRUE(Conflicts(V({1, 0, 5}), ConstManyVersionRef(shortParts, shortParts + 2)));

    EXPECT_TRUE(SameVersions(3, ConstManyVersionRef(), 3, ConstManyVersionRef()));
    EXPECT_FALSE(SameVersions(3, ConstManyVersionRef(), 4, ConstManyVersionRef()));
    EXPECT_TRUE(SameVersions(3, V({1}), 4, V({1, 0})));
}

TEST(ManyVersion, SupInfAndText) {
    EXPECT_EQ(Parts(Sup(V({1, 5}), V({2, 0, 7}))), (std::vector<uint32_t>{2, 5, 7}));
    EXPECT_EQ(Parts(Inf(V({1, 5}), V({2, 0, 7}))), (std::vector<uint32_t>{1}));
    EXPECT_EQ(Text(V({1, 0, 2, 0})), "1,0,2");
    EXPECT_EQ(Text(V({})), "");
    EXPECT_EQ(Text(V({4294967295u})), "4294967295");
    ManyVersion longest;
    for (uint32_t& p : longest.parts) p = 4294967295u;
    EXPECT_EQ(Text(longest).size(), 1407u);
    EXPECT_EQ(Parse(Text(longest)), longest);
}

TEST(ManyVersion, ParsingNeverFails) {
    const struct {
        std::string text;
        std::vector<uint32_t> parts;
    } cases[] = {
        {"1,2", {1, 2}},
        {"1 2", {1, 2}},
        {"1,,2", {1, 2}},
        {" 1,\t2\r\n", {1, 2}},
        {"1,2.3", {1, 2}},
        {"1.2.3", {1}},
        {"", {}},
        {"abc,1", {}},
        {"4294967296,3", {0, 3}},                // low 32 bits
        {"4294967297,5", {1, 5}},                // low 32 bits
        {"99999999999999999999999", {4294967295u}},  // beyond 64 bits
        {"007,0,3", {7, 0, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parts(Parse(c.text)), c.parts) << c.text;

    std::string many;
    for (int i = 1; i <= 130; ++i) many += std::to_string(i) + ",";
    const ManyVersion v = Parse(many);  // the 129th and later numerals are ignored
    EXPECT_EQ(v.parts[127], 128u);
    EXPECT_EQ(Parts(v).size(), 128u);

    // Cut into single bytes the text gives the same version.
    ManyVersion pieces;
    ManyVersionMaker maker;
    DataReceiver& lexer = maker(pieces);
    lexer.Start();
    for (char c : std::string("12, 345,6x7")) lexer.Receive(ConstData(&c, 1));
    lexer.ReceiveEnd();
    EXPECT_EQ(Parts(pieces), (std::vector<uint32_t>{12, 345, 6}));
}

TEST(ManyVersion, RecordForm) {
    Collector out;
    out.Start();
    DataSerialize(out, V({7, 0, 0}));
    out.ReceiveEnd();
    EXPECT_EQ(out.Text(), std::string("\x01\x07\x00\x00\x00", 5));

    Collector full;
    full.Start();
    DataSerialize(full, V({1, 0x01020304}));
    DataSerialize(full, V({}));
    full.ReceiveEnd();
    EXPECT_EQ(full.Text(), std::string("\x02\x01\x00\x00\x00\x04\x03\x02\x01\x00", 10));

    ConstDataReader reader(ConstData(full.Text().data(), full.Text().size()));
    ManyVersion back = V({9, 9, 9});
    DataSerialize(reader, back);
    EXPECT_EQ(Parts(back), (std::vector<uint32_t>{1, 0x01020304}));
    DataSerialize(reader, back);
    EXPECT_EQ(Parts(back), std::vector<uint32_t>{});

    const unsigned char overlong[] = {129, 1, 0, 0, 0};
    ConstDataReader bad(ConstData(overlong, sizeof overlong));
    EXPECT_THROW(DataSerialize(bad, back), RequiredValueWouldOverflow);
    const unsigned char shortRecord[] = {2, 1, 0, 0, 0, 2};
    ConstDataReader cut(ConstData(shortRecord, sizeof shortRecord));
    EXPECT_THROW(DataSerialize(cut, back), NoMoreData);

    unsigned char area[6];
    Data rest = Data(area, 6) << LittleEndian<4>(uint32_t(0x0A0B0C0D));
    EXPECT_EQ(rest.Length(), 2u);
    EXPECT_EQ(area[0], 0x0D);
    EXPECT_EQ(area[3], 0x0A);
    EXPECT_THROW(rest << LittleEndian<4>(uint32_t(1)), DataTooSmall);
}

TEST(ManyVersion, CRC) {
    SetManyVersionCRC32(nullptr);
    EXPECT_EQ(CRC(V({})), 0u);
    EXPECT_THROW(CRC(V({1})), ManyVersionChecksumUnavailable);
    SetManyVersionCRC32(&Bzip2CRC);
    EXPECT_EQ(CRC(V({1})), 0xE496B833u);
    EXPECT_EQ(CRC(V({1, 2})), 0x7140B0B5u);
    EXPECT_EQ(CRC(V({1, 2, 0, 0})), 0x7140B0B5u);
    EXPECT_EQ(CRC(V({})), 0u);
    SetManyVersionCRC32(nullptr);
}
