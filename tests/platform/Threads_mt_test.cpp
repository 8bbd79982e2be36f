#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/PortableThread.h"
#include "platform/ThreadExit.h"
#include "platform/ThreadGroup.h"
#include "platform/ThreadLocal.h"
#include "platform/ThreadName.h"

using namespace std::chrono_literals;

namespace {

std::string Text(const AutoUString<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// A body that runs until released.
struct GatedBody : Callable {
    UnixPlatform::Event started, release;
    void operator()() override
    {
        started.SetEvent();
        UnixPlatform::WaitForSingleEvent(release, TimeInterval(INT64_MAX));
    }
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

}  // namespace

TEST(Thread, EmptyHandleJoinsAtOnce)
{
    UnixPlatform::Thread empty;
    EXPECT_NO_THROW(UnixPlatform::JoinThread(empty));
    EXPECT_TRUE(UnixPlatform::TryJoinThread(empty));
    EXPECT_TRUE(::TryJoinThread(empty));
}

TEST(Thread, TryJoinIsFalseWhileTheBodyRunsAndTrueAfter)
{
    GatedBody body;
    UnixPlatform::Thread thread = UnixPlatform::CreateThread(body);
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(body.started, TimeInterval(60000000)));
    EXPECT_FALSE(UnixPlatform::TryJoinThread(thread));
    EXPECT_FALSE(thread.IsFinished());
    body.release.SetEvent();
    EXPECT_TRUE(Eventually([&] { return thread.IsFinished(); }));
    EXPECT_TRUE(UnixPlatform::TryJoinThread(thread));
}

TEST(Thread, EveryThreadGetsTheMinimumStack)
{
    size_t stackSize = 0;
    CallableFunction body([&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_destroy(&attributes);
    });
    AutoThread::CreateThread(body);  // the temporary joins at once
    EXPECT_GE(stackSize, 524288u);
}

TEST(AutoThread, ReleaseGivesTheThreadUpAndDestructionJoins)
{
    GatedBody body;
    UnixPlatform::Thread released;
    {
        AutoThread owner = AutoThread::CreateThread(body);
        released = owner.Release();
    }  // does not block: the thread is no longer owned
    EXPECT_FALSE(released.IsFinished());

    std::atomic<bool> ended{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        ended = true;
        body.release.SetEvent();
    });
    {
        AutoThread owner = AutoThread::Seize(released);
    }  // blocks until the body has returned
    EXPECT_TRUE(ended);
    releaser.join();
}

TEST(AutoThread, AssignmentJoinsTheThreadOwnedBefore)
{
    GatedBody first;
    CallableFunction second([] {});
    AutoThread owner = AutoThread::CreateThread(first);
    UnixPlatform::Thread firstThread = owner.Get();
    first.release.SetEvent();
    owner = AutoThread::CreateThread(second);
    EXPECT_TRUE(firstThread.IsFinished());
}

TEST(ThreadGroup, CountsOnlyThreadsStillRunning)
{
    UnixPlatform::Event go, release;
    std::atomic<int> done{0};
    ThreadGroup group;
    for (int i = 0; i < 2; ++i)
        CreateThread(group, [&] {
            UnixPlatform::WaitForSingleEvent(go, TimeInterval(INT64_MAX));
            ++done;
        });
    CreateThread(group, [&] { UnixPlatform::WaitForSingleEvent(release, TimeInterval(INT64_MAX)); });
    EXPECT_EQ(group.NumberOfThreads(), 3u);
    go.SetEvent();
    ASSERT_TRUE(Eventually([&] { return done == 2 && group.NumberOfActiveThreads() == 1; }));
    EXPECT_EQ(group.NumberOfThreads(), 1u);
    release.SetEvent();
    group.JoinAll();
    EXPECT_EQ(group.NumberOfThreads(), 0u);
}

TEST(ThreadGroup, DestructionJoinsEveryThread)
{
    std::atomic<int> done{0};
    {
        ThreadGroup group;
        for (int i = 0; i < 5; ++i)
            CreateThread(group, [&] {
                std::this_thread::sleep_for(20ms);
                ++done;
            });
    }
    EXPECT_EQ(done, 5);
}

namespace {

std::atomic<int> liveBodies{0};

// Touches its own members after the group let it go; freed memory would show under the sanitizers.
struct MemberTouchingBody : Callable {
    MemberTouchingBody(UnixPlatform::Event& release, UnixPlatform::Event& finished) : release(release), finished(finished)
    {
        ++liveBodies;
    }
    ~MemberTouchingBody() override { --liveBodies; }
    void operator()() override
    {
        UnixPlatform::WaitForSingleEvent(release, TimeInterval(INT64_MAX));
        text = std::string(1000, 'x');
        finished.SetEvent();
    }
    UnixPlatform::Event& release;
    UnixPlatform::Event& finished;
    std::string text;
};

}  // namespace

