#include "download/KnownDownloadRows.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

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

namespace {

// A key starts with a number standing for the connection's file, given to each file's path when first seen:
// the keys stay short to hash and compare. Bounded by the files a process opens.
std::string FilePart(sqlite3* db)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, uint32_t> numbers;
    const char* file = sqlite3_db_filename(db, "main");
    const std::string path = file != nullptr ? std::string(file) : std::string();
    uint32_t number;
    {
        std::lock_guard<std::mutex> lock(mutex);
        number = numbers.emplace(path, static_cast<uint32_t>(numbers.size())).first->second;
    }
    std::string key;
    Append(key, number);
    return key;
}

void AppendTargetPart(std::string& key, const DownloadRequestTarget& target)
{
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
}

}  // namespace

std::string KnownDownloadRows::Key(sqlite3* db, const DownloadRequestTarget& target)
{
    std::string key = FilePart(db);
    AppendTargetPart(key, target);
    return key;
}

std::vector<std::string> KnownDownloadRows::Keys(sqlite3* db, const std::vector<const DownloadRequestTarget*>& targets)
{
    const std::string file = FilePart(db);
    std::vector<std::string> keys(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const NullOr<URL>& url = targets[i]->GetURL();
        keys[i].reserve(file.size() + 64 + (url ? url->UTextWithFragment().SizeInUnits() : 0));
        keys[i] = file;
        AppendTargetPart(keys[i], *targets[i]);
    }
    return keys;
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

std::vector<bool> KnownDownloadRows::ContainsAll(const std::vector<std::string>& keys)
{
    std::vector<bool> known(keys.size(), false);
    std::vector<std::size_t> shards(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        shards[i] = std::hash<std::string>()(keys[i]) % cShards;
    for (std::size_t s = 0; s < cShards; ++s) {
        bool any = false;
        for (std::size_t i = 0; i < keys.size() && !any; ++i)
            any = shards[i] == s;
        if (!any)
            continue;
        Shard& shard = m_shards[s];
        std::lock_guard<std::mutex> lock(shard.mutex);
        if (shard.generation != Generation())
            continue;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (shards[i] == s)
                known[i] = shard.keys.count(keys[i]) != 0;
    }
    return known;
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
