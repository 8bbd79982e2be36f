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

// The look-up of a whole request answers each key as Contains would, across the shards, while other threads
// add and one keeps deleting; after the last deletion it finds none of them.
TEST(KnownDownloadRows, ManyKeysAtOnceAnswerAsOneAtATime)
{
    KnownDownloadRows& known = KnownDownloadRows::The();
    known.RowsDeleted(nullptr);
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i)
        keys.push_back("many:" + std::to_string(i));
    for (int i = 0; i < 100; i += 2)
        known.Add(keys[i], known.Generation());
    const std::vector<bool> found = known.ContainsAll(keys);
    ASSERT_EQ(found.size(), keys.size());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(found[i], i % 2 == 0) << keys[i];
    EXPECT_TRUE(known.ContainsAll({}).empty());

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const uint64_t generation = known.Generation();
                const std::vector<bool> now = known.ContainsAll(keys);
                for (std::size_t i = 0; i < keys.size(); ++i)
                    if (!now[i])
                        known.Add(keys[i], generation);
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
    EXPECT_EQ(known.ContainsAll(keys), std::vector<bool>(keys.size(), false));
}

// The remembered keys are the rows' own copies, not the caller's text, and a shard that fills starts again with
// its copies gone: past more keys than all shards hold, every key still answers as added or forgotten (ASan sees
// a look-up reaching a forgotten copy), the newest is found and no more are held than the bound.
TEST(KnownDownloadRows, KeysAreCopiedAndAFullShardStartsAgain)
{
    KnownDownloadRows& known = KnownDownloadRows::The();
    known.RowsDeleted(nullptr);
    std::string text = "copied:0123456789abcdef0123456789";
    known.Add(text, known.Generation());
    const std::string added = text;
    text.assign(text.size(), 'x');
    EXPECT_TRUE(known.Contains(added));
    EXPECT_FALSE(known.Contains(text));

    const std::size_t bound = KnownDownloadRows::cShards * KnownDownloadRows::cMostPerShard;
    const std::size_t count = bound + bound / 4;
    for (std::size_t i = 0; i < count; ++i)
        known.Add("fill:" + std::to_string(i), known.Generation());
    std::size_t held = 0;
    for (std::size_t i = 0; i < count; ++i)
        held += known.Contains("fill:" + std::to_string(i)) ? 1 : 0;
    EXPECT_LE(held, bound);
    EXPECT_GT(held, 0u);
    EXPECT_TRUE(known.Contains("fill:" + std::to_string(count - 1)));
    known.RowsDeleted(nullptr);
    EXPECT_FALSE(known.Contains("fill:" + std::to_string(count - 1)));
}
