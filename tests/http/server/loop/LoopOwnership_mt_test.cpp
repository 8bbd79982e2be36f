// The server loop's entry points refuse, in builds with assertions, a call from a thread that is not the
// loop's: the connection table, the poll and the active requests are not locked.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "../ServerFixture.h"
#include "support/TemporariesInside.h"
#include "http/server/loop/HTTPServer.h"

namespace {

class LoopOwnershipDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef NDEBUG
        GTEST_SKIP() << "the check is compiled out of release builds";
#endif
        // The child runs the test again from the start: no thread of the parent's is copied into it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        temporaries = std::make_unique<testpeer::TemporariesInside>();
    }
    void TearDown() override { temporaries.reset(); }

    std::unique_ptr<testpeer::TemporariesInside> temporaries;
};

// Builds a server on this thread, then calls an entry point from another.
template <class Call>
void CallFromAnotherThread(Call call)
{
    LoggerScope log;
    TempDir root;
    auto running = RunningServer::Empty(TestConfiguration(root.Path()));
    HTTPServer server(running->configuration, HTTPPlugInDispatch::None(), running->stopEvent, &running->Sockets());
    std::thread other([&] { call(server); });
    other.join();
}

TEST_F(LoopOwnershipDeathTest, EntryPointsCalledOffTheLoopAbort)
{
    EXPECT_DEATH(CallFromAnotherThread([](HTTPServer& s) { s.TakeBackFinishedRequests(TimeMark::Now()); }),
                 "TakeBackFinishedRequests called off the server loop's thread");
    EXPECT_DEATH(CallFromAnotherThread([](HTTPServer& s) { s.PumpSockets(); }),
                 "PumpSockets called off the server loop's thread");
    EXPECT_DEATH(CallFromAnotherThread([](HTTPServer& s) { s.CloseWritingConnections(); }),
                 "CloseWritingConnections called off the server loop's thread");
}

TEST_F(LoopOwnershipDeathTest, TheThreadThatBuiltTheServerIsItsLoopUntilRunClaimsAnother)
{
    LoggerScope log;
    TempDir root;
    auto running = RunningServer::Empty(TestConfiguration(root.Path()));
    HTTPServer server(running->configuration, HTTPPlugInDispatch::None(), running->stopEvent, &running->Sockets());
    // On the building thread: allowed.
    server.TakeBackFinishedRequests(TimeMark::Now());
    // Run on another thread makes that one the loop; once it has ended, this thread is no longer.
    running->stopEvent.SetEvent();
    std::thread loop([&] { server.Run(); });
    loop.join();
    EXPECT_DEATH(server.TakeBackFinishedRequests(TimeMark::Now()),
                 "TakeBackFinishedRequests called off the server loop's thread");
}

}  // namespace
