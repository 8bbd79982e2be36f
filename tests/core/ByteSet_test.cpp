/*
 * Checks a set of byte values kept as 256 bits in eight 32-bit words. The tests first fix which
 * bit stands for which byte, then cover membership over ranges, complement, set algebra and the
 * subset order. Results are mostly compared as whole sets, so a stray bit in another word fails
 * too.
 */
#include "core/ByteSet.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteSet, BitLayout) {
    struct Case {
        unsigned char byte;
        int word;
        uint32_t bit;
    };
    // Byte b is bit b % 32 of word b / 32: 0x7f is 127, so word 3, bit 31. The rows take first and
    // last bits of words, and both halves of the byte range.
    for (Case c : {Case{0x00, 0, 1u}, Case{0x1f, 0, 1u << 31}, Case{0x20, 1, 1u}, Case{0x7f, 3, 1u << 31},
                   Case{0x80, 4, 1u}, Case{0xff, 7, 1u << 31}}) {
        ByteSet s;
        s.Add(c.byte);
        ByteSet expected;
        expected.words[c.word] = c.bit;
        EXPECT_EQ(s, expected) << int(c.byte);
        EXPECT_TRUE(s.Contains(c.byte));
        s.Remove(c.byte);
        EXPECT_EQ(s, ByteSet::None());
    }
}

TEST(ByteSet, UnreservedFromWords) {
    // Word 1 covers bytes 32 to 63: 0x03ff6000 has bits 13, 14 and 16 to 25, which are '-', '.'
    // and '0' to '9'. Words 2 and 3 hold the letters with '_' and '~'.
    const ByteSet unreserved(0x00000000, 0x03ff6000, 0x87fffffe, 0x47fffffe, 0, 0, 0, 0);
    EXPECT_TRUE(unreserved.ContainsAll("azAZ09-._~"));
    EXPECT_FALSE(unreserved.ContainsAny("/ %+\x80"));
}

TEST(ByteSet, RangesOnEmptyAndMixedInput) {
    ByteSet digits;
    for (unsigned char c = '0'; c <= '9'; ++c) digits.Add(c);
    // With no bytes to test, "all" holds and "any" does not.
    EXPECT_TRUE(digits.ContainsAll(ConstData()));
    EXPECT_FALSE(digits.ContainsAny(ConstData()));
    EXPECT_TRUE(digits.ContainsAll("0123"));
    EXPECT_FALSE(digits.ContainsAll("01a3"));
    EXPECT_TRUE(digits.ContainsAny("ab3"));
    EXPECT_FALSE(ByteSet::None().ContainsAny("abc"));
    // The explicit length keeps both bytes in the range although the first is NUL.
    EXPECT_TRUE(ByteSet::All().ContainsAll(ConstData("\x00\xff", 2u)));
}

TEST(ByteSet, WholeSetOperations) {
    ByteSet s;
    s.Add('a');
    s.Add(0x90);
    const ByteSet original = s;
    s.ChangeAll();
    EXPECT_FALSE(s.Contains('a'));
    EXPECT_TRUE(s.Contains('b'));
    s.ChangeAll();
    EXPECT_EQ(s, original);
    EXPECT_EQ(~ByteSet::None(), ByteSet::All());
    s.AddAll();
    EXPECT_EQ(s, ByteSet::All());
    s.RemoveAll();
    EXPECT_EQ(s, ByteSet::None());
}

TEST(ByteSet, Algebra) {
    ByteSet ab, bc, u;
    ab.Add('a');
    ab.Add('b');
    bc.Add('b');
    bc.Add('c');
    ByteSet only_b, abc, ac, a;
    only_b.Add('b');
    abc = ab;
    abc.Add('c');
    ac.Add('a');
    ac.Add('c');
    a.Add('a');
    EXPECT_EQ(ab & bc, only_b);
    EXPECT_EQ(ab | bc, abc);
    EXPECT_EQ(ab ^ bc, ac);
    EXPECT_EQ(ab - bc, a);
    // The compound forms change t, so it is set back to ab before the next one.
    ByteSet t = ab;
    t -= bc;
    EXPECT_EQ(t, a);
    t = ab;
    t &= bc;
    EXPECT_EQ(t, only_b);
    t = ab;
    t |= bc;
    EXPECT_EQ(t, abc);
    t = ab;
    t ^= bc;
    EXPECT_EQ(t, ac);
}

TEST(ByteSet, Complement) {
    ByteSet u;
    u.Add('x');
    u.Add('y');
    ByteSet empty;
    // Complement is taken within u: the result is what u has and the set lacks, here the whole of
    // u.
    EXPECT_EQ(empty.Complement(u), u);
    ByteSet same = u;
    EXPECT_EQ(same.Complement(u), ByteSet::None());
    ByteSet outside;
    outside.Add('x');
    outside.Add('z');  // not in u: dropped
    ByteSet expected;
    expected.Add('y');
    EXPECT_EQ(outside.Complement(u), expected);
}

TEST(ByteSet, Subset) {
    ByteSet a;
    a.Add('a');
    ByteSet ab = a;
    ab.Add('b');
    EXPECT_TRUE(a <= a);
    // <= means subset, so two sets may be unordered; equal sets pass and the empty set is below
    // the others.
    EXPECT_TRUE(a <= ab);
    EXPECT_FALSE(ab <= a);
    EXPECT_TRUE(ByteSet::None() <= a);
    EXPECT_TRUE(ByteSet::None() <= ByteSet::None());
    EXPECT_TRUE(ab <= ByteSet::All());
}

}  // namespace
