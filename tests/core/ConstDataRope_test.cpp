/*
 * Checks ropes, which join byte ranges with +: their total length, their conversion to a string,
 * and copying into a target, which ends where the target ends, even in the middle of a piece.
 */
#include "core/ConstDataRope.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConstDataRope, TotalLengthAndMakeString) {
    EXPECT_EQ(TotalLength(ConstDataRopeReference()), 0u);
    const char text[] = "xyz";
    ConstDataRope<3> rope = ConstDataRope<1>(ConstData("a")) + ConstData(text + 2, text) + ConstData("bc");
    EXPECT_EQ(TotalLength(rope), 3u);  // the reversed piece counts 0
    EXPECT_EQ(MakeString(ConstDataRopeReference(rope)), "abc");
    EXPECT_EQ(MakeString(ConstDataRopeReference()), "");
}

TEST(ConstDataRope, CopyIntoDataStopsAtItsEnd) {
    char out[5] = {};
    ConstDataRope<2> rope = ConstDataRope<1>(ConstData("abc")) + ConstData("defg");
    // All of "abc" and two bytes of "defg" fit; the unfilled remainder of the target is returned.
    Data rest = Data(out, 5) << ConstDataRopeReference(rope);
    EXPECT_EQ(rest.Length(), 0u);
    EXPECT_EQ(std::string(out, 5), "abcde");
}

TEST(ConstDataRope, CopyIntoBufferDropsTheRest) {
    BufferOfSize<4> buffer;
    // The temporary rope lives until this statement ends, long enough for the reference to it.
    buffer << ConstDataRopeReference(ConstDataRope<2>(ConstDataRope<1>(ConstData("ab")), ConstData("cdef")));
    EXPECT_EQ(MakeString(buffer.Filled()), "abcd");
    EXPECT_TRUE(buffer.Full());
}

}  // namespace
