#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/TaskScheduler.h"
#include "platform/ThreadName.h"

using namespace std::chrono_literals;

namespace {

constexpr TimeInterval minute(60000000);

TimeInterval Minutes(long long n)
{
    return n * minute;
}

// A clock that stands still until the test lets one wait of the periodic thread pass: time then jumps to
// the end of that wait. Every requested wait is recorded.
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
            m_waits.push_back(interval);
        }
        for (;;) {
            if (UnixPlatform::WaitForSingleEvent(stop, TimeInterval(1000)))
                return true;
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
    void Advance(TimeInterval by)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += by;
    }
    std::vector<TimeInterval> Waits() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;
    mutable Instant m_now = Instant(1700000000LL * 1000000);
    mutable std::vector<TimeInterval> m_waits;
    mutable int m_permits = 0;
};

// At least a minute (each pause lasts 5 ms or longer): far above a quiet run.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 12000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

struct Fixture {
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::atomic<uint32_t> stored{0};  // 0: no setting stored
    std::atomic<int> reads{0};
    std::vector<std::string> failures;
    std::mutex failuresMutex;

    TaskSchedulerHooks Hooks()
    {
        TaskSchedulerHooks hooks;
        hooks.clock = clock;
        hooks.readPeriod = [this](const std::string& component, const std::string& section, const std::string& key,
                                  uint32_t defaultCount) {
            EXPECT_EQ(component, "KIVRelay");
            EXPECT_EQ(section, "Maintenance");
            EXPECT_EQ(key, "Period");
            ++reads;
            const uint32_t value = stored;
            return value == 0 && !storedZero ? defaultCount : value;
        };
        hooks.reportFailure = [this](const std::string& name) {
            std::lock_guard<std::mutex> lock(failuresMutex);
            failures.push_back(name);
        };
        return hooks;
    }
    bool storedZero = false;
};

std::string ThreadNameWithoutId()
{
    AutoUString<UTF8> name = GetThreadName();
    std::string text(reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());
    return text.substr(0, text.find(" ("));
}

// The names of the process's threads, as the kernel knows them.
std::multiset<std::string> KernelThreadNames()
{
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    if (dir)
        closedir(dir);
    return names;
}

}  // namespace

TEST(TaskScheduler, PeriodIsReadAfterEachRunAndMeasuredFromItsEnd)
{
    Fixture f;
    std::atomic<int> runs{0};
    TaskScheduler scheduler(f.Hooks());
    f.stored = 5;
    scheduler.Every("KIVRelay", "Maintenance", "Period").Units(minute).Default(Minutes(60)).Name("HealthCheck").Run(
        [&](const UnixPlatform::Event&) {
            f.clock->Advance(Minutes(2));  // a long run
            ++runs;
        });
    EXPECT_EQ(f.reads, 1);  // read at registration
    f.clock->Advance(Minutes(1));  // starting later does not move the first due time
    scheduler.Start();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 1; }));
    EXPECT_EQ(f.clock->Waits()[0], Minutes(4));

    f.clock->Permit();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 2; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(f.clock->Waits()[1], Minutes(5));  // from the end of the run

    f.stored = 10;  // changed while the task waits: applies after the following run
    f.clock->Permit();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 3; }));
    EXPECT_EQ(f.clock->Waits()[2], Minutes(10));

    f.stored = 0;  // no setting: the default
    f.clock->Permit();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 4; }));
    EXPECT_EQ(f.clock->Waits()[3], Minutes(60));
    scheduler.Stop();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(f.reads, 4);
}

TEST(TaskScheduler, StartInDelaysOnlyTheFirstRunAndAStoredZeroIsTheDefault)
{
    Fixture f;
    f.storedZero = true;  // the setting holds 0, which would make the task spin
    std::atomic<int> runs{0};
    TaskScheduler scheduler(f.Hooks());
    scheduler.Every("KIVRelay", "Maintenance", "Period").Units(minute).Default(Minutes(60)).StartIn(Minutes(5)).Run(
        [&](const UnixPlatform::Event&) { ++runs; });
    scheduler.Start();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 1; }));
    EXPECT_EQ(f.clock->Waits()[0], Minutes(5));
    f.clock->Permit();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 2; }));
    EXPECT_EQ(f.clock->Waits()[1], Minutes(60));
    scheduler.Stop();
    EXPECT_EQ(runs, 1);
}

TEST(TaskScheduler, PeriodicTasksRunOneAfterAnotherOnTheirOneThread)
{
    Fixture f;
    std::atomic<int> inside{0}, overlaps{0}, runs{0};
    std::set<std::string> threadNames;
    std::mutex namesMutex;
    auto task = [&](const UnixPlatform::Event&) {
        if (++inside > 1)
            ++overlaps;
        {
            std::lock_guard<std::mutex> lock(namesMutex);
            threadNames.insert(ThreadNameWithoutId());
        }
        std::this_thread::sleep_for(20ms);
        --inside;
        ++runs;
    };
    TaskScheduler scheduler(f.Hooks());
    scheduler.Every("KIVRelay", "Maintenance", "Period").Units(minute).Default(Minutes(60)).Name("A").Run(task);
    scheduler.Every("KIVRelay", "Maintenance", "Period").Units(minute).Default(Minutes(60)).Name("B").Run(task);
    scheduler.Start();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 1; }));
    f.clock->Permit();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 2; }));
    EXPECT_EQ(f.clock->Waits()[1], TimeInterval(0));  // the second task was due at the same time
    f.clock->Permit();
    ASSERT_TRUE(Eventually([&] { return runs == 2; }));
    scheduler.Stop();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(threadNames, std::set<std::string>{"PeriodicTasks"});
}

