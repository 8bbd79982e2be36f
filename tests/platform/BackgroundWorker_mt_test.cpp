#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/CaughtException.h"
#include "platform/BackgroundWorker.h"
#include "platform/Event.h"
#include "platform/Interruptor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The worker thread's own time: each tick adds its milliseconds at once, after a short real pause so that
// the thread does not spin. Only the worker thread advances it, so the times DoWork sees are exact.
class VirtualSleeper : public WorkerSleeper {
public:
    void Sleep(uint32_t milliseconds) const override
    {
        std::this_thread::sleep_for(1ms);
        m_now += milliseconds;
    }
    uint64_t Now() const { return m_now; }

private:
    mutable std::atomic<uint64_t> m_now{0};
};

struct Call {
    uint64_t at;  // virtual milliseconds
    bool threw;
};

class CountingWorker : public BackgroundWorker {
public:
    CountingWorker(bool startPaused, const std::shared_ptr<VirtualSleeper>& sleeper, uint32_t pause = 0)
        : BackgroundWorker(startPaused, sleeper), m_sleeper(sleeper), pause(pause)
    {
    }
    ~CountingWorker() override { DetachWorkerThread(); }

    uint32_t DoWork() override
    {
        const bool fail = throws;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({m_sleeper->Now(), fail});
        }
        ++calls;
        if (fail)
            throw std::runtime_error("work failed");
        if (gate)
            UnixPlatform::WaitForSingleEvent(*gate, TimeInterval(INT64_MAX));
        return pause;
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> throws{false};
    UnixPlatform::Event* gate = nullptr;

private:
    std::shared_ptr<VirtualSleeper> m_sleeper;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    uint32_t pause;
};

// At least a minute (each pause lasts 10 ms or longer): far above a quiet run.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 6000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Waits until the worker thread has lived through the given virtual milliseconds from now.
bool TicksPass(const VirtualSleeper& sleeper, uint64_t milliseconds)
{
    const uint64_t until = sleeper.Now() + milliseconds;
    return Eventually([&] { return sleeper.Now() >= until; });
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
    auto sleeper = std::make_shared<VirtualSleeper>();
    CountingWorker worker(true, sleeper);
    worker.Launch();
    ASSERT_TRUE(TicksPass(*sleeper, 300));
    EXPECT_EQ(worker.calls, 0);
    // Asked without waiting, between two readings of the worker's time: the worker goes on ticking meanwhile
    // (each real millisecond a tick), so only the second reading bounds when the request was made.
    const uint64_t before = sleeper->Now();
    worker.Resume(0);
    const uint64_t requested = sleeper->Now();
    ASSERT_TRUE(Eventually([&] { return worker.calls > 0; }));
    const uint64_t first = worker.Calls().front().at;
    EXPECT_GE(first, before);
    // Noticed on the next tick; the request may land just after a tick began, hence two.
    EXPECT_LE(first, requested + 200);
    // A waiting Resume returns once the worker acknowledges it (at its next tick), not at its limit.
    const auto waitStart = Clock::now();
    EXPECT_TRUE(worker.Resume(30));
    EXPECT_LT(Clock::now() - waitStart, 15s);
    EXPECT_TRUE(worker.Shutdown(5));
}

TEST(BackgroundWorker, EachPauseWaitsUntilTheWorkerHasPausedAgain)
{
    auto sleeper = std::make_shared<VirtualSleeper>();
    CountingWorker worker(false, sleeper);
    worker.Launch();
    ASSERT_TRUE(Eventually([&] { return worker.calls > 0; }));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(worker.Pause(5));
        const int paused = worker.calls;
        ASSERT_TRUE(TicksPass(*sleeper, 300));
        EXPECT_EQ(worker.calls, paused);
        ASSERT_TRUE(worker.Resume(5));
        EXPECT_TRUE(Eventually([&] { return worker.calls > paused; }));
    }
    {
        PauseBackgroundWorker scope(worker, 5);
        const int paused = worker.calls;
        ASSERT_TRUE(TicksPass(*sleeper, 300));
        EXPECT_EQ(worker.calls, paused);
    }
    const int resumed = worker.calls;
    EXPECT_TRUE(Eventually([&] { return worker.calls > resumed; }));
    EXPECT_TRUE(worker.Shutdown(5));
}

TEST(BackgroundWorker, PaceFollowsTheTickAndFailuresAreRetried)
{
    // DoWork's result rounded up to whole 100 ms ticks, at least one.
    const struct {
        uint32_t result;
        uint64_t interval;
    } cases[] = {{0, 100}, {100, 100}, {101, 200}, {250, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        auto sleeper = std::make_shared<VirtualSleeper>();
        CountingWorker worker(false, sleeper, c.result);
        worker.Launch();
        ASSERT_TRUE(Eventually([&] { return worker.calls >= 4; }));
        if (c.result == 250)
            worker.throws = true;  // from now on every call fails: called again on every tick
        const int before = worker.calls;
        ASSERT_TRUE(Eventually([&] { return worker.calls >= before + 6; }));
        ASSERT_TRUE(worker.Shutdown(5));

        const std::vector<Call> calls = worker.Calls();
        int paced = 0, retried = 0;
        for (size_t i = 1; i < calls.size(); ++i) {
            const bool afterFailure = calls[i - 1].threw;
            EXPECT_EQ(calls[i].at - calls[i - 1].at, afterFailure ? 100u : c.interval) << "call " << i;
            ++(afterFailure ? retried : paced);
        }
        EXPECT_GE(paced, 3);
        if (c.result == 250) {
            EXPECT_GE(retried, 5);
        }
    }
}

TEST(BackgroundWorker, ShutdownReportsWhetherTheThreadHasEnded)
{
    UnixPlatform::Event gate;
    auto sleeper = std::make_shared<VirtualSleeper>();
    CountingWorker worker(false, sleeper);
    worker.gate = &gate;
    worker.Launch();
    ASSERT_TRUE(Eventually([&] { return worker.calls > 0; }));
    // A limit of 0 does not wait: shorter than a limit of one second, which waits it out (the gate holds the
    // thread). The same measure at two sizes, so a busy machine slows both.
    const auto before = Clock::now();
    EXPECT_FALSE(worker.Shutdown(0));
    const auto noLimit = Clock::now() - before;
    EXPECT_FALSE(worker.Shutdown(1));
    const auto oneSecond = Clock::now() - before - noLimit;
    EXPECT_GE(oneSecond, 1s);
    EXPECT_LT(noLimit, oneSecond);
    gate.SetEvent();
    EXPECT_TRUE(worker.Shutdown(5));
}

TEST(BackgroundWorker, DestroyedAfterATimedOutShutdownItsThreadTouchesNothingFreed)
{
    UnixPlatform::Event gate;
    std::atomic<bool> destroyed{false};
    auto sleeper = std::make_shared<VirtualSleeper>();
    auto* worker = new CountingWorker(false, sleeper);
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
    // The thread ends on its shared state alone, and frees it (the sleeper's last other owner).
    EXPECT_TRUE(Eventually([&] { return sleeper.use_count() == 1; }));
}
