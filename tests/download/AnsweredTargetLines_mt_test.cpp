// Remembered answers asked and added by many request threads at once while the stamp moves on: an answer is
// only ever found under the stamp it was added with.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "download/AnsweredTargetLines.h"

TEST(AnsweredTargetLinesThreads, AnswersAreFoundOnlyUnderTheirOwnStamp)
{
    AnsweredTargetLines lines;
    std::atomic<uint64_t> rows{1};
    std::atomic<int> wrong{0};
    std::atomic<uint64_t> found{0};
    constexpr int cThreads = 8;
    constexpr int cRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < cRounds; ++i) {
                AnsweredTargetLines::Stamp stamp;
                // One thread deletes a row now and then; the others read the stamp as a post would.
                stamp.rows = t == 0 && i % 100 == 0 ? rows.fetch_add(1) + 1 : rows.load();
                const std::string line = "line " + std::to_string(i % 64);
                const std::string answer = line + " under " + std::to_string(stamp.rows);
                std::string out;
                if (lines.Find(line, stamp, out)) {
                    found.fetch_add(1);
                    if (out != answer)
                        wrong.fetch_add(1);
                } else {
                    lines.Add(line, answer, stamp);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(found.load(), 0u);
    EXPECT_EQ(lines.Hits(), found.load());
}
