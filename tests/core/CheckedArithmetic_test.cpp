/*
 * Checks predicates that tell beforehand whether an integer result fits its type, and a file seek
 * with 64-bit offsets. CanAdd, CanSubtract and CanMultiply judge the result in the type of the
 * operands; the forms ending in Signed or Unsigned also take operands of mixed signedness and
 * judge it as a signed or unsigned value of that width. The cases come in pairs around a limit:
 * the last result that fits and the first that does not.
 */
#include "core/CheckedArithmetic.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

namespace {

TEST(CheckedArithmetic, Add) {
    EXPECT_TRUE(CanAdd(uint32_t{0xFFFFFFFF}, uint32_t{0}));
    EXPECT_FALSE(CanAdd(uint32_t{0xFFFFFFFF}, uint32_t{1}));
    // -129 is below int8_t, while 127 + -128 = -1 fits; operands of opposite sign cannot overflow
    // a sum.
    EXPECT_FALSE(CanAdd(int8_t{-128}, int8_t{-1}));
    EXPECT_TRUE(CanAdd(int8_t{127}, int8_t{-128}));
    EXPECT_FALSE(CanAdd(int16_t{32767}, int16_t{1}));
    EXPECT_TRUE(CanAdd(int64_t{INT64_MIN}, int64_t{INT64_MAX}));
    EXPECT_FALSE(CanAdd(uint64_t{UINT64_MAX}, uint64_t{1}));
    // 64-bit types of different spelling work together.
    EXPECT_TRUE(CanAdd(1ull, uint64_t{2}));

    // Judged as int8_t: -128 + 255 = 127 just fits, 0 + 128 does not.
    EXPECT_TRUE(CanAddSigned(int8_t{-128}, uint8_t{255}));
    EXPECT_FALSE(CanAddSigned(int8_t{0}, uint8_t{128}));
    // Judged as uint8_t: 0 fits, but -5 + 4 = -1 and 1 + 255 = 256 do not.
    EXPECT_TRUE(CanAddUnsigned(int8_t{-5}, uint8_t{5}));
    EXPECT_FALSE(CanAddUnsigned(int8_t{-5}, uint8_t{4}));
    EXPECT_FALSE(CanAddUnsigned(int8_t{1}, uint8_t{255}));
    EXPECT_TRUE(CanAddUnsigned(int32_t{INT32_MAX}, uint32_t{0x80000000u}));
}

TEST(CheckedArithmetic, OverflowWithAdd) {
    // True for the maximum of the type, the one value to which 1 cannot be added.
    EXPECT_TRUE(CanOverflowWithAdd(uint64_t{0xFFFFFFFFFFFFFFFFull}));
    EXPECT_FALSE(CanOverflowWithAdd(uint64_t{0xFFFFFFFFFFFFFFFEull}));
    EXPECT_FALSE(CanOverflowWithAdd(uint64_t{0}));
    EXPECT_TRUE(CanOverflowWithAdd(uint32_t{0xFFFFFFFF}));
    EXPECT_TRUE(CanOverflowWithAdd(int8_t{127}));
    EXPECT_FALSE(CanOverflowWithAdd(int8_t{-128}));
}

TEST(CheckedArithmetic, Subtract) {
    EXPECT_TRUE(CanSubtract(uint8_t{5}, uint8_t{5}));
    EXPECT_FALSE(CanSubtract(uint8_t{5}, uint8_t{6}));
    EXPECT_FALSE(CanSubtract(int8_t{-128}, int8_t{1}));
    // 0 - -128 = 128 is too large, yet -1 - -128 = 127 fits. Negating the second operand first
    // would not do, as 128 is no int8_t.
    EXPECT_FALSE(CanSubtract(int8_t{0}, int8_t{-128}));
    EXPECT_TRUE(CanSubtract(int8_t{-1}, int8_t{-128}));

    EXPECT_FALSE(CanSubtractUnsigned(int8_t{5}, uint8_t{6}));
    EXPECT_TRUE(CanSubtractUnsigned(int8_t{5}, uint8_t{5}));
    EXPECT_TRUE(CanSubtractUnsigned(uint8_t{0}, int8_t{-128}));
    // 200 - -56 = 256 is one too many for uint8_t; -55 gives 255.
    EXPECT_FALSE(CanSubtractUnsigned(uint8_t{200}, int8_t{-56}));
    EXPECT_TRUE(CanSubtractUnsigned(uint8_t{200}, int8_t{-55}));

    // Only the result must fit int8_t: 200 does not, but 200 - 100 = 100 does.
    EXPECT_TRUE(CanSubtractSigned(uint8_t{200}, int8_t{100}));
    EXPECT_FALSE(CanSubtractSigned(uint8_t{228}, int8_t{100}));
    EXPECT_FALSE(CanSubtractSigned(uint8_t{0}, int8_t{-128}));
    EXPECT_TRUE(CanSubtractSigned(uint8_t{255}, uint8_t{130}));
    EXPECT_FALSE(CanSubtractSigned(uint8_t{128}, uint8_t{0}));
    EXPECT_TRUE(CanSubtractSigned(uint8_t{0}, uint8_t{128}));
    EXPECT_FALSE(CanSubtractSigned(uint8_t{0}, uint8_t{129}));
    EXPECT_TRUE(CanSubtractSigned(int8_t{-1}, uint8_t{127}));
    EXPECT_FALSE(CanSubtractSigned(int8_t{-1}, uint8_t{128}));
}

TEST(CheckedArithmetic, Multiply) {
    // The product would be 2147483648. Testing it by division needs care, because INT32_MIN / -1
    // overflows itself.
    EXPECT_FALSE(CanMultiply(int32_t{-1}, int32_t{INT32_MIN}));
    EXPECT_FALSE(CanMultiply(int32_t{INT32_MIN}, int32_t{-1}));
    EXPECT_TRUE(CanMultiply(int32_t{-1}, int32_t{INT32_MAX}));
    // 65536 * 32768 is 2^31, one above the maximum, while its negative is exactly INT32_MIN.
    EXPECT_FALSE(CanMultiply(int32_t{65536}, int32_t{32768}));
    EXPECT_TRUE(CanMultiply(int32_t{65536}, int32_t{-32768}));
    EXPECT_TRUE(CanMultiply(uint32_t{65536}, uint32_t{65535}));
    EXPECT_FALSE(CanMultiply(uint32_t{65536}, uint32_t{65536}));
    // Zero is tried on both sides, since a check that divides by an operand must rule it out
    // first.
    EXPECT_TRUE(CanMultiply(uint32_t{0}, uint32_t{0xFFFFFFFF}));
    EXPECT_TRUE(CanMultiply(uint32_t{0xFFFFFFFF}, uint32_t{0}));
    EXPECT_TRUE(CanMultiply(int64_t{0}, int64_t{INT64_MIN}));
    EXPECT_FALSE(CanMultiply(int8_t{-128}, int8_t{-1}));
    EXPECT_TRUE(CanMultiply(int8_t{-64}, int8_t{2}));
    EXPECT_FALSE(CanMultiply(int8_t{64}, int8_t{2}));
    EXPECT_FALSE(CanMultiply(uint64_t{1} << 32, uint64_t{1} << 32));
    EXPECT_TRUE(CanMultiply(uint64_t{1} << 32, (uint64_t{1} << 32) - 1));
}

TEST(CheckedArithmetic, Seek64) {
    // A writable array, because mkstemp puts the real name in place of the Xs and unlink needs
    // that name.
    char path[] = "/tmp/kivseekXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Cut to 32 bits this would be 5, so a narrowed offset shows. Seeking past the end of an empty
    // file is allowed.
    const int64_t far = (int64_t{1} << 33) + 5;  // beyond 32 bits
    EXPECT_EQ(Seek64(fd, far, SEEK_SET), far);
    EXPECT_EQ(Seek64(fd, 0, SEEK_CUR), far);
    close(fd);
    unlink(path);
    // Cleared so that EBADF below can only come from the call that follows.
    errno = 0;
    EXPECT_EQ(Seek64(-1, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
