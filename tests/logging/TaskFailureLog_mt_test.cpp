/*
 * Runs a scheduler task that throws twice, first an ExceptionPL and then an int, and checks that
 * LogTaskFailure turns each into a "critical" line with the task's name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RecordingLogWriter.h"
#include "logging/TaskFailureLog.h"
#include "platform/TaskScheduler.h"
#include "text/ExceptionPL.h"

using namespace std::chrono_literals;

TEST(TaskFailureLog, AFailedTaskIsLoggedAtCriticalWithItsNameAndText)
{
    RecordingLogWriter writer({"critical"});
    LoggingScope scope(writer);
    UnixPlatform::Event work;
    std::atomic<int> runs{0};
    {
        TaskSchedulerHooks hooks;
        hooks.reportFailure = &LogTaskFailure;
        TaskScheduler scheduler(hooks);
        scheduler.Whenever(work).Name("Worker").Run([&](const UnixPlatform::Event&) {
            // Reset before throwing; otherwise the event would stay set and start the task again.
            work.ResetEvent();
            ++runs;
            if (runs == 1)
                throw ExceptionPL(U8("disk full"));
            // An int carries no text, which leads to the fallback message in the second expected
            // line.
            throw 7;
        });
        scheduler.Start();
        for (int i = 1; i <= 2; ++i) {
            work.SetEvent();
            // Waits for run i before setting the event again, so two signals cannot merge into one
            // run.
            for (int wait = 0; wait < 6000 && runs < i; ++wait)  // 60 s: far above a quiet run
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(runs, 2);  // the failure did not end the task's thread
    }
    LogManager::The().FlushMessages();
    EXPECT_EQ(writer.Lines(), (std::vector<std::string>{"critical|Error running task Worker: disk full",
                                                        "critical|Error running task Worker: No diagnostic message available"}));
}
