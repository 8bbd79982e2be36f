// What a SharingPtr asks of the heap: a null one nothing, a held object one count block, copies and moves
// nothing. Counted by replacing the global operator new (support/CountingOperatorNew.h), so this file is a
// program of its own.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/SharingPtr.h"
#include "support/CountingOperatorNew.h"

namespace {

struct Base {
    virtual ~Base() = default;
    int value = 7;
};
struct Derived : Base {};

}  // namespace

TEST(SharingPtr, ANullOneAllocatesNothingWhateverIsDoneWithIt)
{
    EXPECT_EQ(AllocationsOf([] {
                  SharingPtr<Base> none;
                  SharingPtr<Base> explicitNull(nullptr);
                  SharingPtr<Base> copy(none);
                  SharingPtr<Base> moved(std::move(copy));
                  SharingPtr<Derived> derivedNull;
                  SharingPtr<Base> converted(derivedNull);
                  SharingPtr<Base> convertedMove(std::move(derivedNull));
                  copy = none;
                  moved = std::move(explicitNull);
                  EXPECT_TRUE(none.IsNull() && copy.IsNull() && moved.IsNull() && converted.IsNull());
                  EXPECT_TRUE(none.Alone());
              }),
              0u);
}

TEST(SharingPtr, AHeldObjectCostsOneBlockAndCopiesAndMovesNone)
{
    Base* object = new Base;
    SharingPtr<Base> held;
    EXPECT_EQ(AllocationsOf([&] { held = SharingPtr<Base>(object); }), 1u);
    EXPECT_EQ(AllocationsOf([&] {
                  std::vector<SharingPtr<Base>> holders;
                  holders.reserve(8);  // the vector's own block, counted below
                  for (int i = 0; i < 4; ++i)
                      holders.push_back(held);
                  SharingPtr<Base> moved(std::move(holders.back()));
                  holders.back() = std::move(moved);
                  holders.insert(holders.begin(), held);  // shifts by moving
                  EXPECT_EQ(holders.front()->value, 7);
              }),
              1u);
    EXPECT_TRUE(held.Alone());
}
