// The in-memory fast results: the limit, eviction of the oldest, batches by budget.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlugInsTestSupport.h"
#include "plugins/RawFastQuestionResultCollection.h"

using namespace pluginstest;

namespace {

using Collection = RawFastQuestionResultCollection;

class RawFastResultsTest : public ::testing::Test {
protected:
    bool Add(size_t bytes, Collection::NextResultActionType action = Collection::Collect, char fill = 'r')
    {
        return collection.AddRawFastQuestionResult({action, std::string(bytes, fill)});
    }
    std::vector<size_t> Take(uint64_t budget)
    {
        std::vector<size_t> sizes;
        for (const auto& entry : collection.GetRawFastQuestionResultCollection(budget))
            sizes.push_back(entry.second.size());
        return sizes;
    }

    KivRoot root;
    Collection collection;
};

} // namespace

TEST_F(RawFastResultsTest, TheLimitDropsTheOldestAndRefusesWhatCannotFit)
{
    SetNumber("Query", "ResultsMemoryLimit", 1);
    const size_t limit = 1048576;
    EXPECT_TRUE(Add(0));
    EXPECT_EQ(collection.GetResultCollectionSize(), 84u);
    EXPECT_TRUE(Add(1000));
    EXPECT_FALSE(Add(limit - 83));
    EXPECT_EQ(collection.GetResultCollectionSize(), 84u + 1084u);
    EXPECT_TRUE(Add(limit - 84, Collection::Forward, 'f'));
    EXPECT_EQ(collection.GetResultCollectionSize(), limit);
    const auto taken = collection.GetRawFastQuestionResultCollection(0);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, Collection::Forward);
    EXPECT_EQ(collection.GetResultCollectionSize(), 0u);
}

TEST_F(RawFastResultsTest, BudgetsTakeTheOldestFirstUpToTheEntryThatReachesThem)
{
    EXPECT_TRUE(Take(0).empty());
    EXPECT_EQ(collection.GetResultCollectionSize(), 0u);
    for (size_t bytes : {10u, 20u, 30u, 40u})
        Add(bytes);
    EXPECT_EQ(Take(1), (std::vector<size_t>{10}));
    EXPECT_EQ(Take(104 + 114), (std::vector<size_t>{20, 30}));
    EXPECT_EQ(Take(1000000), (std::vector<size_t>{40}));
    EXPECT_EQ(collection.GetResultCollectionSize(), 0u);

    Add(1);
    Add(2, Collection::Forward);
    collection.ClearCollection();
    EXPECT_EQ(collection.GetResultCollectionSize(), 0u);
    Add(3);
    EXPECT_EQ(Take(0), (std::vector<size_t>{3}));
}

TEST_F(RawFastResultsTest, ResultsInFlightShareTheLimitWithThoseHeld)
{
    SetNumber("Query", "ResultsMemoryLimit", 1);
    const uint64_t limit = 1048576;
    Add(1000);
    Add(2000);
    collection.TakePeakSize();
    // Room for bytes in flight is made by pushing out the oldest held results, as a new result would.
    EXPECT_TRUE(collection.ReserveInFlight(limit - 2084, limit));
    EXPECT_EQ(collection.GetResultCollectionSize(), 2084u);
    EXPECT_TRUE(collection.ReserveInFlight(1, limit));
    EXPECT_EQ(collection.GetResultCollectionSize(), 0u);
    // Results in flight alone may not pass the limit: refused, nothing reserved.
    EXPECT_FALSE(collection.ReserveInFlight(2084, limit));
    EXPECT_FALSE(collection.ReserveInFlight(UINT64_MAX, limit));  // no wrap-around
    EXPECT_EQ(collection.GetInFlightSize(), limit - 2083);
    collection.ReleaseInFlight(limit - 2083 - 94);
    EXPECT_EQ(collection.GetInFlightSize(), 94u);
    EXPECT_EQ(collection.TakePeakSize(), limit);

    // A reserved result takes its reservation over; a plain addition counts what is in flight too.
    collection.AddReservedResult({Collection::Forward, std::string(10, 'f')}, 94, limit);
    EXPECT_EQ(collection.GetInFlightSize(), 0u);
    EXPECT_EQ(collection.GetResultCollectionSize(), 94u);
    EXPECT_TRUE(collection.ReserveInFlight(limit - 94 - 100, limit));
    EXPECT_TRUE(Add(17));
    EXPECT_EQ(collection.GetResultCollectionSize(), 101u);
    EXPECT_LE(collection.TakePeakSize(), limit);
    collection.ReleaseInFlight(limit);
    EXPECT_EQ(collection.GetInFlightSize(), 0u);
}

TEST_F(RawFastResultsTest, MegabytesAreWidenedAndHeldAtTheThirtyTwoBitMaximum)
{
    struct Case {
        uint32_t megabytes;
        uint32_t bytes;
    } cases[] = {{0, 0}, {1, 1048576}, {4095, 4095u * 1048576u}, {4096, 0xFFFFFFFFu}, {100000, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SetNumber("Query", "ResultsMemoryLimit", c.megabytes);
        EXPECT_EQ(FastResultsMemoryLimit(), c.bytes) << c.megabytes;
    }
    SetNumber("Query", "ResultsMemoryLimit", 4096);
    EXPECT_TRUE(Add(2000000)) << "4096 MB must not wrap to a zero limit";
}
