#pragma once

// Targets known to have a row in a download-state file, kept in memory for the request road, where every
// post asks about many targets whose rows mostly exist and rarely change: a row found once is answered from
// here rather than by a query, until a row of any file may have gone. Every deletion through DownloadState
// forgets them all (and once more when the transaction it ran in commits, since until then other connections
// still read the row). Rows are only ever added, changed or deleted by DownloadState, so a remembered row
// exists. Bounded by keys and by their bytes: a full shard starts again empty.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "download/HashedText.h"

class DownloadRequestTarget;
class PostedTargets;
struct sqlite3;

class KnownDownloadRows {
public:
    static KnownDownloadRows& The();

    static constexpr std::size_t cShards = 16;  // the top four bits of a hash; at most 32: ContainsAll marks the
                                               // shards it needs in one word
    static constexpr std::size_t cMostPerShard = 1 << 16;
    // The keys' bytes a shard holds: a key holds its row's URL, which a client names (up to a line's 64 KiB).
    static constexpr std::size_t cMostBytesPerShard = 4 << 20;

    // The number a key gives the connection's file (the same for every connection to one path).
    static uint32_t FileNumber(sqlite3* db);
    // The key of a target's row in the file of that number.
    static std::string Key(uint32_t file, const DownloadRequestTarget& target);
    // Many keys in one text (key i ends at ends[i]): a post's keys without an allocation each.
    struct KeyText {
        std::string text;
        std::vector<std::size_t> ends;
        std::size_t Size() const { return ends.size(); }
        std::string_view operator[](std::size_t i) const
        {
            const std::size_t begin = i == 0 ? 0 : ends[i - 1];
            return std::string_view(text.data() + begin, ends[i] - begin);
        }
    };
    // The keys of the posted targets numbered in which, in the file of that number.
    static KeyText Keys(uint32_t file, const PostedTargets& targets, const std::vector<uint32_t>& which);

    // Read before the query whose answer is then added: a forgetting in between makes the addition void.
    uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    bool Contains(const std::string& key);
    // Contains of many keys: each shard's lock is held once for all of its keys.
    std::vector<bool> ContainsAll(const std::vector<std::string>& keys);
    std::vector<bool> ContainsAllIn(const KeyText& keys);
    void Add(std::string_view key, uint64_t generation);

    // After rows were deleted on the connection; inside a transaction also once more at its commit.
    void RowsDeleted(sqlite3* db);
    // Called by the batch after its commit (or rollback).
    void TransactionEnded();

private:
    // A key with its hash (the shard's own copy, or the caller's text for a question).
    using Hashed = HashedText;
    struct Shard {
        std::mutex mutex;
        uint64_t generation = 0;
        std::unordered_set<Hashed, Hashed::Hash> keys;
        std::deque<std::string> texts;  // the keys' bytes: a deque's elements stay where they are as it grows
        std::size_t bytes = 0;          // in texts
    };
    static std::size_t ShardIndex(uint64_t hash) { return static_cast<std::size_t>(hash >> 60); }
    template <class List>
    std::vector<bool> ContainsAllOf(const List& keys);
    void ForgetAll() { m_generation.fetch_add(1, std::memory_order_acq_rel); }

    std::atomic<uint64_t> m_generation{1};
    Shard m_shards[cShards];
};
