#include "download/KnownDownloadRows.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "download/DownloadRequestTarget.h"
#include "download/PostedTargets.h"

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

// Given to each file's path when first seen: the keys stay short to hash and compare. Bounded by the files a
// process opens.
uint32_t KnownDownloadRows::FileNumber(sqlite3* db)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, uint32_t> numbers;
    const char* file = sqlite3_db_filename(db, "main");
    const std::string path = file != nullptr ? std::string(file) : std::string();
    std::lock_guard<std::mutex> lock(mutex);
    return numbers.emplace(path, static_cast<uint32_t>(numbers.size())).first->second;
}

namespace {

// A key starts with the number of the row's file (KnownDownloadRows::FileNumber).
std::string FilePart(uint32_t file)
{
    std::string key;
    Append(key, file);
    return key;
}

// The target's part of its key: its kind, its action, and its index (indexed) or its first hash and URL
// (dynamic), the columns that key its row.
void AppendTargetPart(std::string& key, char kind, ActionID action, const NullOr<uint32_t>& index,
                      const OpenSSLHashValue* firstHash, const UStringRef<UTF8>& url)
{
    key += kind;
    Append(key, action);
    if (kind == 'i') {
        Append(key, index.Value());
    } else if (kind == 'd') {
        Append(key, static_cast<uint32_t>(firstHash->AlgorithmOrZero()));
        const ConstData digest = firstHash->Bytes();
        Append(key, digest.Length());
        key.append(digest.Chars(), digest.Length());
        key.append(reinterpret_cast<const char*>(url.begin()), url.SizeInUnits());
    }
}

void AppendTargetPart(std::string& key, const DownloadRequestTarget& target)
{
    const char kind = target.IsURLRequest() ? 'u' : target.IsIndexed() ? 'i' : 'd';
    AppendTargetPart(key, kind, target.GetActionID().Value(), target.GetIndex(),
                     kind == 'd' ? &target.GetHashes().front() : nullptr,
                     kind == 'd' ? target.GetURL().Value().UTextWithFragment() : UStringRef<UTF8>());
}

}  // namespace

std::string KnownDownloadRows::Key(uint32_t file, const DownloadRequestTarget& target)
{
    std::string key = FilePart(file);
    AppendTargetPart(key, target);
    return key;
}

KnownDownloadRows::KeyText KnownDownloadRows::Keys(uint32_t file, const PostedTargets& targets,
                                                   const std::vector<uint32_t>& which)
{
    const std::string part = FilePart(file);
    KeyText keys;
    std::size_t bytes = 0;
    for (const uint32_t i : which)
        bytes += part.size() + 1 + 4 + 4 + 4 + 4 + OpenSSLHashValue::kMaxSize + targets.URLText(i).SizeInUnits();
    keys.text.reserve(bytes);
    keys.ends.reserve(which.size());
    for (const uint32_t i : which) {
        keys.text += part;
        AppendTargetPart(keys.text, static_cast<char>(targets.KindAt(i)), targets.Action(i), targets.Index(i),
                         targets.HashCount(i) != 0 ? targets.HashesBegin(i) : nullptr, targets.URLText(i));
        keys.ends.push_back(keys.text.size());
    }
    return keys;
}

bool KnownDownloadRows::Contains(const std::string& key)
{
    const Hashed hashed = HashedText::Of(key);
    Shard& shard = m_shards[ShardIndex(hashed.hash)];
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (shard.generation != Generation())
        return false;
    return shard.keys.count(hashed) != 0;
}

template <class List>
std::vector<bool> KnownDownloadRows::ContainsAllOf(const List& keys)
{
    const std::size_t count = keys.size();
    std::vector<bool> known(count, false);
    std::vector<Hashed> hashed;
    hashed.reserve(count);
    uint32_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        hashed.push_back(HashedText::Of(std::string_view(keys[i])));
        used |= 1u << ShardIndex(hashed[i].hash);
    }
    for (std::size_t s = 0; s < cShards; ++s) {
        if ((used & (1u << s)) == 0)
            continue;
        Shard& shard = m_shards[s];
        std::lock_guard<std::mutex> lock(shard.mutex);
        if (shard.generation != Generation())
            continue;
        for (std::size_t i = 0; i < count; ++i) {
            if (ShardIndex(hashed[i].hash) == s)
                known[i] = shard.keys.count(hashed[i]) != 0;
        }
    }
    return known;
}

namespace {

// A KeyText seen as a list of keys.
struct KeyTextList {
    const KnownDownloadRows::KeyText& keys;
    std::size_t size() const { return keys.Size(); }
    std::string_view operator[](std::size_t i) const { return keys[i]; }
};

}  // namespace

std::vector<bool> KnownDownloadRows::ContainsAll(const std::vector<std::string>& keys) { return ContainsAllOf(keys); }

std::vector<bool> KnownDownloadRows::ContainsAllIn(const KeyText& keys) { return ContainsAllOf(KeyTextList{keys}); }

void KnownDownloadRows::Add(std::string_view key, uint64_t generation)
{
    const Hashed hashed = HashedText::Of(key);
    Shard& shard = m_shards[ShardIndex(hashed.hash)];
    std::lock_guard<std::mutex> lock(shard.mutex);
    const uint64_t now = Generation();
    if (generation != now)
        return;
    if (shard.generation != now || shard.keys.size() >= cMostPerShard ||
        shard.bytes + key.size() > cMostBytesPerShard) {
        shard.keys.clear();
        shard.texts.clear();
        shard.bytes = 0;
        shard.generation = now;
    }
    if (shard.keys.count(hashed) != 0)
        return;
    shard.bytes += key.size();
    shard.texts.emplace_back(key);
    shard.keys.insert(Hashed{hashed.hash, shard.texts.back()});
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
