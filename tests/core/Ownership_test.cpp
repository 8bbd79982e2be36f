#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/AutoPtr.h"
#include "core/CriticalSectionPL.h"
#include "core/MutexGuarded.h"
#include "core/NullOr.h"
#include "core/Owned.h"
#include "core/SharingPtr.h"

namespace {

// Counts the live objects and the deletions.
struct Tracked {
    explicit Tracked(int v = 0) : value(v) { ++live; }
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    virtual ~Tracked() { --live; }
    bool operator==(const Tracked& other) const { return value == other.value; }
    bool operator<(const Tracked& other) const { return value < other.value; }
    int value;
    static int live;
};
int Tracked::live = 0;

struct Derived : Tracked {
    explicit Derived(std::string* log) : log(log) {}
    ~Derived() override { *log += "derived gone;"; }
    std::string* log;
};

struct RecordingDisposer {
    static std::vector<int>& Disposed()
    {
        static std::vector<int> disposed;
        return disposed;
    }
    static void Dispose(int value) { Disposed().push_back(value); }
};

}  // namespace

TEST(AutoPtr, IsMoveOnlyAndMovingEmptiesTheSource)
{
    static_assert(!std::is_copy_constructible<AutoPtr<Tracked>>::value, "ownership never moves on a copy");
    static_assert(!std::is_copy_assignable<AutoPtr<Tracked>>::value, "ownership never moves on a copy");
    {
        AutoPtr<Tracked> a = Create<Tracked>(7);
        AutoPtr<Tracked> b(std::move(a));
        EXPECT_TRUE(a.IsNull());
        EXPECT_EQ(b->value, 7);
        AutoPtr<Tracked> c = Create<Tracked>(8);
        c = std::move(b);  // the object c held before is deleted
        EXPECT_EQ(Tracked::live, 1);
        EXPECT_EQ(c->value, 7);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(AutoPtr, DeletesThroughTheVirtualDestructor)
{
    std::string log;
    {
        AutoPtr<Tracked> base(new Derived(&log));
    }
    EXPECT_EQ(log, "derived gone;");
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Owned, DisposesOnlyNonEmptyValuesAndOnMoveAssignment)
{
    RecordingDisposer::Disposed().clear();
    {
        Owned<int, RecordingDisposer> empty(0);
        Owned<int, RecordingDisposer> a(5);
        Owned<int, RecordingDisposer> b(6);
        b = std::move(a);  // takes 5, then disposes 6
        EXPECT_EQ(RecordingDisposer::Disposed(), std::vector<int>{6});
        EXPECT_TRUE(a.IsEmpty());
        EXPECT_EQ(b.Get(), 5);
        Owned<int, RecordingDisposer>& alias = b;
        b = std::move(alias);  // assigning to itself keeps the value
        EXPECT_EQ(b.Get(), 5);
    }
    EXPECT_EQ(RecordingDisposer::Disposed(), (std::vector<int>{6, 5}));
    static_assert(!std::is_copy_constructible<Owned<int, RecordingDisposer>>::value, "one owner");
}

TEST(SharingPtr, LastHolderDeletesAndSelfAssignmentKeepsTheObject)
{
    {
        SharingPtr<Tracked> a(new Tracked(3));
        EXPECT_TRUE(a.Alone());
        {
            SharingPtr<Tracked> b(a);
            EXPECT_FALSE(a.Alone());
            EXPECT_EQ(b.Get(), a.Get());
        }
        EXPECT_TRUE(a.Alone());
        SharingPtr<Tracked>& same = a;
        a = same;
        EXPECT_EQ(a->value, 3);
        EXPECT_EQ(Tracked::live, 1);

        SharingPtr<Tracked> other(new Tracked(4));
        other = a;  // 4 had one holder: released and deleted
        EXPECT_EQ(Tracked::live, 1);
        EXPECT_EQ(other->value, 3);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SharingPtr, AMoveHandsTheHoldOverAndLeavesTheSourceNull)
{
    std::string log;
    {
        SharingPtr<Tracked> a(new Tracked(5));
        SharingPtr<Tracked> keep(a);
        SharingPtr<Tracked> b(std::move(a));
        EXPECT_TRUE(a.IsNull());
        EXPECT_EQ(a.Get(), nullptr);
        EXPECT_EQ(b->value, 5);
        EXPECT_FALSE(b.Alone());  // still two holders: keep and b
        keep = SharingPtr<Tracked>();
        EXPECT_TRUE(b.Alone());  // the move added no holder that would now linger

        SharingPtr<Tracked> c(new Tracked(6));
        c = std::move(b);  // 6 had one holder: deleted
        EXPECT_TRUE(b.IsNull());
        EXPECT_EQ(c->value, 5);
        EXPECT_EQ(Tracked::live, 1);
        EXPECT_TRUE(c.Alone());

        SharingPtr<Tracked>& same = c;
        c = std::move(same);  // moving into itself keeps the object
        EXPECT_EQ(c->value, 5);
        EXPECT_EQ(Tracked::live, 1);

        SharingPtr<Tracked> base(SharingPtr<Derived>(new Derived(&log)));
        EXPECT_TRUE(base.Alone());
        SharingPtr<Derived> derived(new Derived(&log));
        SharingPtr<Tracked> fromDerived(std::move(derived));
        EXPECT_TRUE(derived.IsNull());
        EXPECT_TRUE(fromDerived.Alone());
        EXPECT_EQ(Tracked::live, 3);
    }
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(log, "derived gone;derived gone;");
}

TEST(SharingPtr, NullOnesAreAloneAndHoldNothing)
{
    SharingPtr<Tracked> none;
    SharingPtr<Tracked> copy(none);
    EXPECT_TRUE(none.IsNull() && copy.IsNull());
    EXPECT_FALSE(static_cast<bool>(copy));
    EXPECT_TRUE(none.Alone());
    EXPECT_TRUE(copy.Alone());
    SharingPtr<Tracked> held(new Tracked(1));
    held = none;  // releases the object
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_TRUE(held.IsNull());
    held = SharingPtr<Tracked>(new Tracked(2));
    EXPECT_TRUE(held.Alone());
    held = SharingPtr<Tracked>();
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SharingLink, AMovedLinkKeepsTheCount)
{
    SharingLink a;
    SharingLink b(a);
    SharingLink c(std::move(b));
    EXPECT_FALSE(a.Alone());
    EXPECT_FALSE(b.Alone());  // refers to no block
    EXPECT_FALSE(b.Release());
    b = std::move(c);
    EXPECT_FALSE(a.Alone());
    EXPECT_FALSE(c.Release());
    EXPECT_FALSE(b.Release());  // a still holds
    EXPECT_TRUE(a.Alone());
}

TEST(SharingLink, CopiesShareOneCount)
{
    SharingLink a;
    EXPECT_TRUE(a.Alone());
    SharingLink b(a);
    SharingLink c;
    c = b;
    EXPECT_FALSE(a.Alone());
    b = SharingLink();
    c = SharingLink();
    EXPECT_TRUE(a.Alone());
}

TEST(NullOr, CopiesAssignmentAndComparisons)
{
    NullOr<int> none;
    NullOr<int> five(5);
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(*five, 5);
    EXPECT_TRUE(NullOr<int>::Null().IsNull());

    NullOr<int> copy(five);
    *copy = 6;
    EXPECT_EQ(*five, 5);  // a copy has its own block

    copy = none;
    EXPECT_TRUE(copy.IsNull());
    copy = 9;
    NullOr<int>& same = copy;
    copy = same;
    EXPECT_EQ(copy.Value(), 9);
    copy.Reset();
    EXPECT_TRUE(copy.IsNull());

    EXPECT_TRUE(NullOrLessThan(five, none));
    EXPECT_FALSE(NullOrLessThan(none, five));
    EXPECT_FALSE(NullOrLessThan(none, none));
    EXPECT_TRUE(NullOrLessThan(five, NullOr<int>(6)));
    EXPECT_TRUE(NullOrEqual(none, NullOr<int>()));
    EXPECT_FALSE(NullOrEqual(none, five));
    EXPECT_TRUE(NullOrEqual(five, NullOr<int>(5)));

    int seven = 7;
    NullOrRef<int> ref(seven);
    *ref = 8;
    EXPECT_EQ(seven, 8);
    EXPECT_TRUE(NullOrEqual(NullOrConstRef<int>(seven), NullOrConstRef<int>(NullOr<int>(8))));
    EXPECT_TRUE(NullOrRef<int>().IsNull());
}

TEST(NullOr, FailedCopyLeavesTheTargetAsItWas)
{
    struct Fragile {
        explicit Fragile(int v) : value(v) {}
        Fragile(const Fragile& other) : value(other.value)
        {
            if (other.value < 0)
                throw std::runtime_error("copy");
        }
        int value;
    };
    NullOr<Fragile> target(Fragile(1));
    NullOr<Fragile> bad;
    bad = NullOr<Fragile>(Fragile(2));
    bad->value = -1;
    EXPECT_THROW(target = bad, std::runtime_error);
    ASSERT_FALSE(target.IsNull());
    EXPECT_EQ(target->value, 1);
}

TEST(MutexGuarded, AcquireGivesTheValueAndIsReentrantOnOneThread)
{
    MutexGuarded<std::vector<int>> guarded;
    {
        auto outer = guarded.Acquire();
        outer->push_back(1);
        auto inner = guarded.Acquire();  // the holder may acquire again
        inner->push_back(2);
    }
    const MutexGuarded<std::vector<int>>& constant = guarded;
    auto view = constant.Acquire();
    static_assert(std::is_same<decltype(view), ExclusivePointer<const std::vector<int>>>::value, "read-only");
    EXPECT_EQ(*view, (std::vector<int>{1, 2}));
}
