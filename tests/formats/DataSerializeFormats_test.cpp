#include "formats/DataSerialize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/NoMoreData.h"
#include "text/IANANamedTextEncoding.h"

namespace {

std::string H(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

template <class T>
T Decode(const std::string& bytes)
{
    return DataSerialize<T>(ConstData(bytes.data(), bytes.size()));
}

// A reader that is not a memory reader: hands out at most 3 bytes per read and counts what it gave.
class TrickleReader : public DataReader {
public:
    explicit TrickleReader(std::string b) : bytes(std::move(b)) {}
    using DataReader::operator>>;
    void Reset() override { at = 0; }
    bool Finished() const override { return at == bytes.size(); }
    DataReader& operator>>(Buffer& out) override
    {
        const size_t n = std::min<size_t>({3, out.FreeSpace(), bytes.size() - at});
        std::memcpy(out.position, bytes.data() + at, n);
        out.Advance(static_cast<unsigned>(n));
        at += n;
        return *this;
    }
    std::string bytes;
    size_t at = 0;
};

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

TEST(DataSerializeFormats, NumbersAndTimesHaveTheirFixedByteForms)
{
    EXPECT_EQ(H(DataSerialize(int32_t(-2))), "fe ff ff ff");
    EXPECT_EQ(H(DataSerialize(1ull)), "01 00 00 00 00 00 00 00");
    EXPECT_EQ(H(DataSerialize(-2ll)), "fe ff ff ff ff ff ff ff");
    EXPECT_EQ(H(DataSerialize(int64_t(0x0102030405060708))), "08 07 06 05 04 03 02 01");
    EXPECT_EQ(H(DataSerialize(uint64_t(1) << 63)), "00 00 00 00 00 00 00 80");
    EXPECT_EQ(H(DataSerialize(char16_t(0x20AC))), "ac 20");
    EXPECT_EQ(H(DataSerialize(static_cast<unsigned char>(0xAB))), "ab");
    EXPECT_EQ(H(DataSerialize(1.0)), "00 00 00 00 00 00 f0 3f");
    EXPECT_EQ(H(DataSerialize(Instant(-1))), "ff ff ff ff ff ff ff ff");
    EXPECT_EQ(H(DataSerialize(TimeInterval(256))), "00 01 00 00 00 00 00 00");
    EXPECT_EQ(H(DataSerialize(DateRecord(31, Month(12), 2026))), "1f 0c ea 07 00 00");
    EXPECT_EQ(H(DataSerialize(TimeOfDay(23, 59, 7))), "17 3b 07");
    EXPECT_EQ(H(DataSerialize(Month(3))), "03");
    EXPECT_EQ(H(DataSerialize(DayOfWeek(6))), "06");

    // 1970-01-02 00:00:00 +0100 is 82800 seconds after the epoch.
    const TimeObject t(DateRecord(2, Month(1), 1970), TimeOfDay(0, 0, 0), TimeZone(3600));
    EXPECT_EQ(H(DataSerialize(t)), "00 bc 43 47 13 00 00 00 10 0e 00 00");
    const TimeObject back = Decode<TimeObject>(DataSerialize(t));
    EXPECT_TRUE(back == t);
    EXPECT_EQ(back.zone.seconds, 3600);

    EXPECT_EQ(Decode<long long>(B({0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})), -2);
    EXPECT_EQ(Decode<char16_t>(B({0xac, 0x20})), char16_t(0x20AC));
    EXPECT_TRUE(std::isnan(Decode<double>(DataSerialize(std::numeric_limits<double>::quiet_NaN()))));
    EXPECT_EQ(Decode<double>(DataSerialize(-0.1)), -0.1);
    EXPECT_EQ(Decode<Instant>(DataSerialize(Instant(1700000000123456))).Microseconds(), 1700000000123456);
    const DateRecord d = Decode<DateRecord>(B({0x1f, 0x0c, 0xea, 0x07, 0, 0}));
    EXPECT_EQ(d.day, 31);
    EXPECT_EQ(d.month, Month(12));
    EXPECT_EQ(d.year, 2026u);
    EXPECT_TRUE(Decode<bool>(B({2})));
    EXPECT_THROW(Decode<long long>(B({1, 2, 3})), NoMoreData);
}

TEST(DataSerializeFormats, CountedTextsAndContainers)
{
    EXPECT_EQ(H(DataSerialize(U8("abc"))), "03 00 00 00 61 62 63");
    EXPECT_EQ(H(DataSerialize(U8(""))), "00 00 00 00");
    EXPECT_EQ(H(DataSerialize(CopiedUString<UTF8>(U8("\xC3\xA9")))), "02 00 00 00 c3 a9");
    EXPECT_EQ(H(DataSerialize(std::string("a\0b", 3))), "03 00 00 00 61 00 62");
    EXPECT_EQ(H(DataSerialize(URL(U8("http://h/")))), "09 00 00 00 68 74 74 70 3a 2f 2f 68 2f");
    EXPECT_EQ(H(DataSerialize(std::vector<uint32_t>{1, 2, 3})), "03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");
    EXPECT_EQ(H(DataSerialize(std::vector<unsigned char>{9, 8})), "02 00 00 00 09 08");
    const std::map<uint32_t, std::string> m = {{2, "b"}, {1, "a"}};
    EXPECT_EQ(H(DataSerialize(m)), "02 00 00 00 01 00 00 00 01 00 00 00 61 02 00 00 00 01 00 00 00 62");
    EXPECT_EQ(H(DataSerialize(NullOr<Instant>())), "01");
    EXPECT_EQ(H(DataSerialize(NullOr<Instant>(Instant(5)))), "00 05 00 00 00 00 00 00 00");

    EXPECT_EQ(Decode<std::string>(B({3, 0, 0, 0, 'x', 'y', 'z', 'E', 'X', 'T', 'R', 'A'})), "xyz");
    const CopiedUString<UTF8> text = Decode<CopiedUString<UTF8>>(B({2, 0, 0, 0, 0xc3, 0xa9}));
    EXPECT_TRUE(text.Ref() == U8("\xC3\xA9"));
    EXPECT_TRUE(Decode<URL>(DataSerialize(URL(U8("http://h/p")))) == URL(U8("http://h/p")));
    EXPECT_EQ((Decode<std::map<uint32_t, std::string>>(DataSerialize(m))), m);
    EXPECT_EQ(Decode<std::vector<unsigned char>>(B({2, 0, 0, 0, 9, 8})), (std::vector<unsigned char>{9, 8}));
    const std::vector<std::vector<NullOr<std::string>>> nested = {{NullOr<std::string>("p"), NullOr<std::string>()}, {}};
    const auto nestedBack = Decode<std::vector<std::vector<NullOr<std::string>>>>(DataSerialize(nested));
    ASSERT_EQ(nestedBack.size(), 2u);
    ASSERT_EQ(nestedBack[0].size(), 2u);
    EXPECT_EQ(nestedBack[0][0].Value(), "p");
    EXPECT_TRUE(nestedBack[0][1].IsNull());
    EXPECT_TRUE(nestedBack[1].empty());
    // Reading into a vector replaces what it held.
    std::vector<uint32_t> v = {7, 7, 7, 7};
    ConstDataReader r(ConstData("\x01\x00\x00\x00\x05\x00\x00\x00", 8));
    DataSerialize(r, v);
    EXPECT_EQ(v, (std::vector<uint32_t>{5}));

    const std::string utf8 = Str(DataSerializeUTF8(U8("ab")));
    EXPECT_EQ(H(utf8), "02 00 00 00 61 62");
}

TEST(DataSerializeFormats, ForgedCountsAreRefusedBeforeAllocating)
{
    // 0xFFFFFFFF cannot even hold its terminator.
    EXPECT_THROW(Decode<std::string>(B({0xff, 0xff, 0xff, 0xff})), RequiredValueWouldOverflow);
    EXPECT_THROW(Decode<CopiedUString<UTF8>>(B({0xff, 0xff, 0xff, 0xff, 'a'})), RequiredValueWouldOverflow);
    // Counts larger than what is left: the memory reader knows at once, nothing is allocated for them.
    EXPECT_THROW(Decode<std::string>(B({0xfe, 0xff, 0xff, 0xff, 'a', 'b'})), NoMoreData);
    EXPECT_THROW(Decode<std::vector<unsigned char>>(B({0xfe, 0xff, 0xff, 0x7f, 'a'})), NoMoreData);
    EXPECT_THROW(Decode<std::vector<uint64_t>>(B({0xfe, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8})), NoMoreData);
    EXPECT_THROW((Decode<std::map<uint32_t, uint32_t>>(B({0xfe, 0xff, 0xff, 0xff, 1, 2, 3, 4}))), NoMoreData);
    EXPECT_THROW(Decode<URL>(B({0x10, 0, 0, 0, 'h'})), NoMoreData);

    // A streaming reader cannot tell: storage grows with what arrives, and the stream's end is reported.
    TrickleReader forged(B({0xfe, 0xff, 0xff, 0xff}) + std::string(100000, 'x'));
    std::string target = "old";
    EXPECT_THROW(DataSerialize(forged, target), NoMoreData);
    EXPECT_EQ(forged.at, forged.bytes.size());
    TrickleReader vectors(B({0xfe, 0xff, 0xff, 0xff}) + std::string(40, '\0'));
    std::vector<uint32_t> numbers;
    EXPECT_THROW(DataSerialize(vectors, numbers), NoMoreData);

    // An honest count through the same reader reads the text.
    TrickleReader honest(B({5, 0, 0, 0}) + "hello");
    EXPECT_EQ(DataSerialize<std::string>(honest), "hello");
    const std::string big(200000, 'q');
    TrickleReader bigReader(DataSerialize(big));
    EXPECT_EQ(DataSerialize<std::string>(bigReader), big);
}

TEST(DataSerializeFormats, TextOfOtherEncodingsIsItsOwnBytes)
{
    const IANANamedTextEncoding latin(ConstData("ISO-8859-1"));
    const unsigned char e[] = {0xE9};
    EXPECT_EQ(H(DataSerialize(UStringRef<IANANamedTextEncoding>(e, e + 1, latin))), "01 00 00 00 e9");
    const char local[] = "ab";
    EXPECT_EQ(H(DataSerialize(UStringRef<Local8Bit>(local, local + 2))), "02 00 00 00 61 62");

    // The name is not written; the target keeps the one it carried.
    AutoUString<IANANamedTextEncoding> target(latin, 0, 0);
    const std::string bytes = B({2, 0, 0, 0, 0xE9, 0xE8});
    ConstDataReader reader(ConstData(bytes.data(), bytes.size()));
    DataSerialize(reader, target);
    EXPECT_TRUE(target.Encoding().Name() == ConstData("ISO-8859-1"));
    ASSERT_EQ(target.SizeInUnits(), 2u);
    EXPECT_EQ(target.begin()[1], 0xE8);
}

using Message = boost::variant<uint32_t, std::string>;

TEST(DataSerializeFormats, VariantsCarryTheAlternativeIndex)
{
    EXPECT_EQ(H(DataSerialize(Message(uint32_t(7)))), "00 00 00 00 07 00 00 00");
    EXPECT_EQ(H(DataSerialize(Message(std::string("hi")))), "01 00 00 00 02 00 00 00 68 69");
    const Message text = Decode<Message>(B({1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));
    EXPECT_EQ(boost::get<std::string>(text), "hi");
    EXPECT_EQ(boost::get<uint32_t>(Decode<Message>(B({0, 0, 0, 0, 9, 0, 0, 0}))), 9u);

    for (const std::string& index : {B({2, 0, 0, 0}), B({0xff, 0xff, 0xff, 0xff}), B({0, 0, 0, 0x80})}) {
        Message kept(std::string("kept"));
        ConstDataReader reader(ConstData(index.data(), index.size()));
        EXPECT_THROW(DataSerialize(reader, kept), RequirementFailure) << H(index);
        EXPECT_EQ(boost::get<std::string>(kept), "kept");
    }
}

TEST(DataSerializeFormats, LittleEndianOnRanges)
{
    unsigned char bytes[4] = {0, 0, 0, 0};
    Data rest = Data(bytes, bytes + 4) << LittleEndian<2>(uint32_t(0xBEEF));
    EXPECT_EQ(rest.Length(), 2u);
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[1], 0xBE);
    EXPECT_THROW((rest << LittleEndian<4>(uint32_t(1))), DataTooSmall);

    uint32_t value = 0;
    ConstData left = ConstData(bytes, bytes + 4) >> LittleEndian<2, uint32_t&>(value);
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_EQ(left.Length(), 2u);
    EXPECT_THROW((left >> LittleEndian<4, uint32_t&>(value)), ConstDataTooSmall);
    EXPECT_EQ(value, 0xBEEFu);

    std::string out;
    StringReceiver collect(out);
    static_cast<ByteSink&>(collect) << LittleEndian<8>(uint64_t(0x0102030405060708));
    EXPECT_EQ(H(out), "08 07 06 05 04 03 02 01");
    ConstDataReader reader(ConstData(out.data(), out.size()));
    unsigned long long big = 0;
    reader >> LittleEndian<8, unsigned long long&>(big);
    EXPECT_EQ(big, 0x0102030405060708ull);
}

TEST(DataSerializeFormats, LittleEndianOfAVariableReadsIntoIt)
{
    const unsigned char bytes[] = {0xFE, 0xFF, 0xFF, 0xFF, 0x41, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    ConstDataReader reader(ConstData(bytes, bytes + sizeof bytes));
    long negative = 0;
    char16_t unit = 0;
    unsigned long long big = 0;
    reader >> LittleEndian<4, long>(negative) >> LittleEndian<2, char16_t>(unit) >> LittleEndian<8, unsigned long long>(big);
    EXPECT_EQ(negative, -2);
    EXPECT_EQ(unit, u'A');
    EXPECT_EQ(big, 0x8807060504030201ull);
    EXPECT_THROW((reader >> LittleEndian<4, long>(negative)), NoMoreData);

    uint32_t value = 0;
    ConstData rest = ConstData(bytes, bytes + sizeof bytes) >> LittleEndian<4, uint32_t>(value);
    EXPECT_EQ(value, 0xFFFFFFFEu);
    EXPECT_EQ(rest.Length(), sizeof bytes - 4);

    // A variable written through the same form gives the same bytes; a constant is copied.
    unsigned char out[6] = {};
    const uint16_t constant = 0x0102;
    Data(out, out + 6) << LittleEndian<4, uint32_t>(value) << LittleEndian<2>(constant);
    EXPECT_EQ(0, memcmp(out, "\xFE\xFF\xFF\xFF\x02\x01", 6));
}

using Nested = std::map<std::string, std::vector<NullOr<boost::variant<uint32_t, std::string>>>>;

TEST(DataSerializeFormats, RandomBytesFailOnlyWithTheReadersErrors)
{
    Nested sample;
    sample["a"] = {NullOr<boost::variant<uint32_t, std::string>>(boost::variant<uint32_t, std::string>(7u)),
                   NullOr<boost::variant<uint32_t, std::string>>()};
    sample["b"] = {NullOr<boost::variant<uint32_t, std::string>>(boost::variant<uint32_t, std::string>(std::string("x")))};
    const std::string good = DataSerialize(sample);
    EXPECT_EQ(DataSerialize(Decode<Nested>(good)), good);
    std::mt19937 random(777);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = good;
        for (int flips = 1 + round % 3; flips > 0; --flips)
            damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
        try {
            Decode<Nested>(damaged);
        } catch (const NoMoreData&) {
        } catch (const RequiredValueWouldOverflow&) {
        } catch (const RequirementFailure&) {
        }
    }
}

}  // namespace
