// The loop's wake-up descriptor: signals until a drain make one write, and a signal made at any moment, also
// while the loop drains, leaves its work seen before the loop's next poll could sleep on it.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "http/server/loop/ServerWakeUp.h"

namespace {

bool Readable(const ServerWakeUp& wakeUp, int timeoutMs)
{
    pollfd entry{wakeUp.Descriptor(), POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

}  // namespace

TEST(ServerWakeUp, SignalsBeforeADrainMakeOneWriteAndTheNextSignalWritesAgain)
{
    const ServerWakeUp wakeUp;
    EXPECT_FALSE(Readable(wakeUp, 0));
    std::vector<std::thread> signallers;
    for (int t = 0; t < 4; ++t)
        signallers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) wakeUp.Signal();
        });
    for (std::thread& signaller : signallers) signaller.join();
    EXPECT_TRUE(Readable(wakeUp, 0));
    EXPECT_EQ(wakeUp.WriteCount(), 1u);
    wakeUp.Drain();
    EXPECT_FALSE(Readable(wakeUp, 0));
    wakeUp.Signal();
    EXPECT_TRUE(Readable(wakeUp, 0));
    EXPECT_EQ(wakeUp.WriteCount(), 2u);
    wakeUp.Drain();
    EXPECT_FALSE(Readable(wakeUp, 0));
}

// A producer queues (a count) and signals; the consumer sleeps in poll, drains, then takes what was queued, as
// the loop does, and never looks at the queue before it sleeps. Every item is taken: no signal is lost however it falls against the drains.
TEST(ServerWakeUp, NoSignalIsLostAgainstTheDrains)
{
    const ServerWakeUp wakeUp;
    constexpr uint64_t items = 20000;
    std::atomic<uint64_t> queued{0};
    std::thread producer([&] {
        for (uint64_t i = 0; i < items; ++i) {
            queued.fetch_add(1, std::memory_order_release);
            wakeUp.Signal();
        }
    });
    uint64_t taken = 0;
    bool stuck = false;
    while (taken < items) {
        // Only the signal wakes the consumer, however much is queued: it sleeps far longer than any run.
        if (!Readable(wakeUp, 60000)) {
            stuck = true;
            break;
        }
        wakeUp.Drain();
        taken = queued.load(std::memory_order_acquire);
    }
    producer.join();
    EXPECT_FALSE(stuck) << taken << " of " << items << " taken";
    EXPECT_LE(wakeUp.WriteCount(), items);
}
