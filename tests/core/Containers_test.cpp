/*
 * Checks containers whose elements keep their address while they grow or shrink: an array made of
 * blocks, a stack of fixed size, a stack made of pieces, and a list whose links sit inside the
 * items; a millisecond sleep is tested as well. Two counters shared by the tests do the observing:
 * the replaced operator new counts allocations, and Tracked counts its living objects. Allocation
 * tests read the counter before a step and compare afterwards, so nothing else may allocate in
 * between. Tracked::alive has to be back at 0 when a test ends, or the next one starts from a
 * wrong count.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/ExtensibleArray.h"
#include "core/FiniteStack.h"
#include "core/List.h"
#include "core/MilliSecondSleep.h"
#include "core/StackOf.h"

namespace {
// Raised by the new operators below and not lowered by delete, so the difference of two readings
// is the number of allocations, not of blocks still held.
unsigned long allocations = 0;

// Counts its own constructions and destructions.
struct Tracked {
    static int alive;
    int value;
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() { --alive; }
    // This also rules out moving, so a container that relocated its elements would not compile
    // with Tracked.
    Tracked(const Tracked&) = delete;
};
int Tracked::alive = 0;
}  // namespace

// These definitions replace the global operators for the whole program, the test framework
// included, which is why tests use differences and not absolute counts.
void* operator new(std::size_t size) {
    ++allocations;
    // new must not return null even for size 0, but malloc(0) may, so at least one byte is
    // requested.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above allocates with malloc, so free is the matching release; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized forms are needed too, since the compiler may call them instead; both must release what
// malloc gave.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

TEST(ExtensibleArray, ElementsNeverMove) {
    ExtensibleArray<Tracked, 3> array;
    std::vector<const Tracked*> addresses;
    // Reserved before the counter is read, so that push_back does not allocate in the measured
    // part.
    addresses.reserve(100);
    const unsigned long before = allocations;
    for (int i = 0; i < 3; ++i) addresses.push_back(&array.Add(i));
    EXPECT_EQ(allocations, before);  // the first block is inside the object
    // The first three elements must lie between the start and the end of the array object itself.
    for (const Tracked* p : addresses) {
        EXPECT_GE(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(&array));
        EXPECT_LT(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(&array) + sizeof array);
    }
    addresses.push_back(&array.Add(3));
    EXPECT_EQ(allocations, before + 1);  // block 1: twice the inline size, room for elements 3..8
    for (int i = 4; i < 9; ++i) addresses.push_back(&array.Add(i));
    EXPECT_EQ(allocations, before + 1);
    for (int i = 9; i < 100; ++i) addresses.push_back(&array.Add(i));
    ASSERT_EQ(array.Count(), 100u);
    for (int i = 0; i < 100; ++i) {
        // The addresses were noted as the elements were added, so this fails if later growth moved
        // one.
        EXPECT_EQ(&array[i], addresses[i]) << i;
        EXPECT_EQ(array[i].value, i);
    }
    // Consecutive elements within one block are contiguous.
    EXPECT_EQ(&array[4], &array[3] + 1);
    EXPECT_EQ(Tracked::alive, 100);
    // A number releases that many elements from the end, 100 - 98 = 2 staying; an address, as used
    // below, releases that element only if it is the last.
    array.Release(98u);
    EXPECT_EQ(Tracked::alive, 2);
    EXPECT_TRUE(array.Base().HasBlock(1));  // count 2: offset 4 elements lies in block 1, which is kept
    EXPECT_FALSE(array.Base().HasBlock(2));
    array.Release(&array[0]);                // not the last: nothing
    EXPECT_EQ(array.Count(), 2u);
    array.Release(&array[1]);
    EXPECT_EQ(array.Count(), 1u);
    array.ReleaseAll();
    EXPECT_EQ(Tracked::alive, 0);
}

// After a release the array keeps blocks up to the one that holds the offset of twice the new
// count and frees those behind it. Memory thus shrinks with the content, but not right at a block
// border.
TEST(ExtensibleArray, ReleaseKeepsOneBlockOfSlack) {
    ExtensibleArray<int, 4> array;  // blocks of 4, 8, 16, ... elements: 0-3, 4-11, 12-27
    for (int i = 0; i < 13; ++i) array.Add(i);
    EXPECT_TRUE(array.Base().HasBlock(2));
    array.Release(8u);  // count 5: offset 10 elements lies in block 1
    EXPECT_TRUE(array.Base().HasBlock(1));
    EXPECT_FALSE(array.Base().HasBlock(2));
    // Indices 5 to 11 fill block 1 to its last place, so the next Add needs block 2, which was
    // freed above.
    for (int i = 5; i < 12; ++i) array.Add(i);
    const unsigned long before = allocations;
    array.Add(12);  // into block 2 again
    EXPECT_EQ(allocations, before + 1);
    array.Release(1u);  // count 12: offset 24 elements still in block 2, kept as slack
    array.Add(12);
    array.Release(1u);
    array.Add(12);
    // Index 12 was released and added twice without another allocation; the slack keeps steps back
    // and forth over a border cheap.
    EXPECT_EQ(allocations, before + 1);
    EXPECT_EQ(array[12], 12);
}

TEST(ExtensibleArray, DestructorDestroysElements) {
    {
        ExtensibleArray<Tracked, 2> array;
        for (int i = 0; i < 10; ++i) array.Add(i);
        EXPECT_EQ(Tracked::alive, 10);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(FiniteStack, FullStackThrows) {
    FiniteStack<long, 6> stack;
    const unsigned long before = allocations;
    for (long i = 0; i < 6; ++i) stack.Push(i);
    EXPECT_TRUE(stack.IsFull());
    EXPECT_THROW(stack.Push(6L), StackFull);
    // The refused push must leave the count and the top as they were.
    EXPECT_EQ(stack.Count(), 6u);
    EXPECT_EQ(stack.Top(), 5);
    // Depth counts from the top: 0 is the newest element, 5 the oldest of six, and a depth equal
    // to the count gives null.
    EXPECT_EQ(*stack.AtDepth(5), 0);
    EXPECT_EQ(stack.AtDepth(6), nullptr);
    long* bottom = stack.AtDepth(5);
    stack.Pop(2);
    EXPECT_EQ(stack.Top(), 3);
    // With six elements the bottom was at depth 5; with four left it is at depth 3.
    EXPECT_EQ(stack.AtDepth(3), bottom);  // elements do not move
    stack.Push(9L);
    EXPECT_EQ(stack.Top(), 9);
    stack.PopAll();
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_EQ(allocations, before);
}

TEST(FiniteStack, DestroysPoppedAndRemainingElements) {
    {
        FiniteStack<Tracked, 3> stack;
        // Push builds the element in place from the argument, as a Tracked cannot be copied in.
        stack.Push(1);
        stack.Push(2);
        stack.Pop();
        EXPECT_EQ(Tracked::alive, 1);
        stack.Push(3);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(StackOf, GrowsByDoublingPiecesAndReusesTheSpare) {
    // The caller lends the first piece, so it must be aligned for the element type and outlive the
    // stack; hence it is declared first.
    alignas(int) unsigned char first[4 * sizeof(int)];
    StackOf<int> stack(Data(first, sizeof first));
    std::vector<int*> addresses;
    addresses.reserve(12);
    const unsigned long before = allocations;
    for (int i = 0; i < 4; ++i) addresses.push_back(&stack.Push(i));
    EXPECT_EQ(allocations, before);
    addresses.push_back(&stack.Push(4));
    EXPECT_EQ(allocations, before + 1);  // a piece of 8
    for (int i = 5; i < 12; ++i) addresses.push_back(&stack.Push(i));
    EXPECT_EQ(allocations, before + 1);  // 4 + 8 elements fit
    for (int d = 0; d < 12; ++d) {
        // The newest element is number 11 at depth 0. From depth 7 to 8 the walk crosses from the
        // piece of 8 into the first one.
        EXPECT_EQ(stack.AtDepth(d), addresses[11 - d]) << d;
        EXPECT_EQ(*stack.AtDepth(d), 11 - d);
    }
    EXPECT_EQ(stack.AtDepth(12), nullptr);

    stack.Pop(8);  // back to 4: the piece of 8 becomes the spare
    EXPECT_EQ(stack.Count(), 4u);
    EXPECT_TRUE(stack.Base().HasSpare());
    EXPECT_EQ(stack.Top(), 3);
    EXPECT_EQ(&stack.Top(), addresses[3]);
    stack.Push(40);
    EXPECT_EQ(allocations, before + 1);  // the spare is reused without allocating
    EXPECT_EQ(stack.Base().PiecesAllocated(), 1u);
    // With 40 pushed there are 5 elements; nine more make 14, past the 12 that both pieces hold.
    for (int i = 0; i < 9; ++i) stack.Push(i);  // beyond 12: a piece of 16
    EXPECT_EQ(stack.Base().PiecesAllocated(), 2u);
    stack.PopAll();
    EXPECT_EQ(stack.Count(), 0u);
    // PopAll gives up the spare too, whereas Pop above kept it.
    EXPECT_FALSE(stack.Base().HasSpare());
    stack.Push(1);
    EXPECT_EQ(&stack.Top(), addresses[0]);  // back in the first piece
}

TEST(StackOf, DestroysElements) {
    alignas(Tracked) unsigned char first[2 * sizeof(Tracked)];
    {
        StackOf<Tracked> stack(Data(first, sizeof first));
        // Pieces of 2, 4 and 8: the seventh element opens the third piece, so Pop(3) goes back
        // over a border.
        for (int i = 0; i < 7; ++i) stack.Push(i);
        stack.Pop(3);
        EXPECT_EQ(Tracked::alive, 4);
        EXPECT_EQ(stack.Top().value, 3);
        stack.Pop();
        EXPECT_EQ(stack.Top().value, 2);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

namespace {
// An item carries its own link, and the link is given the item's address so that Object() leads
// back to it. An item must therefore stay where it is while it is listed.
struct Item {
    explicit Item(char n) : name(n) {}
    char name;
    ListLink<Item> link{this};
};

std::string Names(const ListOf<Item>& list) {
    std::string s;
    // The list walks plain nodes; DownCast turns one into the typed link, which knows its item.
    for (const ListNode* n = list.First(); n; n = n->Next()) s += ListOf<Item>::DownCast(n)->Object()->name;
    return s;
}
// '-' for no node lets a missing neighbour fail as a wrong letter and not as a null access.
char NameOf(ListNode* n) { return n ? ListOf<Item>::DownCast(n)->Object()->name : '-'; }
}  // namespace

TEST(List, AddAndRemoveInEveryPlace) {
    Item a('a'), b('b'), c('c'), d('d');
    ListOf<Item> list;
    // The tag object picks the place: AfterEnd and BeforeStart refer to the list, Before and After
    // to the node or loop that follows.
    list.Add(b.link, AfterEnd());
    list.Add(a.link, BeforeStart());
    list.Add(d.link, AfterEnd());
    list.Add(c.link, Before(), d.link);
    EXPECT_EQ(Names(list), "abcd");
    EXPECT_EQ(list.Count(), 4u);
    list.Remove(b.link);
    EXPECT_EQ(b.link.InList(), nullptr);
    EXPECT_EQ(Names(list), "acd");
    list.Add(b.link, After(), c.link);
    EXPECT_EQ(Names(list), "acbd");
    list.Add(b.link, AfterEnd());  // already in the list: moved
    EXPECT_EQ(Names(list), "acdb");
    {
        Item e('e');
        list.Add(e.link, After(), a.link);
        EXPECT_EQ(Names(list), "aecdb");
    }  // a node leaves its list when destroyed
    EXPECT_EQ(Names(list), "acdb");
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(a.link.InList(), nullptr);
}

TEST(List, LoopSurvivesRemovalOfItsNode) {
    Item a('a'), b('b'), c('c'), d('d');
    ListOf<Item> list;
    for (Item* i : {&a, &b, &c}) list.Add(i->link, AfterEnd());

    ListLoop loop(list);
    ++loop;
    EXPECT_EQ(NameOf(loop.Current()), 'b');
    list.Remove(b.link);
    // The loop now stands in the gap that b left: there is no current node, but both neighbours
    // are still known.
    EXPECT_EQ(loop.Current(), nullptr);
    EXPECT_EQ(NameOf(loop.Next()), 'c');
    EXPECT_EQ(NameOf(loop.Previous()), 'a');
    list.Add(d.link, Before(), c.link);  // in the gap, before the node the loop steps on to
    ++loop;
    EXPECT_EQ(NameOf(loop.Current()), 'd');
    ++loop;
    EXPECT_EQ(NameOf(loop.Current()), 'c');
    ++loop;
    EXPECT_TRUE(loop.Finished());
}

TEST(List, RemovingEveryNodeWhileLooping) {
    // Held by pointer so that the items stay at their addresses while the vector grows.
    std::vector<std::unique_ptr<Item>> items;
    ListOf<Item> list;
    for (char n : std::string("abcdef")) {
        items.push_back(std::make_unique<Item>(n));
        list.Add(items.back()->link, AfterEnd());
    }
    std::string seen;
    for (ListLoop loop(list); !loop.Finished(); ++loop) {
        seen += NameOf(loop.Current());
        // Removing the current node is allowed, because ++ then goes on to the neighbour the loop
        // remembers.
        list.Remove(*loop.Current());
    }
    EXPECT_EQ(seen, "abcdef");
    EXPECT_TRUE(list.IsEmpty());
}

TEST(List, RememberedNeighboursFollowFurtherChanges) {
    Item a('a'), b('b'), c('c'), d('d'), x('x'), y('y');
    ListOf<Item> list;
    for (Item* i : {&a, &b, &c, &d}) list.Add(i->link, AfterEnd());
    ListLoop loop(list);
    ++loop;  // on b
    list.Remove(b.link);
    list.Remove(c.link);  // the remembered next moves on to d
    EXPECT_EQ(NameOf(loop.Next()), 'd');
    list.Remove(a.link);  // the remembered previous moves back to none
    EXPECT_EQ(loop.Previous(), nullptr);
    list.Add(x.link, Before(), loop);  // no previous: first
    list.Add(y.link, After(), loop);   // before the next node
    EXPECT_EQ(Names(list), "xyd");
    // After the removals only d was left; x went in before the gap and y behind it, so y is the
    // next node.
    ++loop;
    EXPECT_EQ(NameOf(loop.Current()), 'y');
    // The loop stands on a node again, so After now means directly behind y.
    list.Add(b.link, After(), loop);
    EXPECT_EQ(Names(list), "xybd");
    // A second loop on the same list, standing on x; it too must follow the removal of its node.
    ListLoop second(list);
    list.Remove(x.link);
    ++second;
    EXPECT_EQ(NameOf(second.Current()), 'y');
}

TEST(List, DestroyedListDetachesNodesAndLoops) {
    Item a('a');
    {
        ListOf<Item> list;
        list.Add(a.link, AfterEnd());
    }
    EXPECT_EQ(a.link.InList(), nullptr);  // the node may outlive the list
    auto list = std::make_unique<ListOf<Item>>();
    list->Add(a.link, AfterEnd());
    ListLoop loop(*list);
    // The loop outlives its list: it must count as finished, and another step must not touch the
    // freed list.
    list.reset();
    EXPECT_TRUE(loop.Finished());
    ++loop;
    EXPECT_TRUE(loop.Finished());
}

TEST(MilliSecondSleep, SleepsAtLeastTheTime) {
    // steady_clock does not jump when the system time is set, so the difference is the time really
    // passed.
    const auto start = std::chrono::steady_clock::now();
    MilliSecondSleep(20);
    MilliSecondSleep(0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(MilliSecondSleep, ASignalDoesNotCutItShort) {
    struct sigaction action {};
    struct sigaction previous {};
    // An empty handler is enough, but there must be one: by default SIGALRM ends the process.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the sleep call is interrupted
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // Repeating, so that signals keep arriving while it sleeps however late the sleep starts.
    itimerval timer{};
    timer.it_value.tv_usec = 5000;
    timer.it_interval.tv_usec = 5000;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    // A signal arrives every 5 ms, so the sleep is cut off several times and has to go on with the
    // remaining time. Starting again with the full 40 ms would not finish while the timer runs.
    MilliSecondSleep(40);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const itimerval off{};
    // The timer is stopped before the old handler returns, since a late SIGALRM could otherwise
    // meet the default action.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(elapsed, std::chrono::milliseconds(40));
}
