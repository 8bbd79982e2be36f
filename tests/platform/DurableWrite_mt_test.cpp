// Concurrent durable writes into one directory: each forces its own file and the directory after its rename.

#include "platform/DurableWrite.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DurableWriteTestSupport.h"
#include "FileTestSupport.h"

using namespace durabletest;
using namespace filetest;

// Eight writers into one directory at once, every way in: each succeeds, each file is forced once and the
// directory once a write (no writer leans on another's sync), and each file is whole under its own name with
// no temporary file left.
TEST(DurableWrite, ConcurrentWritersEachForceTheirFileAndTheDirectory)
{
    constexpr size_t kCount = 8;
    TempDir dir;
    const ForcedWriteCounts before = ForcedWrites();
    std::vector<int> results(kCount, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "report" + std::to_string(i);
            results[i] = kWriters[i % kWriterCount].write(dir / name, name + " body") ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) thread.join();
    const ForcedWriteCounts after = ForcedWrites();

    EXPECT_EQ(results, std::vector<int>(kCount, 1));
    EXPECT_EQ(after.files - before.files, kCount);
    EXPECT_EQ(after.directories - before.directories, kCount);
    for (size_t i = 0; i < kCount; ++i) {
        const std::string name = "report" + std::to_string(i);
        EXPECT_EQ(ReadFileBytes(dir / name), name + " body");
    }
    EXPECT_EQ(Entries(dir.Path()).size(), kCount);
}
