#include "formats/DataSerialize.h"

#include "core/NoMoreData.h"
#include "core/StringReceiver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

template <class T>
std::string Encode(const T& value)
{
    std::string bytes;
    StringReceiver receiver(bytes);
    DataSerialize(receiver, value);
    return bytes;
}

template <class T>
T Decode(const std::string& bytes)
{
    ConstDataReader reader(ConstData(bytes.data(), bytes.data() + bytes.size()));
    T value{};
    DataSerialize(reader, value);
    return value;
}

TEST(DataSerialize, IntegersAndBooleansAreLittleEndian)
{
    EXPECT_EQ(Encode(int32_t(-2)), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(Encode(uint32_t(0x01020304)), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(Decode<uint32_t>(std::string("\x04\x03\x02\x01\x99", 5)), 0x01020304u);
    EXPECT_EQ(Decode<int32_t>(std::string("\xFE\xFF\xFF\xFF", 4)), -2);
    EXPECT_EQ(Encode(true), std::string("\x01", 1));
    EXPECT_EQ(Encode(false), std::string("\x00", 1));
    EXPECT_TRUE(Decode<bool>(std::string("\x02", 1)));
    EXPECT_THROW(Decode<uint32_t>(std::string("\x01\x02", 2)), NoMoreData);
}

TEST(DataSerialize, NullOrMarksAbsence)
{
    EXPECT_EQ(Encode(NullOr<uint32_t>()), std::string("\x01", 1));
    EXPECT_EQ(Encode(NullOr<uint32_t>(7u)), std::string("\x00\x07\x00\x00\x00", 5));
    const NullOr<uint32_t> present = Decode<NullOr<uint32_t>>(std::string("\x00\x07\x00\x00\x00", 5));
    ASSERT_FALSE(present.IsNull());
    EXPECT_EQ(present.Value(), 7u);
    EXPECT_TRUE(Decode<NullOr<uint32_t>>(std::string("\x05", 1)).IsNull());
}

} // namespace
