// Numbered names handed out on many threads at once are all different.

#include "results/PostResultsFileCounter.h"

#include "ResultsTestSupport.h"

#include <set>
#include <thread>

using namespace resultstest;

TEST_F(ResultsTest, EightThreadsGetEightThousandDistinctNames)
{
    PostResultsFileCounter counter(Location(""));
    std::vector<std::vector<std::string>> names(8);
    std::vector<std::thread> threads;
    for (auto& list : names)
        threads.emplace_back([&counter, &list] {
            for (int i = 0; i < 1000; ++i)
                list.push_back(Str(counter.Next().Name().NameURef()));
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> all;
    for (const auto& list : names)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_EQ(*all.begin(), "0000000000000001");
    EXPECT_EQ(*all.rbegin(), "0000000000001f40");
}
