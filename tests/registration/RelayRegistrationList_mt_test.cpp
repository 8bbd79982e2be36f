#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RegistrationTestSupport.h"
#include "core/IPAddressText.h"
#include "platform/Event.h"
#include "platform/SQLite.h"
#include "platform/TaskScheduler.h"
#include "registration/RelayRegistrationList.h"

using namespace registrationtest;

namespace {

// Lets the periodic thread run its tasks back to back until stopped.
class RunningClock : public TaskClock {
public:
    bool WaitForStop(const UnixPlatform::Event& stop, TimeInterval) const override
    {
        return UnixPlatform::WaitForSingleEvent(stop, TimeInterval(5000));
    }
};

size_t RowCount(const FileLocation& database)
{
    SQLite::AutoDatabase db = OpenSQLiteDatabase(database, TimeInterval(INT64_MAX));
    SQLite::AutoStmt count = SQLite::prepare(db, "SELECT count(*) FROM COMPUTER_REGISTRATIONS");
    SQLite::Stepper row(count);
    return static_cast<size_t>(SQLite::column_int64(count, 0));
}

}  // namespace

TEST_F(RegistrationTest, RegistrationsCommitsAndInvalidationsInterleave)
{
    const FileLocation database = Location("registrationlist.db");
    InitializeRelayRegistrationDatabase(database);
    const uint64_t registered = 200;  // IDs 1..200 keep registering
    const uint64_t forgotten = 20;    // IDs 1001..1020 are registered once, then invalidated
    {
        RelayRegistrationList list(database, TimeInterval::Day());
        list.OverrideLocalComputerID(5000);
        for (uint64_t id = 1001; id <= 1000 + forgotten; ++id) {
            RegisterMeRequest request = Request("Body=" + std::to_string(id) + "&ParentID=5000");
            list.Register(request, UTextToIPAddress(U8("10.0.0.1")), nullptr, nullptr, nullptr, nullptr);
        }

        TaskSchedulerHooks hooks;
        hooks.clock = std::make_shared<RunningClock>();
        TaskScheduler scheduler(hooks);
        list.ScheduleTasks(scheduler);
        scheduler.Start();

        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&list, t, registered] {
                for (int round = 0; round < 2; ++round)
                    for (uint64_t id = 1 + t; id <= registered; id += 4) {
                        RegisterMeRequest request = Request("Body=" + std::to_string(id) + "&ParentID=5000");
                        list.Register(request, UTextToIPAddress(U8("10.0.0.2")), nullptr, nullptr, nullptr, nullptr);
                    }
            });
        threads.emplace_back([&list, forgotten] {
            for (uint64_t id = 1001; id <= 1000 + forgotten; ++id)
                list.Invalidate(id);
        });
        std::thread reader([&list, &done] {
            while (!done) {
                list.DirectChildren();
                list.FirstHopTo(17);
                list.AllDescendants();
                std::this_thread::yield();  // the list's mutex is not fair: a spinning reader would starve writers
            }
        });
        for (auto& thread : threads)
            thread.join();
        done = true;
        reader.join();
        scheduler.Stop();
    }
    EXPECT_EQ(RowCount(database), registered);
    RelayRegistrationList reloaded(database, TimeInterval::Day());
    EXPECT_EQ(reloaded.AllDescendants().size(), registered);
    EXPECT_FALSE(reloaded.Exists(1001));
}
