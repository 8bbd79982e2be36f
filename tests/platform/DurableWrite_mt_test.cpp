// Concurrent durable writes into one directory: the directory syncs they share, and the failure of a shared one.

#include "platform/DurableWrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DurableWriteTestSupport.h"
#include "FileTestSupport.h"

using namespace durabletest;
using namespace filetest;
using Step = DurableWriteFaults::Step;

namespace {

// Holds the first directory sync until `sharers` other writers wait for the next one, so that they share it
// (whatever the scheduler does), and lists the directory as each sync begins: what that sync makes durable.
// atSync runs as each begins, with its number from 0.
class SyncRecorder {
public:
    SyncRecorder(const std::string& directory, size_t sharers, std::function<void(size_t)> atSync = {})
    {
        DurableWriteFaults::BeforeDirectorySync([=](const std::string& synced) {
            if (synced != directory) return;
            if (first.exchange(false)) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (DurableWriteFaults::WaitingForDirectorySync(directory) < sharers &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (atSync) atSync(listings.size());
            listings.push_back(Entries(directory));
        });
    }
    ~SyncRecorder() { DurableWriteFaults::BeforeDirectorySync({}); }

    // Whether a sync among the first `completed` had the name in its directory when it began.
    bool Covered(const std::string& name, size_t completed)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < completed && i < listings.size(); ++i)
            if (std::find(listings[i].begin(), listings[i].end(), name) != listings[i].end()) return true;
        return false;
    }

private:
    std::atomic<bool> first{true};
    std::mutex mutex;
    std::vector<std::vector<std::string>> listings;
};

}  // namespace

// Eight writers into one directory, every way in: the seven that arrive while the first one's directory sync runs
// share the next one (two syncs, not eight), each file is forced once, and no writer returns before a sync that
// began with its file under its name has ended.
TEST(DurableWrite, ConcurrentWritersShareTheDirectorySync)
{
    constexpr size_t kCount = 8;
    TempDir dir;
    SyncRecorder recorder(dir.Path(), kCount - 1);
    const ForcedWriteCounts before = ForcedWrites();
    std::vector<int> results(kCount, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "report" + std::to_string(i);
            const bool ok = kWriters[i % kWriterCount].write(dir / name, name + " body");
            const size_t completed = ForcedWrites().directories - before.directories;
            results[i] = ok && recorder.Covered(name, completed) ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) thread.join();
    const ForcedWriteCounts after = ForcedWrites();

    EXPECT_EQ(results, std::vector<int>(kCount, 1));
    EXPECT_EQ(after.directories - before.directories, 2u);
    EXPECT_EQ(after.files - before.files, kCount);
    for (size_t i = 0; i < kCount; ++i) {
        const std::string name = "report" + std::to_string(i);
        EXPECT_EQ(ReadFileBytes(dir / name), name + " body");
    }
    EXPECT_EQ(Entries(dir.Path()).size(), kCount);
}

// A shared sync that fails is every sharer's failure: the writer alone in the first sync succeeds, the three that
// shared the failed one report it, each with its new file in place (the renames stand) and nothing else left.
TEST(DurableWrite, AFailedSharedSyncFailsEveryWriterItCovered)
{
    constexpr size_t kCount = 4;
    TempDir dir;
    SyncRecorder recorder(dir.Path(), kCount - 1, [](size_t sync) {
        if (sync == 1) DurableWriteFaults::FailNextAt(Step::DirectorySync, EIO);
    });
    std::atomic<int> succeeded{0}, failed{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "state" + std::to_string(i);
            const bool ok = kWriters[i % kWriterCount].write(dir / name, name);
            ++(ok ? succeeded : failed);
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(failed.load(), 3);
    for (size_t i = 0; i < kCount; ++i) {
        const std::string name = "state" + std::to_string(i);
        EXPECT_EQ(ReadFileBytes(dir / name), name);
    }
    EXPECT_EQ(Entries(dir.Path()).size(), kCount);
    EXPECT_TRUE(kWriters[0].write(dir / "state0", "again"));
}
