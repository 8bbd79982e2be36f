#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CriticalSectionPL.h"
#include "core/MutexGuarded.h"
#include "core/SharingPtr.h"

namespace {

struct CountsDeletions {
    explicit CountsDeletions(std::atomic<int>& deletions) : deletions(deletions) {}
    ~CountsDeletions() { ++deletions; }
    std::atomic<int>& deletions;
};

// Both threads are released at the same moment to widen the race window.
class StartLine {
public:
    explicit StartLine(int runners) : m_waiting(runners) {}
    void Arrive()
    {
        --m_waiting;
        while (m_waiting.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_waiting;
};

}  // namespace

TEST(SharingPtr, TwoCopiesDroppedAtOnceOnTwoThreadsDeleteTheObjectOnce)
{
    for (int round = 0; round < 2000; ++round) {
        std::atomic<int> deletions{0};
        auto* first = new SharingPtr<CountsDeletions>(new CountsDeletions(deletions));
        auto* second = new SharingPtr<CountsDeletions>(*first);
        StartLine start(2);
        std::thread a([&] {
            start.Arrive();
            delete first;
        });
        std::thread b([&] {
            start.Arrive();
            delete second;
        });
        a.join();
        b.join();
        ASSERT_EQ(deletions.load(), 1) << "round " << round;
    }
}

TEST(SharingPtr, CopiesMadeAndDroppedOnManyThreadsKeepTheCount)
{
    std::atomic<int> deletions{0};
    {
        SharingPtr<CountsDeletions> shared(new CountsDeletions(deletions));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&shared] {
                for (int i = 0; i < 5000; ++i) {
                    SharingPtr<CountsDeletions> copy(shared);
                    SharingPtr<CountsDeletions> another;
                    another = copy;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_TRUE(shared.Alone());
        EXPECT_EQ(deletions.load(), 0);
    }
    EXPECT_EQ(deletions.load(), 1);
}

TEST(SharingPtr, CopiesAndMovesAcrossThreadsKeepTheObjectUntilTheLastHolderLetsGo)
{
    struct Payload {
        explicit Payload(std::atomic<int>& deletions) : deletions(deletions) {}
        ~Payload() { ++deletions; }
        std::atomic<int>& deletions;
        int value = 42;
    };
    constexpr int cThreads = 4;
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> deletions{0};
        std::atomic<int> turn{0};
        std::atomic<int> wrongReads{0};
        std::vector<std::thread> threads;
        {
            SharingPtr<Payload> origin(new Payload(deletions));
            for (int t = 0; t < cThreads; ++t) {
                SharingPtr<Payload> handed(origin);
                // Moved into the thread: the thread's copy is its only hold, so it lets go in its turn.
                threads.emplace_back([t, &turn, &deletions, &wrongReads, mine = std::move(handed)]() mutable {
                    for (int i = 0; i < 200; ++i) {
                        SharingPtr<Payload> copy(mine);
                        SharingPtr<Payload> moved(std::move(copy));
                        mine = std::move(moved);
                        if (mine->value != 42 || deletions.load() != 0)
                            ++wrongReads;
                    }
                    while (turn.load() != t)
                        std::this_thread::yield();
                    if (mine->value != 42 || deletions.load() != 0)  // every earlier holder has let go
                        ++wrongReads;
                    mine = SharingPtr<Payload>();
                    ++turn;
                });
                EXPECT_TRUE(handed.IsNull());
            }
        }  // origin lets go first; the threads hold the object
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(wrongReads.load(), 0) << "round " << round;
        ASSERT_EQ(deletions.load(), 1) << "round " << round;
    }
}

TEST(MutexGuarded, AnotherThreadWaitsUntilEveryHoldIsReleased)
{
    MutexGuarded<int> guarded(0);
    std::promise<void> acquired;
    std::atomic<bool> otherGotIt{false};
    std::thread other;
    {
        auto outer = guarded.Acquire();
        auto inner = guarded.Acquire();  // re-entrant: no deadlock
        *inner = 1;
        other = std::thread([&] {
            acquired.set_value();
            auto mine = guarded.Acquire();
            otherGotIt = true;
            EXPECT_EQ(*mine, 2);
        });
        acquired.get_future().wait();
        {
            auto dropInner = std::move(inner);
        }
        // One hold is still on: the other thread cannot have the value yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(otherGotIt.load());
        *outer = 2;
    }
    other.join();
    EXPECT_TRUE(otherGotIt.load());
}

TEST(CriticalSectionPL, TokenPassedByValueKeepsTheLockUntilTheCallersTokenGoes)
{
    CriticalSectionPL section;
    auto takesToken = [](CriticalSectionTokenPL copy) {
        CriticalSectionTokenPL again(copy);
        static_cast<void>(again);
    };
    std::atomic<bool> probeIn{false};
    std::thread probe;
    {
        CriticalSectionTokenPL token = section.GetToken();
        takesToken(token);  // its copies are gone; the caller's token still holds the lock
        CriticalSectionTokenPL reentrant = section.GetToken();  // the holder may lock again
        probe = std::thread([&] {
            CriticalSectionTokenPL mine = section.GetToken();
            probeIn = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(probeIn.load());
    }
    probe.join();
    EXPECT_TRUE(probeIn.load());
}
