#pragma once

// Targets known to have a row in a download-state file, kept in memory for the request road, where every
// post asks about many targets whose rows mostly exist and rarely change: a row found once is answered from
// here rather than by a query, until a row of any file may have gone. Every deletion through DownloadState
// forgets them all (and once more when the transaction it ran in commits, since until then other connections
// still read the row). Rows are only ever added, changed or deleted by DownloadState, so a remembered row
// exists. Bounded: a full shard starts again empty.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class DownloadRequestTarget;
struct sqlite3;

class KnownDownloadRows {
public:
    static KnownDownloadRows& The();

    // The key of a target's row in the file of the connection.
    static std::string Key(sqlite3* db, const DownloadRequestTarget& target);
    // The keys of many targets of one connection: the file's part is found once.
    static std::vector<std::string> Keys(sqlite3* db, const std::vector<const DownloadRequestTarget*>& targets);

    // Read before the query whose answer is then added: a forgetting in between makes the addition void.
    uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    bool Contains(const std::string& key);
    // Contains of many keys: each shard's lock is held once for all of its keys.
    std::vector<bool> ContainsAll(const std::vector<std::string>& keys);
    void Add(const std::string& key, uint64_t generation);

    // After rows were deleted on the connection; inside a transaction also once more at its commit.
    void RowsDeleted(sqlite3* db);
    // Called by the batch after its commit (or rollback).
    void TransactionEnded();

private:
    static constexpr std::size_t cShards = 16;
    static constexpr std::size_t cMostPerShard = 1 << 16;
    struct Shard {
        std::mutex mutex;
        uint64_t generation = 0;
        std::unordered_set<std::string> keys;
    };
    Shard& ShardOf(const std::string& key);
    void ForgetAll() { m_generation.fetch_add(1, std::memory_order_acq_rel); }

    std::atomic<uint64_t> m_generation{1};
    Shard m_shards[cShards];
};
