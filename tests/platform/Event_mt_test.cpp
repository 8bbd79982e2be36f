#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Event.h"

using UnixPlatform::Event;
using UnixPlatform::WaitForSingleEvent;
using UnixPlatform::WaitForThreeEvents;
using UnixPlatform::WaitForTwoEvents;

namespace {

const TimeInterval forever(0x7FFFFFFFFFFFFFFFLL);
const TimeInterval shortWait(20000);  // 20 ms: for waits that must time out

// Sets the event from another thread once the waiter had time to go to sleep.
class LateSetter {
public:
    explicit LateSetter(Event& event)
        : m_thread([&event] {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              event.SetEvent();
          })
    {
    }
    ~LateSetter() { m_thread.join(); }

private:
    std::thread m_thread;
};

}  // namespace

TEST(Event, SingleWaitOnSetAndUnsetEvents)
{
    Event event;
    EXPECT_FALSE(WaitForSingleEvent(event, TimeInterval(0)));
    EXPECT_FALSE(WaitForSingleEvent(event, TimeInterval(-5000000)));
    EXPECT_FALSE(WaitForSingleEvent(event, shortWait));

    event.SetEvent();
    EXPECT_TRUE(WaitForSingleEvent(event, TimeInterval(0)));
    EXPECT_TRUE(WaitForSingleEvent(event, TimeInterval(-1)));
    EXPECT_TRUE(WaitForSingleEvent(event, forever));  // manual reset: stays set

    UnixPlatform::ResetEvent(event);
    EXPECT_FALSE(WaitForSingleEvent(event, shortWait));
    UnixPlatform::SetEvent(event);
    EXPECT_TRUE(WaitForSingleEvent(event, shortWait));
    EXPECT_EQ(UnixPlatform::GetEvent(event), nullptr);
}

TEST(Event, SetByAnotherThreadEndsAWaitWithOrWithoutDeadline)
{
    for (const TimeInterval timeout :
         {forever, TimeInterval(4294967295000LL), TimeInterval(4294967294999LL), TimeInterval(60000000)}) {
        Event event;
        LateSetter setter(event);
        EXPECT_TRUE(WaitForSingleEvent(event, timeout)) << timeout.Microseconds();
    }
}

// The deadline and the condition variable use the same (monotonic) clock: were they on different clocks,
// the wait would end at once or far too late.
TEST(Event, ATimedOutWaitLastsItsTimeOutOnTheMonotonicClock)
{
    Event a;
    Event b;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForTwoEvents(a, b, shortWait), nullptr);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(shortWait.Microseconds()));
    // "Far too late" on the other clock is years: a minute says it without judging the machine.
    EXPECT_LT(elapsed, std::chrono::seconds(60));
}

TEST(Event, TheNoDeadlineValueStartsAt0xFFFFFFFFMilliseconds)
{
    EXPECT_FALSE(UnixPlatform::WaitHasDeadline(forever));
    EXPECT_FALSE(UnixPlatform::WaitHasDeadline(TimeInterval(4294967295000LL)));
    EXPECT_TRUE(UnixPlatform::WaitHasDeadline(TimeInterval(4294967294999LL)));
    EXPECT_TRUE(UnixPlatform::WaitHasDeadline(TimeInterval(0)));
    EXPECT_TRUE(UnixPlatform::WaitHasDeadline(TimeInterval(-1)));
}

TEST(Event, TwoEvents)
{
    Event a;
    Event b;
    EXPECT_EQ(WaitForTwoEvents(a, b, shortWait), nullptr);

    b.SetEvent();
    EXPECT_EQ(WaitForTwoEvents(a, b, shortWait), &b);
    a.SetEvent();
    EXPECT_EQ(WaitForTwoEvents(a, b, shortWait), &a);  // both set: the first argument
    EXPECT_EQ(WaitForTwoEvents(b, a, shortWait), &b);

    a.ResetEvent();
    b.ResetEvent();
    {
        LateSetter setter(b);
        EXPECT_EQ(WaitForTwoEvents(a, b, forever), &b);
    }
    // The finished wait left no link behind: setting a later must not touch it.
    a.SetEvent();
    EXPECT_EQ(WaitForTwoEvents(a, b, TimeInterval(0)), &a);
}

TEST(Event, ThreeEvents)
{
    Event a;
    Event b;
    Event c;
    EXPECT_EQ(WaitForThreeEvents(a, b, c, shortWait), nullptr);
    c.SetEvent();
    EXPECT_EQ(WaitForThreeEvents(a, b, c, TimeInterval(0)), &c);
    b.SetEvent();
    EXPECT_EQ(WaitForThreeEvents(a, b, c, TimeInterval(0)), &b);
    b.ResetEvent();
    c.ResetEvent();
    {
        LateSetter setter(c);
        EXPECT_EQ(WaitForThreeEvents(a, b, c, TimeInterval(60000000)), &c);
    }
    {
        c.ResetEvent();
        LateSetter setter(a);
        EXPECT_EQ(WaitForThreeEvents(a, b, c, forever), &a);
    }
}

TEST(Event, OneSetWakesEveryWaiter)
{
    Event event;
    Event other;
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            const bool set = i % 2 == 0 ? WaitForSingleEvent(event, forever)
                                        : WaitForTwoEvents(other, event, forever) == &event;
            if (set)
                ++woken;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    event.SetEvent();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 4);
}
