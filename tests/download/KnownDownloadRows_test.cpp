// The rows remembered for the request road, asked from one thread: what they hold is bounded.

#include <gtest/gtest.h>

#include <string>

#include "download/KnownDownloadRows.h"

// Keys as long as a client's URLs may make them are bounded by their bytes as well: past more than all shards
// hold, no more bytes are held than the bound, and the newest key is found.
TEST(KnownDownloadRows, LongKeysAreBoundedByTheirBytes)
{
    KnownDownloadRows& known = KnownDownloadRows::The();
    known.RowsDeleted(nullptr);
    const std::string url(32 * 1024, 'u');
    const std::size_t bound = KnownDownloadRows::cShards * KnownDownloadRows::cMostBytesPerShard;
    const std::size_t count = bound / url.size() + bound / url.size() / 4;
    const auto keyOf = [&](std::size_t i) { return std::to_string(i) + ":" + url; };
    for (std::size_t i = 0; i < count; ++i)
        known.Add(keyOf(i), known.Generation());
    std::size_t held = 0;
    for (std::size_t i = 0; i < count; ++i)
        held += known.Contains(keyOf(i)) ? keyOf(i).size() : 0;
    EXPECT_LE(held, bound);
    EXPECT_GT(held, 0u);
    EXPECT_TRUE(known.Contains(keyOf(count - 1)));
    known.RowsDeleted(nullptr);
}
