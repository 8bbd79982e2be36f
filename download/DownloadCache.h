#pragma once

// The files the relay has downloaded and verified, each in one folder under the lower-case hex SHA-1 of its
// content, found by SHA-1 or SHA-256 through an in-memory index. The index is saved in "DownloadCache.db"
// (periodically and at destruction) and brought in line with the folder by a periodic synchronisation; a
// periodic clean-up deletes the least recently used files while the cache is over its limit, never one
// accessed within the minimum age. File and database work is done outside the index's lock, on copies.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/MutexGuarded.h"
#include "core/NullOr.h"
#include "crypto/MappedOpenSSLHashValue.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/CacheFolderWatch.h"
#include "download/DownloadClock.h"
#include "platform/Event.h"
#include "platform/FileItem.h"
#include "platform/FileLocation.h"
#include "platform/TaskScheduler.h"

class DownloadCache {
public:
    struct IndexedFile {
        IndexedFile() = default;
        IndexedFile(const FileLocation& p, const OpenSSLHashValue& s1, const OpenSSLHashValue& s256, uint64_t sz,
                    Instant indexed, Instant accessed)
            : path(p), sha1(s1), sha256(s256), size(sz), lastIndexed(indexed), lastAccessed(accessed)
        {
        }
        FileLocation path;
        OpenSSLHashValue sha1;
        OpenSSLHashValue sha256;
        uint64_t size = 0;
        Instant lastIndexed;  // the file's modification time when indexed
        Instant lastAccessed;
    };

    // The index by hash is a hash table over the digest's bytes (the algorithm takes no part, as in the hash's
    // operator<): a download request looks up each of its targets, and a tree of every cached file's two
    // digests costs a cache miss a level. A digest's bytes are spread evenly already: its first eight, with
    // its length, are the table's hash, not a pass over every byte.
    struct DigestHash {
        std::size_t operator()(const OpenSSLHashValue& value) const
        {
            const ConstData bytes = value.Bytes();
            uint64_t head = 0;
            std::memcpy(&head, bytes.begin(), std::min<std::size_t>(sizeof head, bytes.Length()));
            return static_cast<std::size_t>(head ^ (uint64_t(bytes.Length()) * 0x9e3779b97f4a7c15ull));
        }
    };
    struct SameDigest {
        bool operator()(const OpenSSLHashValue& a, const OpenSSLHashValue& b) const
        {
            return a.Size() == b.Size() && std::memcmp(a.Bytes().begin(), b.Bytes().begin(), a.Size()) == 0;
        }
    };

    using ByHash = std::unordered_map<OpenSSLHashValue, std::set<FileLocation>, DigestHash, SameDigest>;

    // byHash's entries again, in one open-addressed table for a request's many look-ups: a probe reads a slot
    // (the digest's hash, its entry, and the name its one file has right in the folder) and the entry to compare
    // the digest, where byHash walks a bucket's list of nodes and the file's path is compared with the folder's
    // again for every target. Entries are nodes of byHash, which never move; a slot is put anew whenever its
    // entry's locations change.
    class DigestTable {
    public:
        using Entry = ByHash::value_type;
        struct Slot {
            uint64_t tag = 0;  // 0: empty
            const Entry* entry = nullptr;
            // The entry's one location's name in the folder (in the location's own bytes); null when it has
            // another location, or more than one.
            const char* name = nullptr;
            uint32_t nameLength = 0;
        };

        const Slot* Find(const OpenSSLHashValue& digest) const;
        // After the entry was made or its locations changed; folder: the cache folder's bytes.
        void Put(const Entry& entry, ConstData folder);
        void Erase(const Entry& entry);
        std::size_t Size() const { return m_count; }
        // One more with every Put and Erase.
        uint64_t Changes() const { return m_changes; }

    private:
        static uint64_t Tag(const OpenSSLHashValue& digest);
        std::size_t SlotOf(const Entry& entry) const;  // the slot's number, or m_slots.size()
        void Grow();

        std::vector<Slot> m_slots;  // a power of two, at most half full
        std::size_t m_count = 0;
        uint64_t m_changes = 0;
    };

