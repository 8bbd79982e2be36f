#include "platform/FileOperations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"

using namespace filetest;

// Another process may plant a link at the name between the existence test and the creation. The creation
// must then fail as "something is there" and never open, truncate or chmod the link's target.
TEST(FileOperationsRace, CreateFileNeverFollowsALinkPlantedAfterTheCheck)
{
    TempDir dir;
    const std::string name = dir / "new";
    const std::string target = dir / "target";
    WriteFile(target, "precious");
    chmod(target.c_str(), 0640);

    std::atomic<bool> stop{false};
    std::thread planter([&] {
        while (!stop.load()) {
            if (symlink(target.c_str(), name.c_str()) == 0) unlink(name.c_str());
        }
    });
    int created = 0;
    int refused = 0;
    std::string unexpected;
    for (int i = 0; i < 20000 && unexpected.empty(); ++i) {
        try {
            UnixPlatform::CreateFile(Loc(name), FileCreatingInfo{0600});
            ++created;
            struct stat st;
            // The planter cannot replace a regular file, so what is at the name now is what was created.
            if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
                unexpected = "created with mode " + std::to_string(st.st_mode & 07777);
            unlink(name.c_str());
        } catch (const FileFoundError&) {
            ++refused;
        } catch (const FileIOError& e) {
            unexpected = e.what();
        }
        if (ReadFileBytes(target) != "precious" || ModeOf(target) != 0640u) unexpected = "the target was changed";
    }
    stop = true;
    planter.join();
    EXPECT_EQ(unexpected, "");
    EXPECT_EQ(ReadFileBytes(target), "precious");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_GT(created + refused, 0);
}

// Concurrent first users of a folder (first posts of a fresh relay, say) all make it at once: whoever loses the
// mkdir finds the winner's directory, which is success, not "File exists". A file at the name is still refused.
TEST(FileOperationsRace, ManyThreadsForcingOneDirectoryAllSucceed)
{
    constexpr int kThreads = 16;
    constexpr int kRounds = 200;
    TempDir dir;
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::mutex failureLock;
    for (int round = 0; round < kRounds; ++round) {
        const std::string base = dir / ("r" + std::to_string(round));
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Start together so that the look and the mkdir of many threads interleave.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                try {
                    if (t % 2 == 0)
                        ForceDirectoryExistence(Loc(base));
                    else
                        CreateDirectoryTree(Loc(base + "/a/b"));
                } catch (const std::exception& e) {
                    ++failures;
                    std::lock_guard<std::mutex> hold(failureLock);
                    if (firstFailure.empty()) firstFailure = e.what();
                }
            });
        }
        for (auto& thread : threads) thread.join();
        struct stat st;
        ASSERT_EQ(stat((base + "/a/b").c_str(), &st), 0);
        ASSERT_TRUE(S_ISDIR(st.st_mode));
    }
    EXPECT_EQ(failures.load(), 0) << firstFailure;

    const std::string file = dir / "file";
    WriteFile(file, "x");
    EXPECT_THROW(ForceDirectoryExistence(Loc(file)), FileFoundError);
}
