// The shared counter on many threads: one recounts, the others answer at once from the stored totals.

#include "results/BufferDirCounter.h"

#include "ResultsTestSupport.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace resultstest;

// The clock jumps 6 seconds per file, past the recount pause, so recounts keep running against a
// growing directory. How often the askers see an overload depends on scheduling, so that number is
// not checked.
TEST_F(ResultsTest, ConcurrentOverloadQuestionsWhileFilesArrive)
{
    ASSERT_EQ(::mkdir(Path("buffer").c_str(), 0755), 0);
    std::atomic<int64_t> now{0};
    BufferDirCounter counter([&now] { return TimeMark(now.load()); });
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            WriteFile(Path("buffer/f" + std::to_string(i)), "12345");
            now += 6000000;
        }
        stop = true;
    });
    std::vector<std::thread> askers;
    std::atomic<int> overloaded{0};
    for (int t = 0; t < 6; ++t)
        askers.emplace_back([&] {
            while (!stop)
                if (counter.IsOverloaded(Location("buffer"), 100, 1u << 20))
                    ++overloaded;
        });
    writer.join();
    for (std::thread& asker : askers)
        asker.join();
    // One more step past the pause makes the last question recount with every file in place: 200
    // files against a limit of 100, and 200 * 5 = 1000 bytes.
    now += 6000000;
    EXPECT_TRUE(counter.IsOverloaded(Location("buffer"), 100, 1u << 20));
    EXPECT_EQ(counter.GetTotalCount(), 200u);
    EXPECT_EQ(counter.GetTotalBytes(), 1000u);
}
