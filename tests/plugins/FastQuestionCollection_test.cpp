// The fast-question collection: refusals, eviction on insertion, the clean-up walk cut once in ID order, the
// memory-limit setting in bytes, and the removal task's cut-off, all on a clock the test moves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlugInsTestSupport.h"
#include "plugins/FastQuestionCollection.h"
#include "plugins/FastQuestionRemovalTask.h"

using namespace pluginstest;

namespace {

constexpr uint32_t MiB = 1048576;
constexpr int64_t minute = 60000000;

std::string Std(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

SerializedFastQuestion Question(uint32_t id, const std::string& body)
{
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    return SerializedFastQuestion{id, 77, std::vector<uint32_t>{1}, CopiedUString<UTF8>(UStringRef<UTF8>(p, p + body.size()))};
}

class FastQuestionCollectionTest : public ::testing::Test {
protected:
    FastQuestionCollectionTest() : collection([this] { return now; }) {}

    bool Add(uint32_t id, size_t bytes, char fill = 'q') { return collection.AddFastQuestion(Question(id, std::string(bytes, fill))); }
    std::string Body(uint32_t id) const { return Std(collection.GetFastQuestion(id).Ref()); }
    // The IDs among candidates that hold a body; checks that the estimate is the sum of those bodies.
    std::vector<uint32_t> Held(const std::vector<uint32_t>& candidates) const
    {
        std::vector<uint32_t> held;
        uint64_t sum = 0;
        for (uint32_t id : candidates) {
            const std::string body = Body(id);
            if (!body.empty()) held.push_back(id);
            sum += body.size();
        }
        EXPECT_EQ(collection.GetCollectionSize(), sum);
        return held;
    }

    KivRoot root;
    Instant now = Instant(1800000000LL * 1000000);
    FastQuestionCollection collection;
};

TEST_F(FastQuestionCollectionTest, DuplicateIdIsRefusedAndTheFirstBodyStays)
{
    EXPECT_TRUE(collection.AddFastQuestion(Question(5, "first")));
    now += TimeInterval(90 * minute);
    EXPECT_FALSE(collection.AddFastQuestion(Question(5, "second, longer")));
    EXPECT_EQ(Body(5), "first");
    EXPECT_EQ(collection.GetCollectionSize(), 5u);
    // The first arrival is kept too: an hour's cut-off made now removes it.
    collection.CleanUpQueues(now - TimeInterval(60 * minute), MiB);
    EXPECT_EQ(Body(5), "");
    EXPECT_EQ(collection.GetCollectionSize(), 0u);
}

TEST_F(FastQuestionCollectionTest, InsertionKeepsTheBodiesWithinTheLimit)
{
    SetNumber("Query", "MemoryLimit", 1);
    EXPECT_FALSE(Add(1, MiB + 1));
    EXPECT_EQ(collection.GetCollectionSize(), 0u);
    EXPECT_TRUE(Add(2, MiB));
    EXPECT_EQ(Held({1, 2}), (std::vector<uint32_t>{2}));

    // At the limit a higher ID evicts from the lowest up until the rest fits.
    EXPECT_TRUE(Add(10, 300000));
    EXPECT_EQ(Held({2, 10}), (std::vector<uint32_t>{10}));
    EXPECT_TRUE(Add(11, 300000));
    EXPECT_TRUE(Add(12, 300000));
    EXPECT_TRUE(Add(13, 300000));
    EXPECT_EQ(Held({10, 11, 12, 13}), (std::vector<uint32_t>{11, 12, 13}));

    // The lowest ID of all is stored, evicted again at once, and still reported stored.
    EXPECT_TRUE(Add(3, 300000));
    EXPECT_EQ(Held({3, 11, 12, 13}), (std::vector<uint32_t>{11, 12, 13}));
}

TEST_F(FastQuestionCollectionTest, MemoryLimitIsMegabytesInSixtyFourBitsHeldAtTheThirtyTwoBitMaximum)
{
    const struct {
        uint32_t megabytes;
        uint32_t bytes;
    } cases[] = {{0, 0}, {1, MiB}, {100, 100 * MiB}, {4095, 4095u * MiB}, {4096, 4294967295u}, {4294967295u, 4294967295u}};
    for (const auto& c : cases) {
        SetNumber("Query", "MemoryLimit", c.megabytes);
        EXPECT_EQ(FastQuestionMemoryLimit(), c.bytes) << c.megabytes;
    }
    // Nothing stored: the default, 100 MiB.
    EXPECT_TRUE(Add(1, 5));

    SetNumber("Query", "MemoryLimit", 4096);
    EXPECT_TRUE(Add(2, 5));
    SetNumber("Query", "MemoryLimit", 0);
    EXPECT_FALSE(Add(3, 1));
    EXPECT_EQ(Held({1, 2, 3}), (std::vector<uint32_t>{1, 2}));
}

TEST_F(FastQuestionCollectionTest, CleanUpCutsOnceWalkingDownFromTheHighestId)
{
    CapturingLog log;
    // Arrivals: 1 and 2 recent, 3 old, 4 and 5 recent.
    const Instant start = now;
    ASSERT_TRUE(Add(3, 10));
    now += TimeInterval(30 * minute);
    for (uint32_t id : {1u, 2u, 4u, 5u}) ASSERT_TRUE(Add(id, 10));

    // Everything fits and is newer than the cut-off: nothing removed, nothing logged.
    collection.CleanUpQueues(start - TimeInterval(minute), MiB);
    EXPECT_EQ(Held({1, 2, 3, 4, 5}), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(log.Count("debug", "Memory or Time limit reached. Cleaning up."), 0u);

    // The old entry takes every lower ID with it, however recent.
    collection.CleanUpQueues(start + TimeInterval(minute), MiB);
    EXPECT_EQ(Held({1, 2, 3, 4, 5}), (std::vector<uint32_t>{4, 5}));
    EXPECT_TRUE(log.WaitFor("debug", "Memory or Time limit reached. Cleaning up."));

    // The byte limit stops the walk where the sum first passes it.
    ASSERT_TRUE(Add(6, 10));
    collection.CleanUpQueues(start, 20);
    EXPECT_EQ(Held({4, 5, 6}), (std::vector<uint32_t>{5, 6}));
}

TEST_F(FastQuestionCollectionTest, ZeroLimitFromTheEarliestInstantKeepsOnlyEmptyBodiesAboveTheCut)
{
    ASSERT_TRUE(Add(1, 4));
    ASSERT_TRUE(Add(2, 4));
    ASSERT_TRUE(Add(3, 0));
    ASSERT_TRUE(Add(4, 0));
    collection.CleanUpQueues(Instant(INT64_MIN), 0);
    EXPECT_EQ(Held({1, 2}), std::vector<uint32_t>{});
    // 3 and 4 are still held (their IDs are refused again), with nothing to fetch.
    EXPECT_FALSE(Add(3, 1));
    EXPECT_FALSE(Add(4, 1));
    EXPECT_TRUE(Add(2, 1));
}

TEST_F(FastQuestionCollectionTest, RemovalTaskCutsAtMinTimeMinutesBeforeNow)
{
    // Default MinTime, 60: a question becomes due after an hour, and takes every lower ID with it.
    ASSERT_TRUE(Add(8, 10));
    now += TimeInterval(30 * minute);
    ASSERT_TRUE(Add(7, 10));
    ASSERT_TRUE(Add(9, 10));
    now += TimeInterval(30 * minute);
    FastQuestionRemovalTask(collection);
    EXPECT_EQ(Held({7, 8, 9}), (std::vector<uint32_t>{7, 8, 9}));
    now += TimeInterval(1000000);
    FastQuestionRemovalTask(collection);
    EXPECT_EQ(Held({7, 8, 9}), (std::vector<uint32_t>{9}));

    // A very large MinTime leaves only the memory limit.
    SetNumber("Query", "MinTime", 4294967295u);
    SetNumber("Query", "MemoryLimit", 0);
    ASSERT_TRUE(Add(10, 0));
    FastQuestionRemovalTask(collection);
    EXPECT_EQ(Held({9}), std::vector<uint32_t>{});

    // MinTime 0: one run empties the collection of everything that arrived before it.
    SetNumber("Query", "MinTime", 0);
    SetNumber("Query", "MemoryLimit", 100);
    for (uint32_t id = 20; id < 25; ++id) ASSERT_TRUE(Add(id, 10));
    now += TimeInterval(1000000);
    FastQuestionRemovalTask(collection);
    EXPECT_EQ(Held({20, 21, 22, 23, 24}), std::vector<uint32_t>{});
    EXPECT_EQ(collection.GetCollectionSize(), 0u);
}

TEST(FastQuestionCollectionProcess, TheIsOneCollection)
{
    EXPECT_EQ(&FastQuestionCollection::The(), &FastQuestionCollection::The());
}

}  // namespace
