#include "download/KnownDownloadRows.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>

#include "download/DownloadRequestTarget.h"

namespace {

// Deletions made inside a transaction on this thread (a batch's thread), forgotten again when it ends.
thread_local bool t_deletedInTransaction = false;

void Append(std::string& key, uint64_t value)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    key.append(bytes, 8);
}

}  // namespace

KnownDownloadRows& KnownDownloadRows::The()
{
    static KnownDownloadRows rows;
    return rows;
}

std::string KnownDownloadRows::Key(sqlite3* db, const DownloadRequestTarget& target)
{
    std::string key;
    const char* file = sqlite3_db_filename(db, "main");
    if (file != nullptr)
        key.append(file, std::strlen(file) + 1);
    key += target.IsURLRequest() ? 'u' : target.IsIndexed() ? 'i' : 'd';
    Append(key, target.GetActionID().Value());
    if (target.IsIndexed()) {
        Append(key, target.GetIndex().Value());
    } else if (target.IsDynamic()) {
        // The row's key: the first hash (its algorithm and digest) and the URL.
        const OpenSSLHashValue& hash = target.GetHashes().front();
        Append(key, static_cast<uint32_t>(hash.AlgorithmOrZero()));
        const ConstData digest = hash.Bytes();
        Append(key, digest.Length());
        key.append(digest.Chars(), digest.Length());
        const UStringRef<UTF8> url = target.GetURL().Value().UTextWithFragment();
        key.append(reinterpret_cast<const char*>(url.begin()), url.SizeInUnits());
    }
    return key;
}

KnownDownloadRows::Shard& KnownDownloadRows::ShardOf(const std::string& key)
{
    return m_shards[std::hash<std::string>()(key) % cShards];
}

bool KnownDownloadRows::Contains(const std::string& key)
{
    Shard& shard = ShardOf(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (shard.generation != Generation())
        return false;
    return shard.keys.count(key) != 0;
}

void KnownDownloadRows::Add(const std::string& key, uint64_t generation)
{
    Shard& shard = ShardOf(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const uint64_t now = Generation();
    if (generation != now)
        return;
    if (shard.generation != now || shard.keys.size() >= cMostPerShard) {
        shard.keys.clear();
        shard.generation = now;
    }
    shard.keys.insert(key);
}

void KnownDownloadRows::RowsDeleted(sqlite3* db)
{
    ForgetAll();
    if (db != nullptr && sqlite3_get_autocommit(db) == 0)
        t_deletedInTransaction = true;
}

void KnownDownloadRows::TransactionEnded()
{
    if (!t_deletedInTransaction)
        return;
    t_deletedInTransaction = false;
    ForgetAll();
}
