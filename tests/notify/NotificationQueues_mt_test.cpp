// The queues under concurrent producers and their scheduled sender threads: nothing queued is lost, and
// every batch is taken by exactly one sender.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "NotifyTestSupport.h"
#include "notify/IncomingNotificationQueue.h"
#include "notify/OutgoingNotificationQueue.h"
#include "platform/ZlibFilter.h"

using namespace notifytest;

namespace {

class Queues : public NotifyTest {};

// Counts the indexed download IDs that arrive in posts.
uint32_t CountIDs(const std::vector<RecordingRequester::Asked>& asked)
{
    uint32_t ids = 0;
    for (const auto& a : asked) {
        const std::string json = Decompress(ConstData(a.body.data(), a.body.data() + a.body.size()));
        RelayNotification n;
        JSONSerialize(ParseJSONToTree(Ref(json)), n);
        ids += static_cast<uint32_t>(n.indexedDownloads.size());
    }
    return ids;
}

}  // namespace

TEST_F(Queues, IncomingArrivalsAreNeverLost)
{
    IncomingNotificationQueue queue;
    std::atomic<bool> done{false};
    std::set<uint32_t> seen;
    std::thread consumer([&] {
        while (!done.load() || queue.Pending().IsSet()) {
            if (UnixPlatform::WaitForSingleEvent(queue.Pending(), TimeInterval(10000)))
                if (auto n = queue.ConsumeBatch())
                    seen.insert(n->indexedDownloads.begin(), n->indexedDownloads.end());
        }
    });
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < 500; ++i) {
                RelayNotification n;
                n.indexedDownloads.insert(p * 1000 + i);
                queue.Queue(n);
            }
        });
    for (auto& t : producers)
        t.join();
    done = true;
    consumer.join();
    EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(Queues, RelayNotifierThreadsSendEachBatchOnce)
{
    RecordingRequester recorder;
    FakeRegistrationList list;
    ClientRegisterConfiguration config;
    config.m_RelayNotificationThreadCount = 4;
    PersistentRelayConnections connections;
    for (uint64_t id = 1; id <= 20; ++id) {
        list.addresses[id] = Address("127.0.0.2");
        list.relayVersions[id] = WinVersion(9, 0, 0, 0, 4);
    }
    RelayNotificationQueue queue(list, config, recorder, connections);
    {
        TaskScheduler scheduler;
        queue.ScheduleTasks(scheduler);
        scheduler.Start();
        std::vector<std::thread> producers;
        for (uint32_t p = 0; p < 4; ++p)
            producers.emplace_back([&, p] {
                for (uint32_t i = 0; i < 50; ++i)
                    queue.QueueIndexedDownload({ClientRoute(ThroughRelay, 1 + (i % 20))}, p * 1000 + i);
            });
        for (auto& t : producers)
            t.join();
        // At least a minute (each wait is 10 ms or longer): far above a quiet run.
        for (int i = 0; i < 6000 && (queue.Pending().IsSet() || CountIDs(recorder.Requests()) < 200); ++i)
            UnixPlatform::WaitForSingleEvent(scheduler.StopEvent(), TimeInterval(10000));
        scheduler.Stop();
    }
    EXPECT_EQ(CountIDs(recorder.Requests()), 200u);
}

TEST_F(Queues, ClientQueueProducersAndConsumer)
{
    FakeRegistrationList list;
    ClientRegisterConfiguration config;
    PersistentRelayConnections connections;
    ClientNotificationQueue queue(list, config, connections);
    std::atomic<bool> done{false};
    size_t taken = 0;
    std::thread consumer([&] {
        while (!done.load() || queue.Pending().IsSet())
            if (auto batch = queue.ConsumeBatch())
                taken += batch->Notifications().size();
    });
    std::vector<std::thread> producers;
    for (uint64_t p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            for (uint64_t i = 0; i < 300; ++i) {
                queue.Queue(p * 1000 + i, ClientNotification::Register());
                if (i % 10 == 0)
                    queue.ConsumeHistory(p * 1000 + i);
            }
        });
    for (auto& t : producers)
        t.join();
    done = true;
    consumer.join();
    EXPECT_EQ(taken, 1200u);
}
