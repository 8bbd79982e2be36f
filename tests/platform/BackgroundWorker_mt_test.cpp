#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/CaughtException.h"
#include "platform/BackgroundWorker.h"
#include "platform/Event.h"
#include "platform/Interruptor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class CountingWorker : public BackgroundWorker {
public:
    explicit CountingWorker(bool startPaused, uint32_t pause = 0) : BackgroundWorker(startPaused), pause(pause) {}
    ~CountingWorker() override { DetachWorkerThread(); }

    uint32_t DoWork() override
    {
        ++calls;
        if (throws)
            throw std::runtime_error("work failed");
        if (gate)
            UnixPlatform::WaitForSingleEvent(*gate, TimeInterval(INT64_MAX));
        return pause;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> throws{false};
    UnixPlatform::Event* gate = nullptr;
    uint32_t pause;
};

bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

}  // namespace

TEST(Interruptor, BaseNeverInterruptsAndEventFormThrowsOnceSet)
{
    EXPECT_NO_THROW(Interruptor().ThrowOnStopRequest());
    UnixPlatform::Event stop;
    EventInterruptor interruptor(stop);
    EXPECT_NO_THROW(interruptor.ThrowOnStopRequest());
    stop.SetEvent();
    EXPECT_THROW(interruptor.ThrowOnStopRequest(), StopRequest);
}

TEST(Interruptor, StopRequestCaughtOnOneThreadIsThrownOnAnother)
{
    UnixPlatform::Event stop;
    stop.SetEvent();
    AutoPtr<CaughtException> copy;
    std::thread worker([&] {
        try {
            EventInterruptor(stop).ThrowOnStopRequest();
        } catch (...) {
            copy = CopyCurrentException();
        }
    });
    worker.join();
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy->what(), "StopRequest");
    EXPECT_THROW(copy->ThrowACopy(), StopRequest);
}

TEST(BackgroundWorker, StartedPausedItWorksOnlyAfterResume)
{
    CountingWorker worker(true);
    worker.Launch();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(worker.calls, 0);
    const auto before = Clock::now();
    EXPECT_TRUE(worker.Resume(30));
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_TRUE(Eventually([&] { return worker.calls > 0; }));
    EXPECT_TRUE(worker.Shutdown(5));
}

TEST(BackgroundWorker, EachPauseWaitsUntilTheWorkerHasPausedAgain)
{
    CountingWorker worker(false);
    worker.Launch();
    ASSERT_TRUE(Eventually([&] { return worker.calls > 0; }));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(worker.Pause(5));
        const int paused = worker.calls;
        std::this_thread::sleep_for(250ms);
        EXPECT_EQ(worker.calls, paused);
        ASSERT_TRUE(worker.Resume(5));
        EXPECT_TRUE(Eventually([&] { return worker.calls > paused; }));
    }
    {
        PauseBackgroundWorker scope(worker, 5);
        const int paused = worker.calls;
        std::this_thread::sleep_for(250ms);
        EXPECT_EQ(worker.calls, paused);
    }
    const int resumed = worker.calls;
    EXPECT_TRUE(Eventually([&] { return worker.calls > resumed; }));
    EXPECT_TRUE(worker.Shutdown(5));
}

TEST(BackgroundWorker, PaceFollowsTheTickAndFailuresAreRetried)
{
    CountingWorker worker(false, 250);  // called every 300 ms
    worker.Launch();
    std::this_thread::sleep_for(1000ms);
    EXPECT_GE(worker.calls, 3);
    EXPECT_LE(worker.calls, 5);
    worker.throws = true;  // now every 100 ms
    const int before = worker.calls;
    std::this_thread::sleep_for(1000ms);
    EXPECT_GE(worker.calls - before, 6);
    EXPECT_TRUE(worker.Shutdown(5));
}

TEST(BackgroundWorker, ShutdownReportsWhetherTheThreadHasEnded)
{
    UnixPlatform::Event gate;
    CountingWorker worker(false);
    worker.gate = &gate;
    worker.Launch();
    ASSERT_TRUE(Eventually([&] { return worker.calls > 0; }));
    const auto before = Clock::now();
    EXPECT_FALSE(worker.Shutdown(0));
    EXPECT_LT(Clock::now() - before, 100ms);
    gate.SetEvent();
    EXPECT_TRUE(worker.Shutdown(5));
}

TEST(BackgroundWorker, DestroyedAfterATimedOutShutdownItsThreadTouchesNothingFreed)
{
    UnixPlatform::Event gate;
    std::atomic<bool> destroyed{false};
    auto* worker = new CountingWorker(false);
    worker->gate = &gate;
    worker->Launch();
    ASSERT_TRUE(Eventually([&] { return worker->calls > 0; }));
    EXPECT_FALSE(worker->Shutdown(0));
    std::thread destroyer([&] {
        delete worker;  // waits for the DoWork in progress
        destroyed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(destroyed);
    gate.SetEvent();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    std::this_thread::sleep_for(250ms);  // the thread ends on its shared state alone
}
