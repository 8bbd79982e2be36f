/*
 * Checks a byte string of limited length that keeps its own copy of the bytes and can be read as a
 * C string. It is built from a range or a rope, and content above the capacity throws
 * ConstDataCapacityExceeded instead of being cut short.
 */
#include "core/ConstDataOfCapacity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ConstDataOfCapacity, CapacityIsExact) {
    const std::string sixty(60, 'x');
    const std::string sixtyOne(61, 'x');
    EXPECT_THROW(ConstDataOfCapacity<60>(ConstData(sixtyOne.data(), sixtyOne.size())), ConstDataCapacityExceeded);
    ConstDataOfCapacity<60> full{ConstData(sixty.data(), sixty.size())};
    EXPECT_EQ(full.Length(), 60u);
    EXPECT_EQ(MakeString(full), sixty);
    // The terminator is not counted in the capacity: 60 bytes fit in 60 and CString() still ends
    // properly.
    EXPECT_EQ(std::strlen(full.CString()), 60u);
}

TEST(ConstDataOfCapacity, CopyOwnsItsBytes) {
    char source[] = "abc";
    ConstDataOfCapacity<5> a{ConstData(source, 3u)};
    // Changed after the copy, so a kept pointer would show as "zbc".
    source[0] = 'z';
    ConstDataOfCapacity<5> b = a;
    EXPECT_EQ(MakeString(a), "abc");
    EXPECT_EQ(MakeString(b), "abc");
    EXPECT_NE(ConstData(b).Start(), ConstData(a).Start());
    EXPECT_STREQ(b.CString(), "abc");
}

TEST(ConstDataOfCapacity, EmptyAndNul) {
    ConstDataOfCapacity<8> empty{ConstData()};
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_STREQ(empty.CString(), "");
    ConstDataOfCapacity<4> withNul{ConstData("a\0b", 3u)};
    EXPECT_EQ(withNul.Length(), 3u);
    EXPECT_EQ(MakeString(withNul), std::string("a\0b", 3));
}

TEST(ConstDataOfCapacity, FromRope) {
    // Three pieces, one of them empty, add up to 5 bytes: enough for capacity 5, too many for 4.
    ConstDataRope<3> rope = ConstDataRope<1>(ConstData("ab")) + ConstData("") + ConstData("cde");
    ConstDataOfCapacity<5> exact(rope);
    EXPECT_EQ(MakeString(exact), "abcde");
    EXPECT_STREQ(exact.CString(), "abcde");
    EXPECT_THROW(ConstDataOfCapacity<4>{rope}, ConstDataCapacityExceeded);
    USAsciiStringOfCapacity<10> text(rope);
    EXPECT_EQ(MakeString(text), "abcde");
}

}  // namespace