    struct Index {
        ByHash byHash;
        std::map<FileLocation, IndexedFile> byLocation;
        DigestTable digests;
    };

    // The statement that creates the one table; any other schema is re-created empty.
    static const char* const cCreateFiles;

    // Checks (or re-creates) the database and loads the saved index without looking at the disk.
    DownloadCache(const FileLocation& folder, const FileLocation& database, uint64_t sizeLimit, TimeInterval minimumAge,
                  const DownloadClock& clock = SystemDownloadClock());
    // Saves the index a last time; a failure is logged at "debug".
    ~DownloadCache();
    DownloadCache(const DownloadCache&) = delete;
    DownloadCache& operator=(const DownloadCache&) = delete;

    // "DownloadCacheSynchronize", "DownloadCacheCleanup", "DownloadCacheCommit" ("KIVGather", "Download").
    void ScheduleTasks(TaskScheduler& scheduler);

    // Moves the verified file in under its SHA-1, replacing any file there, then indexes it. A missing source
    // throws FileItemError (code 0) and changes nothing; a failed move changes nothing either.
    void MoveIntoCache(const FileLocation& file, const MappedOpenSSLHashValue& hashes);
    // Forces the folder's entries to disk, so that the moves in so far outlive a crash; throws FileError.
    void SyncFolder() const;
    bool HasFile(const OpenSSLHashValue& hash) const;
    // HasFile of many hashes at once: the index's lock is held once for all of them, and each candidate is then
    // looked at outside it, the first location of a hash before its others. A file right in the folder that a
    // stat found before is taken as there until the folder's watch reports a change under its name
    // (CacheFolderWatch), so a post about files already seen costs no stat.
    std::vector<bool> HasFiles(const std::vector<OpenSSLHashValue>& hashes) const;
    // The same over a run of hashes (a post's, kept in one list), and for each hash whether it was found under a
    // name right in the folder, which the folder's watch follows: such an answer holds while PresenceTurns gives
    // the same turns.
    std::vector<bool> HasFiles(const OpenSSLHashValue* begin, const OpenSSLHashValue* end,
                               std::vector<bool>& watched) const;
    // The index's changes and the folder watch's turn, each one more with every change that may turn a file
    // found under a name in the folder into one not found; false when the folder is not being watched (a file
    // may then go unreported). Read before the HasFiles whose answers are to be kept.
    bool PresenceTurns(uint64_t& index, uint64_t& folder) const;
    // The stats HasFiles has made so far (for the tests, which count them).
    uint64_t ExistenceChecks() const { return m_existenceChecks.load(std::memory_order_relaxed); }
    // Renews the file's last access.
    NullOr<FileLocation> GetFile(const OpenSSLHashValue& hash);

    void Synchronize(const UnixPlatform::Event& stop);
    void GarbageCollect(const UnixPlatform::Event& stop);
    void CommitToDatabase(const UnixPlatform::Event& stop) const;

    std::set<FileLocation> Locations(const OpenSSLHashValue& hash) const;
    std::vector<IndexedFile> AllIndexedFiles() const;
    NullOr<Instant> LastIndexed(const FileLocation& location) const;
    void AddToIndex(const FileLocation& path, const OpenSSLHashValue& sha1, const OpenSSLHashValue& sha256,
                    uint64_t size, Instant lastIndexed, Instant lastAccessed);
    void DeleteFromIndex(const FileLocation& path);
    void BumpAccessTime(const FileLocation& path);
    static bool OldestFirst(const IndexedFile& a, const IndexedFile& b);

private:
    void InitializeDatabase();
    void LoadFromDatabase();
    void IndexFile(const FileItem& item, const UnixPlatform::Event& stop);
    NullOr<FileLocation> FirstExisting(const OpenSSLHashValue& hash) const;

    FileLocation m_folder;
    FileLocation m_database;
    uint64_t m_sizeLimit;
    TimeInterval m_minimumAge;
    const DownloadClock& m_clock;
    MutexGuarded<Index> m_index;
    const std::unique_ptr<CacheFolderWatch> m_watch;
    mutable std::atomic<uint64_t> m_existenceChecks{0};
};