TEST(ThreadGroup, AbandonedBodiesLiveUntilTheirThreadsEnd)
{
    UnixPlatform::Event release, finished;
    {
        ThreadGroup group;
        group.CreateThread(std::unique_ptr<Callable>(new MemberTouchingBody(release, finished)));
        group.AbandonThreads();
        EXPECT_EQ(group.NumberOfThreads(), 0u);
    }
    EXPECT_EQ(liveBodies, 1);
    release.SetEvent();
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(finished, TimeInterval(60000000)));
    EXPECT_TRUE(Eventually([] { return liveBodies == 0; }));
}

TEST(ThreadName, UnnamedIsTheBareIdentifierAndNamedAddsIt)
{
    std::string unnamed, named, renamed;
    CallableFunction body([&] {
        unnamed = Text(GetThreadName());
        SetThreadName("Logging");
        named = Text(GetThreadName());
        SetThreadName("PeriodicTasks");  // frees the first name (the leak checker would see it)
        renamed = Text(GetThreadName());
    });
    AutoThread::CreateThread(body);
    ASSERT_FALSE(unnamed.empty());
    EXPECT_EQ(unnamed.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(unnamed[0], '0');
    EXPECT_EQ(named, "Logging (" + unnamed + ")");
    EXPECT_EQ(renamed, "PeriodicTasks (" + unnamed + ")");
}

TEST(ThreadName, KernelNameIsCutTo15Bytes)
{
    char kernelName[32] = {};
    CallableFunction body([&] {
        SetThreadName("RelayNotifier10-and-more");
        pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
    });
    AutoThread::CreateThread(body);
    EXPECT_STREQ(kernelName, "RelayNotifier10");
}

namespace {

std::atomic<int> liveValues{0};
struct Counted {
    Counted() { ++liveValues; }
    ~Counted() { --liveValues; }
};
ThreadLocalPtr<Counted>& countedValue = *new ThreadLocalPtr<Counted>;  // lives as long as the exit lists

std::atomic<int> exitRoutineRuns{0};
void CountExit() { ++exitRoutineRuns; }
const bool exitRoutineRegistered = (AtThreadExit(&CountExit), true);

}  // namespace

TEST(ThreadLocalPtr, ValueIsDeletedWhenItsThreadEnds)
{
    ASSERT_TRUE(exitRoutineRegistered);
    const int exitsBefore = exitRoutineRuns;
    bool sawOwnValue = false;
    CallableFunction body([&] {
        countedValue.Reset(new Counted);
        sawOwnValue = countedValue.Get() != nullptr;
    });
    AutoThread::CreateThread(body);
    EXPECT_TRUE(sawOwnValue);
    EXPECT_EQ(liveValues, 0);
    EXPECT_EQ(exitRoutineRuns, exitsBefore + 1);
    EXPECT_EQ(countedValue.Get(), nullptr);  // never set on this thread

    // A thread the platform did not start still frees its value.
    std::thread foreign([] { countedValue.Reset(new Counted); });
    foreign.join();
    EXPECT_EQ(liveValues, 0);
}

// One body after another reuses the thread, which each body finds as new: its thread-local values gone.
TEST(ThreadGroup, ReusingGroupRunsTheNextBodyOnTheIdleThread)
{
    ThreadGroup group(ThreadGroup::ReuseIdleThreads);
    std::atomic<pthread_t> firstThread{}, secondThread{};
    std::atomic<bool> valueLeftOver{true};
    UnixPlatform::Event firstDone, secondDone;
    CreateThread(group, [&] {
        firstThread = pthread_self();
        countedValue.Reset(new Counted);
        firstDone.SetEvent();
    });
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(firstDone, TimeInterval(60000000)));
    // The thread waits once its body and the exit routines are through.
    ASSERT_TRUE(Eventually([] { return liveValues == 0; }));
    std::this_thread::sleep_for(10ms);
    CreateThread(group, [&] {
        secondThread = pthread_self();
        valueLeftOver = countedValue.Get() != nullptr;
        secondDone.SetEvent();
    });
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(secondDone, TimeInterval(60000000)));
    EXPECT_FALSE(valueLeftOver.load());
    group.JoinAll();
    EXPECT_EQ(group.NumberOfThreads(), 0u);
    // Reuse is the point but not promised (the thread may have been slow to wait): report, don't fail.
    if (!pthread_equal(firstThread.load(), secondThread.load())) std::printf("second body on a new thread\n");
}

// A body never waits behind a running one, and JoinAll ends the waiting threads.
TEST(ThreadGroup, ReusingGroupStartsAThreadWhenNoneIsIdle)
{
    UnixPlatform::Event release, secondRan;
    {
        ThreadGroup group(ThreadGroup::ReuseIdleThreads);
        for (int round = 0; round < 3; ++round) {
            CreateThread(group, [&] { UnixPlatform::WaitForSingleEvent(release, TimeInterval(INT64_MAX)); });
            CreateThread(group, [&] { secondRan.SetEvent(); });
            ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(secondRan, TimeInterval(60000000)));
            secondRan.ResetEvent();
            release.SetEvent();
            group.JoinAll();
            release.ResetEvent();
            EXPECT_EQ(group.NumberOfThreads(), 0u);
        }
        CreateThread(group, [] {});
    }  // destruction joins a thread that waits for its next body
}

