/*
 * Checks the recursive mutex, the two access locks and their scoped holders, mostly by asking from
 * a second thread whether it can get in. The question has to come from another thread, since the
 * owner's own attempt would succeed. Where a test shows that a thread is kept out, it sleeps
 * briefly, looks at an atomic flag, lets go and then joins; joining before letting go would
 * deadlock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/AccessLock.h"
#include "platform/Mutex.h"
#include "platform/SharedAccessLock.h"

using namespace std::chrono_literals;

namespace {

// Whether another thread could take the mutex right now.
bool FreeForOthers(UnixPlatform::Mutex& mutex)
{
    // The probe gives back what it took before get() returns, so asking leaves the mutex as it
    // was. A failed try yields null, which ReleaseMutex accepts.
    return std::async(std::launch::async, [&mutex] {
               UnixPlatform::Mutex* got = UnixPlatform::TryMutex(mutex);
               UnixPlatform::ReleaseMutex(got);
               return got != nullptr;
           })
        .get();
}

}  // namespace

TEST(Mutex, EachAcquisitionNeedsItsOwnRelease)
{
    Mutex mutex;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(UnixPlatform::WaitForMutex(mutex), &mutex);
    // This is the fourth hold; the release below leaves three.
    EXPECT_EQ(UnixPlatform::TryMutex(mutex), &mutex);  // the owner may always take it again
    UnixPlatform::ReleaseMutex(&mutex);

    std::atomic<bool> otherIn{false};
    std::thread other([&] {
        UnixPlatform::Mutex* held = UnixPlatform::WaitForMutex(mutex);
        otherIn = true;
        UnixPlatform::ReleaseMutex(held);
    });
    EXPECT_FALSE(FreeForOthers(mutex));
    UnixPlatform::ReleaseMutex(&mutex);
    UnixPlatform::ReleaseMutex(&mutex);
    // The pause gives the other thread time to get in wrongly. A slow machine can hide such an
    // error but cannot make this check fail.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(otherIn.load());  // one hold is left
    UnixPlatform::ReleaseMutex(&mutex);
    other.join();
    EXPECT_TRUE(otherIn.load());
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(Mutex, ReleaseOfNullDoesNothing)
{
    EXPECT_NO_THROW(UnixPlatform::ReleaseMutex(nullptr));
}

TEST(Mutex, AutoMutexAquisitionReleasesAndMovesItsHold)
{
    Mutex first;
    Mutex second;
    {
        AutoMutexAquisition a(first);
        EXPECT_FALSE(FreeForOthers(first));
        AutoMutexAquisition b(UnixPlatform::TryMutex(second));
        // b must end up empty, or second would be released twice when both holders go out of
        // scope.
        a = std::move(b);  // a now holds second and has released first
        EXPECT_EQ(a.Held(), &second);
        EXPECT_EQ(b.Held(), nullptr);
        EXPECT_TRUE(FreeForOthers(first));
        EXPECT_FALSE(FreeForOthers(second));
    }
    EXPECT_TRUE(FreeForOthers(second));
    AutoMutexAquisition none;
    EXPECT_EQ(none.Held(), nullptr);
}

TEST(Mutex, ReleasedOnTheExceptionPath)
{
    Mutex mutex;
    try {
        AutoMutexAquisition held(mutex);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    // Unwinding destroyed the holder before the handler was entered, so the mutex is already free.
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(Mutex, ManyThreadsExcludeEachOther)
{
    Mutex mutex;
    // Deliberately a plain int: the mutex alone protects it, and lost updates would leave it below
    // 4 * 2000 = 8000. The inner holder's release must not open the mutex while outer still holds
    // it.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                AutoMutexAquisition outer(mutex);
                AutoMutexAquisition inner(mutex);
                ++counter;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8000);
}

TEST(AccessLock, TakenTwiceByOneThreadAndExcludingOthers)
{
    AccessLock lock;
    std::atomic<bool> otherIn{false};
    // Declared outside the block so that it can be joined after both lockers have let go.
    std::thread other;
    {
        AccessLocker outer(lock);
        AccessLocker inner(lock);  // recursive: no deadlock
        other = std::thread([&] {
            AccessLocker mine(lock);
            otherIn = true;
        });
        std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(otherIn.load());
    }
    other.join();
    EXPECT_TRUE(otherIn.load());
}

TEST(SharedAccessLock, ReadersShareIt)
{
    SharedAccessLock lock;
    SharedAccessLocker first(lock);
    // A second reader gets in while the first holds it; an exclusive lock would keep it waiting.
    auto second = std::async(std::launch::async, [&lock] { SharedAccessLocker reader(lock); });
    // The 30 s are an upper limit; the wait ends as soon as the reader is done.
    EXPECT_EQ(second.wait_for(30s), std::future_status::ready);
}

TEST(SharedAccessLock, TheWriterReentersAndReadsWhileOthersWait)
{
    SharedAccessLock lock;
    std::atomic<bool> readerIn{false};
    std::thread reader;
    {
        ExclusiveAccessLocker outer(lock);
        ExclusiveAccessLocker inner(lock);
        SharedAccessLocker ownRead(lock);  // passes through on the writer's thread
        // On the writer's own thread the call returns false, and no unlock is paired with it here.
        EXPECT_FALSE(lock.LockShared());
        reader = std::thread([&] {
            SharedAccessLocker mine(lock);
            readerIn = true;
        });
        std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(readerIn.load());
    }
    reader.join();
    EXPECT_TRUE(readerIn.load());
}
