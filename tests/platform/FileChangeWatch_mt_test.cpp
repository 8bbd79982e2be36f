#include "platform/FileChangeWatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Threads looking at once after a change all see it: the one that takes the notification has given the path its
// new mark before any other can look.
TEST(FileChangeWatchThreads, EveryThreadLookingAfterAChangeSeesItsNewMark)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivwatchmt.XXXXXX";
    ASSERT_NE(::mkdtemp(&root[0]), nullptr);
    const std::string file = root + "/settings.config";
    const auto put = [&](int round) {
        const std::string temporary = root + "/new";
        std::FILE* out = std::fopen(temporary.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fprintf(out, "K = %d\n", round);
        std::fclose(out);
        ASSERT_EQ(std::rename(temporary.c_str(), file.c_str()), 0);
    };
    put(0);
    uint64_t previous = FileChangeWatch::Mark(file);
    ASSERT_NE(previous, 0u);
    constexpr int kThreads = 8;
    for (int round = 1; round <= 40; ++round) {
        put(round);
        std::vector<uint64_t> seen(kThreads, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&seen, &file, i] {
                // Another path asked beside it, so that the threads also poll for each other.
                const std::string paths[2] = {file, file + ".other"};
                uint64_t marks[2] = {};
                FileChangeWatch::Marks(paths, 2, marks);
                seen[i] = marks[0];
            });
        for (std::thread& thread : threads) thread.join();
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_NE(seen[i], previous) << "round " << round << ", thread " << i;
            EXPECT_EQ(seen[i], seen[0]) << "round " << round << ", thread " << i;
        }
        previous = seen[0];
    }
    std::system(("rm -rf '" + root + "'").c_str());
}
