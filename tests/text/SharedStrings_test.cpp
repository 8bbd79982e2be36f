/*
 * Exercises three kinds of text owner: the shared string, whose copies use one buffer until one of
 * them changes, the null-terminated string, which takes over or copies its source, and the UTF-8
 * builder. Equal begin() pointers show that a buffer is shared, and capacities show how room was
 * obtained. The sharing tests use long texts, because a short one is stored inside the object and
 * leaves no buffer to share.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/AutoNullTerminated.h"
#include "text/MakeVector.h"
#include "text/SharedUString.h"
#include "text/UString.h"
#include "text/UTF8StringBuilder.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }
UStringRef<UTF8> View(const std::string& text) { return EncodingCast<UTF8>(text); }

// The result is used after the argument is gone, as with Shared(std::string(80, 'y')), so it
// depends on RefToBody copying the bytes and not keeping the view.
SharedUString<UTF8> Shared(const std::string& text) {
    SharedUString<UTF8> s;
    s.RefToBody(View(text));
    return s;
}

}  // namespace

// Copies share one heap buffer; a change goes to a new buffer and leaves the others alone. ASan checks that
// the buffer is freed exactly once, by its last holder.
TEST(SharedUStringTest, CopiesShareOneBufferAndCopyOnAppend) {
    const std::string hundred(100, 'x');
    // Held by pointer so that this first holder can be destroyed in the middle of the test, while
    // a later copy lives on.
    auto a = std::make_unique<SharedUString<UTF8>>(Shared(hundred));
    SharedUString<UTF8> b(*a);
    EXPECT_EQ(a->begin(), b.begin());
    EXPECT_FALSE(b.IsAlone());

    b += U8("!");
    EXPECT_NE(a->begin(), b.begin());
    EXPECT_EQ(Str(*a), hundred);
    EXPECT_EQ(Str(b), hundred + "!");
    EXPECT_TRUE(a->IsAlone());
    EXPECT_TRUE(b.IsAlone());
    // The append needs 101 units, and the capacity of 100 is doubled.
    EXPECT_EQ(b.CapacityInUnits(), 200u);

    SharedUString<UTF8> c(*a);
    a.reset();  // c is now the last holder of the first buffer
    EXPECT_EQ(Str(c), hundred);
    EXPECT_TRUE(c.IsAlone());
    c += U8("?");  // frees the old buffer
    EXPECT_EQ(Str(c), hundred + "?");
}

TEST(SharedUStringTest, ShortTextIsCopiedInline) {
    SharedUString<UTF8> a = Shared("ten bytes!");
    SharedUString<UTF8> b(a);
    // Short copies have separate storage, yet compare equal by content.
    EXPECT_NE(a.begin(), b.begin());
    EXPECT_EQ(Str(b), "ten bytes!");
    EXPECT_TRUE(a == b);
}

TEST(SharedUStringTest, AssigningOneOfThreeCopiesLeavesTheOthersSharing) {
    SharedUString<UTF8> a = Shared(std::string(80, 'y'));
    SharedUString<UTF8> b(a);
    SharedUString<UTF8> c;
    c = b;
    const uint8_t* buffer = a.begin();
    EXPECT_EQ(c.begin(), buffer);

    // One holder of three leaves: the buffer stays in place for the other two, and neither of them
    // is alone yet.
    b = MakeUString(U8("new text"));
    EXPECT_EQ(Str(b), "new text");
    EXPECT_TRUE(b.IsAlone());
    EXPECT_EQ(a.begin(), buffer);
    EXPECT_EQ(c.begin(), buffer);
    EXPECT_FALSE(a.IsAlone());

    c = c;  // self-assignment keeps the text
    EXPECT_EQ(c.begin(), buffer);
    a.RefToBody(a.Ref());  // a copy of its own shared text, then out of the group
    EXPECT_NE(a.begin(), buffer);
    EXPECT_EQ(Str(a), std::string(80, 'y'));
    // Since a has moved to its own buffer and b left earlier, c is the only holder.
    EXPECT_TRUE(c.IsAlone());
    EXPECT_EQ(Str(MakeUString(c)), std::string(80, 'y'));
}

TEST(SharedUStringTest, FromAnAutoUStringKeepsItsCapacity) {
    AutoUString<UTF8> text = MakeUString(View(std::string(70, 'z')));
    text += U8("zz");  // capacity 140
    SharedUString<UTF8> s(text);
    EXPECT_EQ(s.CapacityInUnits(), 140u);
    EXPECT_EQ(Str(s), std::string(72, 'z'));
    // The source is copied, not emptied.
    EXPECT_EQ(Str(text), std::string(72, 'z'));
}

TEST(AutoNullTerminatedTest, TakesTheTextWhenThereIsRoomElseCopies) {
    AutoUString<UTF8> full = MakeUString(View(std::string(64, 'a')));
    // The 64 units fill the inline storage and leave no room for a terminator, so a buffer of 64 +
    // 1 units is made and the source keeps its text.
    AutoNullTerminated<UTF8> copied(full, false);
    EXPECT_EQ(copied.CapacityInUnits(), 65u);
    EXPECT_EQ(copied.SizeInUnits(), 64u);
    // The terminator stands just past the text and is not counted in the size.
    EXPECT_EQ(copied.begin()[64], 0);
    EXPECT_EQ(Str(full), std::string(64, 'a'));

    AutoUString<UTF8> small = MakeUString(U8("ten units!"));
    AutoNullTerminated<UTF8> taken(small, false);
    // Ten units leave room for the terminator, so the text is taken over and the source is left
    // empty. Callers must not count on the source after this.
    EXPECT_EQ(small.SizeInUnits(), 0u);
    EXPECT_EQ(Str(taken.Ref()), "ten units!");
    EXPECT_EQ(taken.begin()[10], 0);

    AutoNullTerminated<UTF8> empty(AutoUString<UTF8>(), false);
    EXPECT_EQ(empty.SizeInUnits(), 0u);
    EXPECT_EQ(empty.begin()[0], 0);

    AutoUString<UTF16> wide(UTF16(), 3, 100);
    wide.begin()[0] = 'h';
    wide.begin()[1] = 'i';
    wide.begin()[2] = 0;
    // With true, the last unit of the source gives way to the terminator, so three units give a
    // size of two.
    AutoNullTerminated<UTF16> terminated(wide, true);
    EXPECT_EQ(terminated.SizeInUnits(), 2u);
    EXPECT_EQ(terminated.begin()[2], 0);

    AutoUString<UTF8> nothing;
    // An empty text has no last unit to give up, hence the exception.
    EXPECT_THROW(AutoNullTerminated<UTF8>(nothing, true), std::out_of_range);
}

TEST(AutoNullTerminatedTest, CreateBodyAndHeapText) {
    const std::string long_(300, 'q');
    AutoNullTerminated<Local8Bit> big = AutoNullTerminated<Local8Bit>::CreateBody(
        Local8Bit(), EncodingCast<Local8Bit>(long_), false);
    EXPECT_EQ(big.CapacityInUnits(), 301u);
    // Reading up to the first zero also proves that the terminator is in the right place.
    EXPECT_EQ(std::string(big.begin()), long_);
    AutoNullTerminated<Local8Bit> moved(std::move(big));
    EXPECT_EQ(std::string(moved.begin()), long_);

    // The last unit need not be zero: the semicolon is replaced by the terminator.
    AutoNullTerminated<Local8Bit> cut =
        AutoNullTerminated<Local8Bit>::CreateBody(Local8Bit(), EncodingCast<Local8Bit>("ab;"), true);
    EXPECT_STREQ(cut.begin(), "ab");
}

TEST(UTF8StringBuilderTest, BuildsAndViews) {
    UTF8StringBuilder builder;
    EXPECT_EQ(builder.Ref().begin(), nullptr);
    builder += U8("ab");
    builder += U8("cd");
    EXPECT_EQ(Str(builder.Ref()), "abcd");
    // The argument points into the builder's own storage, so its bytes must be copied before the
    // old storage is released.
    builder += builder.Ref();  // its own bytes, across a reallocation
    EXPECT_EQ(Str(builder), "abcdabcd");
    builder = U8("x");
    EXPECT_EQ(Str(builder), "x");
    builder = builder.Ref();
    EXPECT_EQ(Str(UTF8StringBuilder(U8("copy"))), "copy");

    const std::vector<CopiedUString<UTF8>> one = MakeVector<CopiedUString<UTF8>>(U8("only"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(Str(one[0]), "only");
}
