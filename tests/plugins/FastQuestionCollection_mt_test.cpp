// The collection under threads: adders, clean-ups and fetches at once leave the estimate equal to the sum of
// the bodies held; and the removal task as the scheduler runs it, on its period setting and a stepped clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlugInsTestSupport.h"
#include "platform/TaskScheduler.h"
#include "plugins/FastQuestionCollection.h"
#include "plugins/FastQuestionRemovalTask.h"

using namespace pluginstest;

namespace {

SerializedFastQuestion Question(uint32_t id, const std::string& body)
{
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    return SerializedFastQuestion{id, 1, {}, CopiedUString<UTF8>(UStringRef<UTF8>(p, p + body.size()))};
}

TEST(FastQuestionCollectionThreads, EstimateStaysTheSumOfTheBodies)
{
    KivRoot root;
    SetNumber("Query", "MemoryLimit", 1);
    std::atomic<int64_t> clock{1800000000LL * 1000000};
    FastQuestionCollection collection([&clock] { return Instant(clock.load()); });
    constexpr uint32_t perThread = 300;
    std::atomic<bool> adding{true};
    // IDs rise with arrival, as the parent numbers its questions: a clean-up walking down from the highest ID
    // meets the newest first. (Striding IDs by thread let a thread that ran ahead leave an old highest ID, and the
    // time cut then took everything below it.)
    std::atomic<uint32_t> nextId{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (uint32_t i = 0; i < perThread; ++i) {
                const uint32_t id = nextId++;
                collection.AddFastQuestion(Question(id, std::string(1000 + (id * 7919) % 9000, 'x')));
                clock += 1000000;
            }
        });
    std::thread cleaner([&] {
        while (adding) {
            collection.CleanUpQueues(Instant(clock.load() - 200000000), 400000);
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        while (adding) {
            for (uint32_t id = 0; id < perThread * 4; id += 37) collection.GetFastQuestion(id);
            collection.GetCollectionSize();
        }
    });
    for (std::thread& t : threads) t.join();
    adding = false;
    cleaner.join();
    reader.join();

    uint64_t sum = 0;
    for (uint32_t id = 0; id < perThread * 4; ++id) sum += collection.GetFastQuestion(id).Ref().SizeInBytes();
    EXPECT_EQ(collection.GetCollectionSize(), sum);
    EXPECT_LE(sum, 1048576u);
    EXPECT_GT(sum, 0u);
}

// Stands still until the test permits one wait of the periodic thread; time then jumps by that wait.
class SteppedClock : public TaskClock {
public:
    Instant Now() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    bool WaitForStop(const UnixPlatform::Event& stop, TimeInterval interval) const override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waits.push_back(interval.Microseconds());
        }
        for (;;) {
            if (UnixPlatform::WaitForSingleEvent(stop, TimeInterval(1000))) return true;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_permits > 0) {
                --m_permits;
                m_now += interval;
                return false;
            }
        }
    }
    void Permit()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_permits;
    }
    std::vector<int64_t> Waits() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;
    mutable Instant m_now = Instant(1800000000LL * 1000000);
    mutable std::vector<int64_t> m_waits;
    mutable int m_permits = 0;
};

TEST(FastQuestionRemovalTaskSchedule, RunsEveryRemovalTaskMinutesOnTheProcessCollection)
{
    KivRoot root;
    SetNumber("Query", "MinTime", 0);
    auto clock = std::make_shared<SteppedClock>();
    FastQuestionCollection::The().SetClock([clock] { return clock->Now(); });

    std::mutex readsMutex;
    std::vector<std::string> reads;
    std::atomic<uint32_t> period{0};  // 0: the default
    TaskSchedulerHooks hooks;
    hooks.clock = clock;
    hooks.readPeriod = [&](const std::string& component, const std::string& section, const std::string& key,
                           uint32_t defaultCount) {
        std::lock_guard<std::mutex> lock(readsMutex);
        reads.push_back(component + "/" + section + "/" + key + "=" + std::to_string(defaultCount));
        return period ? period.load() : defaultCount;
    };
    TaskScheduler scheduler(hooks);
    ScheduleFastQuestionMemoryCleanupTask(scheduler);
    ASSERT_TRUE(FastQuestionCollection::The().AddFastQuestion(Question(41, "body")));
    period = 1;
    scheduler.Start();

    // The first run comes one default period (10 minutes) after registration; MinTime 0 then removes what
    // arrived before it. The next period is read again: 1 minute.
    for (int i = 0; i < 30000 && clock->Waits().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock->Permit();
    for (int i = 0; i < 30000 && !FastQuestionCollection::The().GetFastQuestion(41).Ref().IsEmpty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(FastQuestionCollection::The().GetFastQuestion(41).Ref().IsEmpty());
    for (int i = 0; i < 30000 && clock->Waits().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scheduler.Stop();

    const std::vector<int64_t> waits = clock->Waits();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[0], 600LL * 1000000);
    EXPECT_EQ(waits[1], 60LL * 1000000);
    std::lock_guard<std::mutex> lock(readsMutex);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front(), "KIVRelay/Query/RemovalTask=10");
    FastQuestionCollection::The().SetClock(&Instant::Now);
}

}  // namespace
