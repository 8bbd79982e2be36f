// What a NullOr asks of the heap: a small plain value (numbers, digests) nothing, whatever is done with it;
// any other value one block while it is present, none while absent. Counted by replacing the global operator
// new (support/CountingOperatorNew.h), so this file is a program of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/NullOr.h"
#include "support/CountingOperatorNew.h"

namespace {

// A digest's shape: 72 bytes of plain data.
struct Digest {
    unsigned char bytes[64];
    uint32_t size;
    int32_t algorithm;
};
bool operator==(const Digest& a, const Digest& b) { return a.size == b.size && a.algorithm == b.algorithm; }

// Made, copied, assigned, moved and compared; the value's own copies are its business.
template <class T>
void Exercise(const T& value, const T& other)
{
    NullOr<T> none;
    NullOr<T> present(value);
    NullOr<T> copy(present);
    copy = other;
    copy = none;
    copy = present;
    NullOr<T> moved(std::move(copy));
    EXPECT_TRUE(copy.IsNull());  // a moved-from one is null, whichever way the value is held
    moved = std::move(present);
    EXPECT_TRUE(present.IsNull());
    EXPECT_FALSE(moved.IsNull());
    moved.Reset();
    EXPECT_TRUE(moved.IsNull());
    std::vector<NullOr<T>> many(4, NullOr<T>(value));
    many.emplace_back(other);
    EXPECT_TRUE(NullOrEqual(many.front(), NullOr<T>(value)));
}

}  // namespace

// Only the vector's own blocks (one, and one more when it grows) are asked for.
TEST(NullOr, SmallPlainValuesAreHeldInPlace)
{
    const Digest digest{{1, 2, 3}, 20, 64};
    const Digest otherDigest{{3, 2, 1}, 32, 672};
    EXPECT_EQ(AllocationsOf([] { Exercise<uint32_t>(7, 8); }), 2u);
    EXPECT_EQ(AllocationsOf([] { Exercise<uint64_t>(7, 8); }), 2u);
    EXPECT_EQ(AllocationsOf([&] { Exercise<Digest>(digest, otherDigest); }), 2u);
}

// A value that is no plain bytes keeps its block: one per present copy, none for an absent one or a move.
TEST(NullOr, OtherValuesAreHeldInABlockOfTheirOwn)
{
    const std::string shortText = "short";  // within the string's own buffer: the block is the NullOr's
    NullOr<std::string> present(shortText);
    EXPECT_EQ(AllocationsOf([] { NullOr<std::string> none; NullOr<std::string> copy(none); }), 0u);
    EXPECT_EQ(AllocationsOf([&] { NullOr<std::string> copy(present); }), 1u);
    EXPECT_EQ(AllocationsOf([&] {
                  NullOr<std::string> copy(present);
                  NullOr<std::string> moved(std::move(copy));
                  EXPECT_TRUE(copy.IsNull());
                  EXPECT_EQ(*moved, "short");
              }),
              1u);
    static_assert(sizeof(NullOr<std::string>) == sizeof(void*), "an absent value costs a pointer");
}

// The address rule of the header: a value in place moves with its NullOr (a reference into a growing vector of
// them dangles); a value on the heap keeps its address across moves, and assignment gives it a new block.
TEST(NullOr, AValueInPlaceMovesWithItsNullOrOneOnTheHeapDoesNot)
{
    std::vector<NullOr<uint32_t>> small;
    small.reserve(1);
    small.emplace_back(7u);
    const uint32_t* smallAt = &small[0].Value();
    small.resize(64);
    EXPECT_NE(&small[0].Value(), smallAt);
    EXPECT_EQ(small[0].Value(), 7u);

    std::vector<NullOr<std::string>> large;
    large.reserve(1);
    large.emplace_back(std::string("kept"));
    const std::string* largeAt = &large[0].Value();
    large.resize(64);
    EXPECT_EQ(&large[0].Value(), largeAt);
    large[0] = std::string("new");
    EXPECT_NE(&large[0].Value(), largeAt);
    EXPECT_EQ(large[0].Value(), "new");
}
