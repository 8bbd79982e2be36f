// Connections racing to change one target: the check of the allowed change and the write are one step, so
// exactly one of them moves a FAILED row to QUEUED and the others find it QUEUED.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DownloadStateFixture.h"
#include "download/DownloadState.h"

using namespace downloadtest;

TEST(DownloadStateChange, OneOfManyConnectionsWinsAForbiddenRepeat)
{
    TestDownloadSettings settings;
    InitializeDownloadState(settings, false);
    const DownloadRequestTarget target = DownloadRequestTarget::URLRequest(1);
    for (int round = 0; round < 5; ++round) {
        DownloadState(settings).MarkFailed(target, DownloadError());
        constexpr int cThreads = 6;
        std::atomic<int> won{0}, refused{0}, ready{0};
        std::mutex mutex;
        std::condition_variable go;
        bool started = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < cThreads; ++i) {
            threads.emplace_back([&] {
                DownloadState state(settings);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++ready;
                    go.notify_all();
                    go.wait(lock, [&] { return started; });
                }
                try {
                    state.MarkQueued(target);
                    ++won;
                } catch (const InvalidDownloadStateChange&) {
                    ++refused;
                }
            });
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            go.wait(lock, [&] { return ready.load() == cThreads; });
            started = true;
            go.notify_all();
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(won.load(), 1);
        EXPECT_EQ(refused.load(), cThreads - 1);
    }
}

// Download threads writing their sources' lengths at once, each on its own connection, are committed together:
// every length is there afterwards, and no more transactions were committed than lengths written (a thread
// writes the lengths handed in while the commit before it was under way, its own among them or not).
TEST(DownloadStateChange, LengthsWrittenAtOnceAreCommittedTogether)
{
    TestDownloadSettings settings;
    InitializeDownloadState(settings, false);
    constexpr int cThreads = 24;
    std::vector<DownloadRequestTarget> targets;
    {
        DownloadState state(settings);
        for (int i = 0; i < cThreads; ++i)
            targets.push_back(DownloadRequestTarget::Indexed(9, i + 1, URL(FixtureText("http://s/" + std::to_string(i))),
                                                             NullOr<OpenSSLHashValue>(), NullOr<uint64_t>()));
        state.SetIndexedDownloads(9, targets);
    }
    DownloadState counter(settings);
    std::atomic<int> commits{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < cThreads; ++i)
        threads.emplace_back([&, i] {
            DownloadState state(settings);
            sqlite3_commit_hook(
                state.Connection(),
                [](void* count) {
                    ++*static_cast<std::atomic<int>*>(count);
                    return 0;
                },
                &commits);
            ++ready;
            while (ready < cThreads)
                std::this_thread::yield();
            state.SetContentLength(9, static_cast<uint32_t>(i + 1), 1000 + static_cast<uint64_t>(i));
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < cThreads; ++i)
        EXPECT_EQ(counter.GetContentLength(9, static_cast<uint32_t>(i + 1)).Value(), 1000u + static_cast<uint64_t>(i));
    EXPECT_GE(commits.load(), 1);
    EXPECT_LE(commits.load(), cThreads);
}