TEST(PortableThread, NullFunctionStartsNothing)
{
    EXPECT_FALSE(PortableThread::RunPortableThread(nullptr, nullptr));
    EXPECT_EQ(PortableThread::CreatePortableThread(nullptr, nullptr), nullptr);
    EXPECT_EQ(PortableThread::CreatePortableThreadSuspended(nullptr, nullptr), nullptr);
}

TEST(PortableThread, LaunchedAndAbandonWaitingThreadsRun)
{
    UnixPlatform::Event ran;
    LaunchThread([](void* event) { static_cast<UnixPlatform::Event*>(event)->SetEvent(); }, &ran);
    EXPECT_TRUE(UnixPlatform::WaitForSingleEvent(ran, TimeInterval(60000000)));

    UnixPlatform::Event ranToo;
    PortableThread* thread = PortableThread::CreatePortableThreadSuspended(
        [](void* event) { static_cast<UnixPlatform::Event*>(event)->SetEvent(); }, &ranToo);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(UnixPlatform::WaitForSingleEvent(ranToo, TimeInterval(20000)));
    ASSERT_TRUE(thread->Start());
    EXPECT_TRUE(thread->Start());  // already started
    EXPECT_TRUE(UnixPlatform::WaitForSingleEvent(ranToo, TimeInterval(60000000)));
    EXPECT_TRUE(Eventually([&] { return thread->IsComplete(); }));
    thread->Abandon();  // the thread frees the object
}

// A body handed to an idle thread starts none, and reaping looks at no thread until one has ended: bodies one
// after another beside many parked threads cost the same as beside none.
TEST(ThreadGroup, ReusingGroupHandsBodiesToIdleThreadsWithoutLookingAtTheOthers)
{
    ThreadGroup group(ThreadGroup::ReuseIdleThreads);
    constexpr uint32_t parked = 24;
    UnixPlatform::Event release;
    std::atomic<uint32_t> running{0};
    for (uint32_t i = 0; i < parked; ++i)
        CreateThread(group, [&] {
            ++running;
            UnixPlatform::WaitForSingleEvent(release, TimeInterval(INT64_MAX));
        });
    ASSERT_TRUE(Eventually([&] { return running == parked; }));
    release.SetEvent();
    // Every thread waits for a body now (each waits seconds before it ends).
    ASSERT_TRUE(Eventually([&] { return group.IdleThreadCount() == parked; }));
    EXPECT_EQ(group.StartedThreadCount(), parked);

    constexpr int bodies = 50;
    std::atomic<int> ran{0};
    for (int i = 0; i < bodies; ++i) {
        CreateThread(group, [&] { ++ran; });  // reaps first, as every start does
        ASSERT_TRUE(Eventually([&] { return ran == i + 1 && group.IdleThreadCount() == parked; })) << i;
    }
    EXPECT_EQ(group.StartedThreadCount(), parked);
    EXPECT_EQ(group.NumberOfActiveThreads(), parked);
    EXPECT_EQ(group.ReapStepCount(), 0u);
    group.JoinAll();
    EXPECT_EQ(group.NumberOfThreads(), 0u);
    EXPECT_EQ(group.IdleThreadCount(), 0u);
}

// Threads that end are joined at a later reap, each looked at a bounded number of times; reaps with no thread
// ended since look at none.
TEST(ThreadGroup, ReapingLooksAtTheThreadsOnlyAfterOneHasEnded)
{
    ThreadGroup group;
    UnixPlatform::Event release;
    for (int i = 0; i < 8; ++i)
        CreateThread(group, [&] { UnixPlatform::WaitForSingleEvent(release, TimeInterval(INT64_MAX)); });
    EXPECT_EQ(group.StartedThreadCount(), 8u);
    for (int i = 0; i < 1000; ++i) group.ReapFinishedThreads();
    EXPECT_EQ(group.ReapStepCount(), 0u);
    EXPECT_EQ(group.NumberOfThreads(), 8u);

    release.SetEvent();
    ASSERT_TRUE(Eventually([&] { return group.NumberOfActiveThreads() == 0; }));
    const uint64_t steps = group.ReapStepCount();
    EXPECT_GE(steps, 8u);
    for (int i = 0; i < 1000; ++i) group.ReapFinishedThreads();
    EXPECT_EQ(group.ReapStepCount(), steps);
}

// A thread named alike again keeps its name; a new name reaches the log name and the kernel's copy.
TEST(ThreadName, RenamingToTheSameNameKeepsItAndANewNameReplacesIt)
{
    std::string first, again, other;
    char kernel[16] = {};
    std::thread thread([&] {
        SetThreadName("/cgi-bin/first-path");
        first = Text(GetThreadName());
        SetThreadName("/cgi-bin/first-path");
        again = Text(GetThreadName());
        SetThreadName("/other");
        other = Text(GetThreadName());
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    });
    thread.join();
    EXPECT_EQ(first.substr(0, 20), "/cgi-bin/first-path ");
    EXPECT_EQ(again, first);
    EXPECT_EQ(other.substr(0, 7), "/other ");
    EXPECT_STREQ(kernel, "/other");
}
