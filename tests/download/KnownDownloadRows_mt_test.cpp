// The rows remembered for the request road, used by many request threads while deletions forget them: an
// addition made with a generation read before a deletion is void, and nothing is remembered across one.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "download/KnownDownloadRows.h"

TEST(KnownDownloadRows, AnAdditionReadBeforeADeletionIsVoidAcrossThreads)
{
    KnownDownloadRows& known = KnownDownloadRows::The();
    const uint64_t before = known.Generation();
    known.RowsDeleted(nullptr);
    known.Add("stale", before);
    EXPECT_FALSE(known.Contains("stale"));
    known.Add("fresh", known.Generation());
    EXPECT_TRUE(known.Contains("fresh"));
    known.RowsDeleted(nullptr);
    EXPECT_FALSE(known.Contains("fresh"));

    // Readers add and look up while one thread keeps deleting; after the last deletion nothing added before it
    // is remembered.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const std::string key = std::to_string(t) + ":" + std::to_string(i % 500);
                const uint64_t generation = known.Generation();
                if (!known.Contains(key))
                    known.Add(key, generation);
            }
        });
    for (int i = 0; i < 200; ++i) {
        known.RowsDeleted(nullptr);
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    known.RowsDeleted(nullptr);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 500; ++i)
            EXPECT_FALSE(known.Contains(std::to_string(t) + ":" + std::to_string(i)));
}
