#include "core/ReadASN1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(std::initializer_list<int> list) {
    std::vector<unsigned char> v;
    for (int b : list) v.push_back(static_cast<unsigned char>(b));
    return v;
}

// Hands out at most one byte per read, as a slow peer would.
class TricklingReader : public DataReader {
public:
    explicit TricklingReader(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    using DataReader::operator>>;
    void Reset() override { m_at = 0; }
    bool Finished() const override { return m_at == m_bytes.size(); }
    DataReader& operator>>(Buffer& out) override {
        if (!Finished() && !out.Full()) out.Put(m_bytes[m_at++]);
        return *this;
    }
    size_t Consumed() const { return m_at; }

private:
    std::vector<unsigned char> m_bytes;
    size_t m_at = 0;
};

std::vector<unsigned char> Filled(const ExpandableBuffer<512>& buffer) {
    const ConstData f = buffer.Filled();
    return std::vector<unsigned char>(f.begin(), f.end());
}

struct ThrownByHook : DebuggableException {};
void ThrowHook() { throw ThrownByHook(); }

}  // namespace

TEST(ReadASN1, CutsExactlyOneElement) {
    const auto stream = Bytes({0x06, 0x03, 0x2A, 0x86, 0x48, 0x05, 0x00});
    ConstDataReader reader(ConstData(stream.data(), stream.size()));
    ExpandableBuffer<512> buffer;
    ReadASN1(reader, buffer);
    EXPECT_EQ(Filled(buffer), Bytes({0x06, 0x03, 0x2A, 0x86, 0x48}));
    EXPECT_EQ(reader.Rest().Length(), 2u);
    EXPECT_EQ(reader.Rest()[0], 0x05);
}

TEST(ReadASN1, HighTagNumberAndLongForms) {
    {
        const auto stream = Bytes({0x1F, 0x81, 0x05, 0x00, 0xAA});
        TricklingReader reader(stream);
        ExpandableBuffer<512> buffer;
        ReadASN1(reader, buffer);
        EXPECT_EQ(Filled(buffer), Bytes({0x1F, 0x81, 0x05, 0x00}));
        EXPECT_EQ(reader.Consumed(), 4u);
    }
    {
        std::vector<unsigned char> stream = Bytes({0x04, 0x82, 0x01, 0x00});
        for (int i = 0; i < 256; ++i) stream.push_back(static_cast<unsigned char>(i));
        TricklingReader reader(stream);
        ExpandableBuffer<512> buffer;
        ReadASN1(reader, buffer);
        EXPECT_EQ(Filled(buffer), stream);
        EXPECT_EQ(buffer.Capacity(), 512u);  // still the inline storage
    }
    {
        std::vector<unsigned char> stream = Bytes({0x04, 0x82, 0x03, 0xE8});
        stream.resize(4 + 1000, 0x5A);
        stream.push_back(0x30);  // the next element stays in the stream
        ConstDataReader reader(ConstData(stream.data(), stream.size()));
        ExpandableBuffer<512> buffer;
        ReadASN1(reader, buffer);
        EXPECT_EQ(buffer.FilledLength(), 1004u);
        EXPECT_GE(buffer.Capacity(), 1004u);
        EXPECT_EQ(reader.Rest().Length(), 1u);
    }
}

TEST(ReadASN1, RefusesIndefiniteAndOverlongLengthsWhereTheyStand) {
    for (const auto& stream : {Bytes({0x30, 0x80, 0x01}), Bytes({0x30, 0x85, 0x01, 0x02, 0x03, 0x04, 0x05})}) {
        ConstDataReader reader(ConstData(stream.data(), stream.size()));
        ExpandableBuffer<512> buffer;
        EXPECT_THROW(ReadASN1(reader, buffer), ASN1ElementRefused);
        EXPECT_EQ(reader.Rest().Length(), stream.size() - 2);  // read up to the offending length byte
    }
    SetASN1DecodeFailureThrower(&ThrowHook);
    const auto stream = Bytes({0x30, 0x80});
    ConstDataReader reader(ConstData(stream.data(), stream.size()));
    ExpandableBuffer<512> buffer;
    EXPECT_THROW(ReadASN1(reader, buffer), ThrownByHook);
    SetASN1DecodeFailureThrower(nullptr);
}

TEST(ReadASN1, AHugeLengthFieldAloneAllocatesNothingLarge) {
    // 4 GB announced, three content bytes sent: the stream's end is found long before anything that size.
    const auto stream = Bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3});
    TricklingReader reader(stream);
    ExpandableBuffer<512> buffer;
    EXPECT_THROW(ReadASN1(reader, buffer), NoMoreData);
    EXPECT_LE(buffer.Capacity(), 2u * 64 * 1024 + 512);
}

TEST(ReadASN1, EarlyEndsThrowNoMoreData) {
    for (const auto& stream : {Bytes({}), Bytes({0x1F, 0x81}), Bytes({0x04}), Bytes({0x04, 0x82, 0x01}),
                               Bytes({0x04, 0x03, 0x01, 0x02})}) {
        ConstDataReader reader(ConstData(stream.data(), stream.size()));
        ExpandableBuffer<512> buffer;
        EXPECT_THROW(ReadASN1(reader, buffer), NoMoreData) << stream.size();
    }
}

TEST(ReadASN1, LengthOnly) {
    const auto longForm = Bytes({0x81, 0xC8, 0x07});
    ConstDataReader reader(ConstData(longForm.data(), longForm.size()));
    EXPECT_EQ(ReadASN1Length(reader), 200u);
    EXPECT_EQ(reader.Rest().Length(), 1u);
    const auto shortForm = Bytes({0x05});
    ConstDataReader shortReader(ConstData(shortForm.data(), shortForm.size()));
    EXPECT_EQ(ReadASN1Length(shortReader), 5u);
    const auto fourBytes = Bytes({0x84, 0x01, 0x02, 0x03, 0x04});
    ConstDataReader fourReader(ConstData(fourBytes.data(), fourBytes.size()));
    EXPECT_EQ(ReadASN1Length(fourReader), 0x01020304u);
    const auto indefinite = Bytes({0x80});
    ConstDataReader badReader(ConstData(indefinite.data(), indefinite.size()));
    EXPECT_THROW(ReadASN1Length(badReader), ASN1ElementRefused);
}