TEST(TaskScheduler, StopWhileWaitingRunsNothing)
{
    Fixture f;
    std::atomic<int> runs{0};
    TaskScheduler scheduler(f.Hooks());
    scheduler.Every("KIVRelay", "Maintenance", "Period").Units(minute).Default(Minutes(60)).Run(
        [&](const UnixPlatform::Event&) { ++runs; });
    scheduler.Start();
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 1; }));
    scheduler.Stop();
    EXPECT_EQ(runs, 0);
}

TEST(TaskScheduler, StopWaitsForARunningTaskWhichSeesTheStopEvent)
{
    UnixPlatform::Event go;
    std::atomic<bool> started{false}, sawStop{false}, returned{false};
    TaskScheduler scheduler;  // the real clock and no settings
    scheduler.Whenever(go).Name("Long").Run([&](const UnixPlatform::Event& stop) {
        started = true;
        sawStop = UnixPlatform::WaitForSingleEvent(stop, TimeInterval(60000000));
        std::this_thread::sleep_for(50ms);  // Stop must still be waiting for this
        returned = true;
    });
    scheduler.Start();
    go.SetEvent();
    // Stop only once the task runs: with both events set, the event thread would take stop first.
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    scheduler.Stop();
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(returned);
}

TEST(TaskScheduler, EventTaskThreadsAreNamedAfterTheTask)
{
    for (uint32_t count : {1u, 3u}) {
        UnixPlatform::Event work;
        std::set<std::string> names;
        std::mutex namesMutex;
        TaskScheduler scheduler;
        scheduler.Whenever(work).Name("Worker").ThreadCount(count).Run([&](const UnixPlatform::Event&) {
            std::lock_guard<std::mutex> lock(namesMutex);
            names.insert(ThreadNameWithoutId());
            if (names.size() == count)
                work.ResetEvent();  // consumed by every thread
        });
        scheduler.Start();
        work.SetEvent();
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(namesMutex);
            return names.size() == count;
        }));
        scheduler.Stop();
        if (count == 1)
            EXPECT_EQ(names, std::set<std::string>{"Worker"});
        else
            EXPECT_EQ(names, (std::set<std::string>{"Worker1", "Worker2", "Worker3"}));
    }
}

TEST(TaskScheduler, AFailingTaskIsReportedByNameAndRunsAgain)
{
    Fixture f;
    UnixPlatform::Event work;
    std::atomic<int> runs{0};
    TaskScheduler scheduler(f.Hooks());
    scheduler.Whenever(work).Name("Worker").Run([&](const UnixPlatform::Event&) {
        ++runs;
        work.ResetEvent();
        throw std::runtime_error("disk on fire");
    });
    scheduler.Every("KIVRelay", "Maintenance", "Period").Units(minute).Default(Minutes(1)).Name("Periodic").Run(
        [&](const UnixPlatform::Event&) { throw 42; });
    scheduler.Start();
    for (int i = 1; i <= 2; ++i) {
        work.SetEvent();
        ASSERT_TRUE(Eventually([&] { return runs == i; }));
    }
    for (size_t i = 1; i <= 2; ++i) {
        ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == i; }));
        f.clock->Permit();
    }
    ASSERT_TRUE(Eventually([&] { return f.clock->Waits().size() == 3; }));
    scheduler.Stop();
    std::multiset<std::string> reported(f.failures.begin(), f.failures.end());
    EXPECT_EQ(reported, (std::multiset<std::string>{"Periodic", "Periodic", "Worker", "Worker"}));
}

TEST(TaskScheduler, StartsAPeriodicThreadOnlyForPeriodicTasks)
{
    auto periodicThreads = [] { return KernelThreadNames().count("PeriodicTasks"); };
    const size_t before = periodicThreads();
    {
        UnixPlatform::Event never;
        TaskScheduler scheduler;
        scheduler.Whenever(never).Name("OnlyEvents").Run([](const UnixPlatform::Event&) {});
        scheduler.Start();
        ASSERT_TRUE(Eventually([] { return KernelThreadNames().count("OnlyEvents") == 1; }));
        EXPECT_EQ(periodicThreads(), before);
    }
    {
        Fixture f;
        TaskScheduler scheduler(f.Hooks());
        scheduler.Every("KIVRelay", "Maintenance", "Period").Units(minute).Default(Minutes(1)).Run(
            [](const UnixPlatform::Event&) {});
        scheduler.Start();
        EXPECT_TRUE(Eventually([&] { return periodicThreads() == before + 1; }));
    }
    TaskScheduler empty;
    empty.Start();
    empty.Stop();
}

TEST(TaskScheduler, PeriodicTaskNeedsUnits)
{
    TaskScheduler scheduler;
    EXPECT_THROW(scheduler.Every("KIVRelay", "Maintenance", "Period").Default(Minutes(1)).Run(
                     [](const UnixPlatform::Event&) {}),
                 PeriodicTaskWithoutUnits);
}
