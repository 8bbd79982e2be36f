/*
 * Exercises the byte buffers, their growing variant, an owning array and buffers of wider
 * elements. A buffer is a range with a moving position: Put and << advance it, and Filled covers
 * what lies before it. Lack of room is handled in two ways: Put throws DataOverflow, while a copy
 * from a cursor moves what fits and leaves the rest unread. Growing is a separate step, ExpandTo,
 * taken before the append.
 */
#include "core/Buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/BufferOf.h"
#include "core/ExpandableBuffer.h"
#include "core/SizedAutoArray.h"

namespace {

TEST(Buffer, PutIntoFullBufferThrowsAndKeepsBytes) {
    BufferOfSize<8> buffer;
    for (int i = 0; i < 8; ++i) buffer.Put(static_cast<unsigned char>('0' + i));
    EXPECT_THROW(buffer.Put('x'), DataOverflow);
    EXPECT_EQ(MakeString(buffer.Filled()), "01234567");
}

TEST(Buffer, CopyFromCursorStopsWhenFull) {
    unsigned char storage[4];
    Buffer out(Data(storage, 4));
    ConstBuffer in(ConstData("0123456789"));
    // Four of the ten bytes fit, so the cursor advances by 4 and keeps 6 for a later copy.
    out << in;
    EXPECT_TRUE(out.Full());
    EXPECT_EQ(in.Left(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(storage), 4), "0123");
    in >> out;  // nothing more fits: nothing moves
    EXPECT_EQ(in.Left(), 6u);
    EXPECT_EQ(in.Get(), '4');
}

TEST(Buffer, ShiftOutMovesTheRestDown) {
    BufferOfSize<16> buffer;
    buffer << ConstData("0123456789");
    buffer.ShiftOut(0);
    EXPECT_EQ(buffer.FilledLength(), 10u);
    buffer.ShiftOut(3);
    EXPECT_EQ(MakeString(buffer.Filled()), "3456789");
    // 10 - 3 = 7 bytes remain, and the position must move down with them, or the next append would
    // leave a gap.
    EXPECT_EQ(buffer.position, buffer.start + 7);
}

TEST(Buffer, CopyOfBufferOfSizeHasItsOwnStorage) {
    BufferOfSize<16> a;
    a << ConstData("hello");
    BufferOfSize<16> b(a);
    EXPECT_EQ(MakeString(b.Filled()), "hello");
    EXPECT_NE(b.start, a.start);
    EXPECT_EQ(b.FreeSpace(), 11u);
    // Both buffers now append at offset 5; with shared storage one text would overwrite the other.
    b << ConstData(" you");
    a << ConstData("!");
    EXPECT_EQ(MakeString(a.Filled()), "hello!");
    EXPECT_EQ(MakeString(b.Filled()), "hello you");

    BufferOfSize<16> c;
    c << ConstData("zz");
    c = b;
    EXPECT_EQ(MakeString(c.Filled()), "hello you");
    // The position must be set relative to c's own start, 9 bytes on, and not copied from b as a
    // pointer.
    EXPECT_EQ(c.start + 9, c.position);
    c = c;  // self-assignment changes nothing
    EXPECT_EQ(MakeString(c.Filled()), "hello you");
}

TEST(ExpandableBuffer, GrowthDoublesOrJumpsToTheSizeAsked) {
    ExpandableBuffer<16> buffer;
    buffer << ConstData("0123456789");
    buffer.ExpandTo(16);  // not above the capacity: nothing changes
    EXPECT_EQ(buffer.Capacity(), 16u);
    // 20 is above 16, and doubling to 32 is enough, which leaves 32 - 10 = 22 free.
    buffer.ExpandTo(20);
    EXPECT_EQ(buffer.Capacity(), 32u);
    EXPECT_EQ(buffer.FreeSpace(), 22u);
    EXPECT_EQ(MakeString(buffer.Filled()), "0123456789");

    ExpandableBuffer<16> other;
    other << ConstData("abc");
    // Doubling 16 gives only 32, so the capacity becomes exactly the 100 asked for.
    other.ExpandTo(100);
    EXPECT_EQ(other.Capacity(), 100u);
    EXPECT_EQ(MakeString(other.Filled()), "abc");
    other.ExpandTo(150);  // grows again from the heap array: doubled to 200
    EXPECT_EQ(other.Capacity(), 200u);
    EXPECT_EQ(MakeString(other.Filled()), "abc");
}

TEST(ExpandableBuffer, ShiftExpandAppend) {
    ExpandableBuffer<8> buffer;
    buffer << ConstData("abcdefgh");
    buffer.ShiftOut(2);
    const ConstData input("0123456789");
    // After the shift 6 bytes are left, so 6 + 10 = 16 are asked for and the append fits exactly.
    buffer.ExpandTo(buffer.FilledLength() + input.Length());
    buffer << input;
    EXPECT_EQ(MakeString(buffer.Filled()), "cdefgh0123456789");
}

TEST(ExpandableBuffer, InitialSizeAboveInlineStorage) {
    unsigned char storage[4];
    // The second argument is the initial size wanted: 2 fits the 4 bytes given, so these are used
    // in full, while 10 needs another array.
    ExpandableBufferBase small(Data(storage, 4), 2);
    EXPECT_EQ(small.Capacity(), 4u);
    EXPECT_EQ(small.start, storage);
    ExpandableBufferBase big(Data(storage, 4), 10);
    EXPECT_EQ(big.Capacity(), 10u);
    EXPECT_NE(big.start, storage);
    EXPECT_EQ(big.FilledLength(), 0u);
}

TEST(SizedAutoArray, AssignmentTakesOverAndEmptiesTheSource) {
    SizedAutoArray<int> a = CreateArray<int>(3);
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a[2], 0);
    SizedAutoArray<int> b = CreateArray<int>(5);
    // Noted before the move, which sets a.begin to null; the same address in b shows that the
    // elements changed owner without being copied.
    int* taken = a.begin;
    b = std::move(a);
    EXPECT_EQ(b.begin, taken);
    EXPECT_EQ(b.Count(), 3u);
    EXPECT_EQ(a.begin, nullptr);
    EXPECT_EQ(a.end, nullptr);
}

TEST(BufferOf, CopiesElementsBothWays) {
    char16_t src[] = {u'a', u'b', u'c', u'd', u'e'};
    char16_t dst[3];
    ConstBufferOf<char16_t> in(ConstArrayOf<char16_t>(src, 5));
    BufferOf<char16_t> out(ArrayOf<char16_t>(dst, 3));
    out.Put(u'x');
    // Put took one of the three places, so two elements move and 5 - 2 = 3 stay in the cursor.
    EXPECT_EQ(in >> out, 2u);
    EXPECT_EQ(out.count, 3u);
    EXPECT_EQ(in.rest.Count(), 3u);
    EXPECT_EQ(dst[1], u'a');
    EXPECT_THROW(out.Put(u'y'), DataOverflow);
    in.Reset(ConstArrayOf<char16_t>(src + 1, 2));
    EXPECT_EQ(in.Get(), u'b');
    EXPECT_EQ(ArrayOf<char16_t>(dst, 3) << ConstArrayOf<char16_t>(src, 5), 3u);
}

}  // namespace
