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
