/*
 * Keeps an index of the files in a cache folder, looked up by SHA1 or SHA256 digest. The index has
 * three views, byLocation, byHash and the probing table digests, which AddToIndex and
 * DeleteFromIndex change together under one lock. It is loaded from an SQLite table at
 * construction and written back by CommitToDatabase, while Synchronize brings it in line with the
 * folder and GarbageCollect trims old files. The index says where a file should be; presence is
 * then settled by a stat or by the folder's watch.
 */
#include "download/DownloadCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValueSQLite.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileErrors.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/TemporaryFiles.h"
#include "platform/FileReading.h"
#include "platform/Interruptor.h"
#include "platform/SQLite.h"

// InitializeDatabase compares this text with the schema stored in the database, so even a change
// of spacing here makes it delete and recreate existing databases.
const char* const DownloadCache::cCreateFiles =
    "CREATE TABLE FILES(    Path         TEXT    NOT NULL,    SHA1         TEXT    NOT NULL,    SHA256       TEXT    "
    "NOT NULL,    Size         INTEGER NOT NULL,    LastIndexed  INTEGER NOT NULL,    LastAccessed INTEGER NOT NULL);";

namespace {

bool Debugging() { return IsLogging(U8("debug")); }

SQLite::AutoDatabase Open(const FileLocation& database)
{
    return OpenSQLiteDatabase(database, TimeInterval(INT64_MAX), ReadWriteConnection);
}

// What stat said, without throwing for a missing entry (state 3).
UnixPlatform::FileItem Snapshot(const FileLocation& location)
{
    UnixPlatform::FileItem item;
    item.location = location;
    item.info.Set(location);
    return item;
}

// Callers rule out state 3 first, since a missing entry has no size to take.
uint64_t SizeOf(const UnixPlatform::FileItem& item)
{
    const struct stat64& record = item.info.state == 0 ? item.info.own : item.info.target;
    return static_cast<uint64_t>(record.st_size);
}

// Both digests in one pass; the stop event is tested after every chunk.
class HashingReceiver : public DataReceiver, public CpuBudget {
public:
    using DataReceiver::Receive;
    explicit HashingReceiver(const UnixPlatform::Event& stop) : m_stop(stop)
    {
        m_sha1(kNID_sha1);
        m_sha256(kNID_sha256);
    }
    void Start() override
    {
        m_sha1.Start();
        m_sha256.Start();
    }
    void Receive(ConstData data) override
    {
        m_sha1.Receive(data);
        m_sha256.Receive(data);
    }
    void ReceiveEnd() override
    {
        m_sha1.ReceiveEnd();
        m_sha256.ReceiveEnd();
    }
    // ReadFile calls this through CpuBudget. The exception leaves ReadFile midway and is caught in
    // IndexFile, so a half-read file does not reach the index.
    void Spend() override { m_stop.ThrowOnStopRequest(); }

    const OpenSSLHashValue& SHA1() const { return m_sha1.Value(); }
    const OpenSSLHashValue& SHA256() const { return m_sha256.Value(); }

private:
    EventInterruptor m_stop;
    OpenSSLHashReceiver m_sha1;
    OpenSSLHashReceiver m_sha256;
};

// The cache folder, opened for looking at the entries in it by name. Paths elsewhere (or a folder that cannot
// be opened) are looked at whole; either way a stat that finds an entry, links not followed.
class FolderForStat {
public:
    // Two failures are told apart: without a system path m_prefix stays empty and HasEntry finds
    // nothing, while a failed open leaves m_fd at -1 and HasEntry falls back to the joined path.
    explicit FolderForStat(const FileLocation& folder)
    {
        try {
            m_prefix = folder.LibPath();
        } catch (...) {
            return;
        }
        m_prefix += '/';
        // O_PATH is enough, as the descriptor serves only as the starting point of fstatat64; it
        // needs no read permission on the folder.
        m_fd = ::open(m_prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~FolderForStat()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    FolderForStat(const FolderForStat&) = delete;
    FolderForStat& operator=(const FolderForStat&) = delete;

    // An entry of that name in the folder.
    bool HasEntry(const char* name) const
    {
        struct stat64 record;
        if (m_fd >= 0)
            return ::fstatat64(m_fd, name, &record, AT_SYMLINK_NOFOLLOW) == 0;
        return !m_prefix.empty() && ::lstat64((m_prefix + name).c_str(), &record) == 0;
    }
    bool Exists(const std::string& path) const
    {
        struct stat64 record;
        return ::lstat64(path.c_str(), &record) == 0;
    }

private:
    std::string m_prefix;
    int m_fd = -1;
};

// The name of a location right in the folder: after the folder's bytes and a "/", printable ASCII without "/",
// which is the same bytes in every local encoding. Empty for any other location.
ConstData NameInFolder(ConstData location, ConstData folder)
{
    // With folder "/c", "/c/ab" gives "ab"; "/c/" is too short, "/cd/x" has no "/" after the
    // folder's bytes, and "/c/d/x" fails below on its second "/". The length test comes first
    // because memcmp and the index after it rely on it.
    const std::size_t length = folder.Length();
    if (location.Length() <= length + 1 || std::memcmp(location.begin(), folder.begin(), length) != 0 ||
        location.begin()[length] != '/')
        return ConstData();
    const ConstData name(location.begin() + length + 1, location.end());
    for (const unsigned char byte : name)
        if (byte <= ' ' || byte >= 0x7F || byte == '/')
            return ConstData();
    return name;
}

// The folder's path in the system's encoding, or empty (nothing to watch) when it has none.
std::string FolderPath(const FileLocation& folder)
{
    try {
        return folder.LibPath();
    } catch (...) {
        return std::string();
    }
}

void BindText(sqlite3_stmt* s, int i, const FileLocation& location)
{
    SQLite::Binder<UStringRef<UTF8>>::Bind(s, i, location.PathRef());
}

}  // namespace

DownloadCache::DownloadCache(const FileLocation& folder, const FileLocation& database, uint64_t sizeLimit,
                             TimeInterval minimumAge, const DownloadClock& clock)
    : m_folder(folder), m_database(database), m_sizeLimit(sizeLimit), m_minimumAge(minimumAge), m_clock(clock),
      m_watch(new CacheFolderWatch(FolderPath(folder)))
{
    // Before loading, because the SELECT there needs the FILES table to exist.
    InitializeDatabase();
    LoadFromDatabase();
}

DownloadCache::~DownloadCache()
{
    // Saves what changed since the last scheduled commit. Nothing may be thrown out of a
    // destructor, so a failure is at most logged.
    try {
        const UnixPlatform::Event unset;
        CommitToDatabase(unset);
    } catch (...) {
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "DownloadCache: Failed to commit to database "
                                                  << MakeDiagnosticMessage();
    }
}

// The tasks hold this, so the cache must outlive their last run. Units gives the size of one
// configured unit, while Default is a whole interval: 30 seconds for synchronizing, an hour for
// cleaning up, a minute for committing.
void DownloadCache::ScheduleTasks(TaskScheduler& scheduler)
{
    scheduler.Every("KIVGather", "Download", "CacheSynchronizeIntervalSeconds")
        .Units(TimeInterval::Second())
        .Default(30 * TimeInterval::Second())
        .Name("DownloadCacheSynchronize")
        .Run([this](const UnixPlatform::Event& stop) { Synchronize(stop); });
    scheduler.Every("KIVGather", "Download", "CacheCleanupIntervalMinutes")
        .Units(60 * TimeInterval::Second())
        .Default(60 * 60 * TimeInterval::Second())
        .Name("DownloadCacheCleanup")
        .Run([this](const UnixPlatform::Event& stop) { GarbageCollect(stop); });
    scheduler.Every("KIVGather", "Download", "CacheCommitIntervalMinutes")
        .Units(60 * TimeInterval::Second())
        .Default(60 * TimeInterval::Second())
        .Name("DownloadCacheCommit")
        .Run([this](const UnixPlatform::Event& stop) { CommitToDatabase(stop); });
}

void DownloadCache::InitializeDatabase()
{
    // Three cases: an empty schema gets the table, a matching one is kept, and any other means the
    // file is thrown away. What is lost then comes back through Synchronize, which hashes the
    // files again, with access times starting anew.
    SQLite::AutoDatabase db = Open(m_database);
    const std::string schema = SQLite::DatabaseSchema(db);
    if (schema.empty()) {
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "DownloadCache: initializing database";
        SQLite::exec(db, cCreateFiles);
        return;
    }
    if (schema == cCreateFiles)
        return;
    if (IsLogging(U8("critical"))) {
        LogStreamHandler(U8("critical"), U8("")) << "DownloadCache: bad database schema:" << schema;
        LogStreamHandler(U8("critical"), U8("")) << "DownloadCache: deleting and re-initializing database";
    }
    // Closed before the file is deleted, so that this connection does not stay on the removed
    // file.
    db.Close();
    ForceNonexistence(m_database);
    SQLite::AutoDatabase fresh = Open(m_database);
    SQLite::exec(fresh, cCreateFiles);
}

void DownloadCache::LoadFromDatabase()
{
    SQLite::AutoDatabase db = Open(m_database);
    SQLite::AutoStmt s =
        SQLite::prepare(db, "SELECT Path, SHA1, SHA256, Size, LastIndexed, LastAccessed FROM FILES");
    // Rows are taken without looking at the disk; entries whose files have gone are dropped by the
    // next full Synchronize.
    for (SQLite::Stepper step(s); step.HasRow(); step.step()) {
        const FileLocation path(SQLite::column<UStringRef<UTF8>>(s, 0));
        AddToIndex(path, SQLite::Binder<OpenSSLHashValue>::Column(s, 1, U8("sha1")),
                   SQLite::Binder<OpenSSLHashValue>::Column(s, 2, U8("sha256")), SQLite::column<uint64_t>(s, 3),
                   Instant(SQLite::column<int64_t>(s, 4)), Instant(SQLite::column<int64_t>(s, 5)));
    }
}

void DownloadCache::CommitToDatabase(const UnixPlatform::Event&) const
{
    // Copied first, so the index is not locked during the database work.
    const std::vector<IndexedFile> files = AllIndexedFiles();
    SQLite::AutoDatabase db = Open(m_database);
    // Deleting and inserting form one transaction, so an interrupted commit does not leave an
    // emptied or half-filled table.
    SQLite::Transaction transaction(db);
    SQLite::exec(db, "DELETE FROM FILES");
    SQLite::AutoStmt s = SQLite::prepare(
        db, "INSERT INTO FILES (Path, SHA1, SHA256, Size, LastIndexed, LastAccessed) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const IndexedFile& file : files) {
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        sqlite3_reset(s);
        BindText(s, 1, file.path);
        SQLite::bind(s, 2, file.sha1);
        SQLite::bind(s, 3, file.sha256);
        SQLite::bind(s, 4, file.size);
        SQLite::bind(s, 5, file.lastIndexed.Microseconds());
        SQLite::bind(s, 6, file.lastAccessed.Microseconds());
        // Constructing the Stepper runs the INSERT; there are no rows to read.
        SQLite::Stepper step(s);
    }
    transaction.Commit();
}

void DownloadCache::MoveIntoCache(const FileLocation& file, const MappedOpenSSLHashValue& hashes)
{
    const OpenSSLHashValue& sha1 = hashes.GetSHA1();
    const OpenSSLHashValue& sha256 = hashes.GetSHA256();
    // Taken before the move, after which the size and time can no longer be read under this path.
    const UnixPlatform::FileItem source = Snapshot(file);
    if (source.info.state == 3)
        throw FileItemError(file, 0);
    // Named by its SHA1, so the same content gets the same name however often it is downloaded.
    const FileLocation target = m_folder.Child(sha1.AsHexUString().Ref());
    // The file first: an entry must never name a file that is not there yet.
    ForceMoveFile(file, target);
    // The modification time goes in as lastIndexed, the value Synchronize compares with the file's
    // own to decide whether it must be hashed.
    AddToIndex(target, sha1, sha256, SizeOf(source), source.info.ModificationTime(), m_clock.Now());
}

void DownloadCache::SyncFolder() const
{
    // The parent of any entry is the folder itself.
    SyncParentDirectory(m_folder.Child(U8("x")));
}

// Works on the copy Locations returns, so the stats run without the index lock. An indexed file
// may have been deleted since, hence the look at the disk.
NullOr<FileLocation> DownloadCache::FirstExisting(const OpenSSLHashValue& hash) const
{
    for (const FileLocation& location : Locations(hash))
        if (Snapshot(location).info.state != 3)
            return NullOr<FileLocation>(location);
    return NullOr<FileLocation>();
}

bool DownloadCache::HasFile(const OpenSSLHashValue& hash) const { return !FirstExisting(hash).IsNull(); }

std::vector<bool> DownloadCache::HasFiles(const std::vector<OpenSSLHashValue>& hashes) const
{
    std::vector<bool> watched;
    return HasFiles(hashes.data(), hashes.data() + hashes.size(), watched);
}

// The first number rises with each Put and Erase of the digest table, the second with the reports
// read from the folder. The result tells whether the folder is being watched at all.
bool DownloadCache::PresenceTurns(uint64_t& index, uint64_t& folder) const
{
    // The index first: a change to it between the two is then seen in the next reading of either.
    index = m_index.Acquire()->digests.Changes();
    return m_watch->Turn(folder);
}

// Answers by position, so a digest given twice gets two answers. It first gathers names under the
// index lock and asks the watch about them, then stats the rest with the lock released, and last
// tells the watch what the stats found. watched marks the hits on names right in the folder, whose
// later changes the watch can report.
std::vector<bool> DownloadCache::HasFiles(const OpenSSLHashValue* hashes, const OpenSSLHashValue* end,
                                          std::vector<bool>& watched) const
{
    const std::size_t count = static_cast<std::size_t>(end - hashes);
    watched.assign(count, false);
    // Each hash's locations, taken under one hold of the lock; a hash has one file but for a file copied in by
    // hand under another name. A file right in the folder is kept by its name alone, in one text for all of
    // them; any other by its whole path.
    struct Candidate {
        std::size_t hash;
        std::size_t at;  // in names, or in paths
        bool named;
        bool known;  // to the folder's watch
    };
    std::vector<bool> present(count, false);
    std::vector<Candidate> candidates;
    std::string names;
    std::vector<std::string> paths;
    uint64_t turn = 0;
    const ConstData folder = m_folder.Bytes();
    {
        const auto index = m_index.Acquire();
        // The usual hash has one file, right in the folder, whose name its slot holds: asked about in place,
        // under the lock that keeps the name. The others' locations are taken as before, names copied.
        std::vector<std::string_view> asked;
        std::vector<std::size_t> askedHash;
        asked.reserve(count);
        askedHash.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const DigestTable::Slot* const slot = index->digests.Find(hashes[i]);
            if (slot == nullptr)
                continue;
            // Put sets a name only for a single location right in the folder. The view points into
            // the index's own text, so it may be used only while the lock is held.
            if (slot->name != nullptr) {
                asked.emplace_back(slot->name, slot->nameLength);
                askedHash.push_back(i);
                continue;
            }
            for (const FileLocation& location : slot->entry->second) {
                const ConstData name = NameInFolder(location.Bytes(), folder);
                if (name.Length() != 0) {
                    // An offset rather than a pointer, because names may move as it grows. After
                    // "ab" and its ending zero the next name starts at 3.
                    candidates.push_back({i, names.size(), true, false});
                    names.append(name.Chars(), name.Length());
                    names += '\0';
                    continue;
                }
                // LibPath comes before both insertions take effect, so a location that throws
                // leaves neither a path nor a candidate behind.
                try {
                    paths.push_back(location.LibPath());
                    candidates.push_back({i, paths.size() - 1, false, false});
                } catch (...) {
                    // A location without a path of the system's is nothing on disk, as for HasFile.
                }
            }
        }
        // asked holds the names in place first, then those of the named candidates in their order,
        // and known is read back the same way. With 2 in place and candidates named, unnamed,
        // named, the answers are at known[2] and known[3].
        const std::size_t inPlace = asked.size();
        // These views are made once names has stopped growing for the candidates; they are not
        // used after Known, so the appending further down may move the text.
        for (const Candidate& candidate : candidates)
            if (candidate.named)
                asked.emplace_back(names.c_str() + candidate.at);
        if (asked.empty())
            return present;
        // A name the folder's watch knows to be there needs no stat.
        std::vector<bool> known;
        // The turn is taken before any stat, so a change reported while the stats run makes
        // Confirm refuse the names. The watch's lock is taken inside the index's here;
        // CacheFolderWatch does not call back into the cache, so the reverse order does not arise.
        turn = m_watch->Known(asked, known);
        std::size_t next = inPlace;
        for (Candidate& candidate : candidates)
            if (candidate.named)
                candidate.known = known[next++];
        for (std::size_t k = 0; k < inPlace; ++k) {
            if (known[k]) {
                present[askedHash[k]] = true;
                watched[askedHash[k]] = true;
                continue;
            }
            // Copied while the lock still holds the text, since the stat comes after its release.
            candidates.push_back({askedHash[k], names.size(), true, false});
            names.append(asked[k].data(), asked[k].size());
            names += '\0';
        }
    }
    // The others are looked at by name from the folder, opened once, rather than by their whole paths, which the
    // kernel would walk again for every file.
    std::vector<std::string_view> found;
    // Opened at the first stat, so nothing is opened when the watch knows every name.
    std::unique_ptr<FolderForStat> opened;
    for (const Candidate& candidate : candidates) {
        // One file is enough for a digest with several locations; the remaining ones need no stat.
        if (present[candidate.hash])
            continue;
        if (candidate.known) {
            present[candidate.hash] = true;
            watched[candidate.hash] = true;
            continue;
        }
        if (!opened)
            opened.reset(new FolderForStat(m_folder));
        // Relaxed, as the count orders no other memory access.
        m_existenceChecks.fetch_add(1, std::memory_order_relaxed);
        const char* const name = candidate.named ? names.c_str() + candidate.at : nullptr;
        if (candidate.named ? opened->HasEntry(name) : opened->Exists(paths[candidate.at])) {
            present[candidate.hash] = true;
            if (candidate.named) {
                // The view stays good because names does not grow in this loop.
                found.emplace_back(name);
                watched[candidate.hash] = true;
            }
        }
    }
    if (!found.empty())
        m_watch->Confirm(found, turn);
    return present;
}

NullOr<FileLocation> DownloadCache::GetFile(const OpenSSLHashValue& hash)
{
    const NullOr<FileLocation> found = FirstExisting(hash);
    if (!found.IsNull())
        BumpAccessTime(found.Value());
    return found;
}

void DownloadCache::Synchronize(const UnixPlatform::Event& stop)
{
    std::set<FileLocation> seen;
    for (FileLoop loop(m_folder, U8(""), true); loop.Unfinished(); ++loop) {
        // Returns without the removal pass below: with a partial seen, files not reached yet would
        // be dropped from the index.
        if (stop.IsSet())
            return;
        const FileItem& item = *loop;
        if (item.Info().state == 3 || !item.IsFile())
            continue;
        const NullOr<Instant> indexed = LastIndexed(item.Location());
        // Tested for difference, not for being newer, so a file replaced by one with an older time
        // is hashed again as well.
        if (indexed.IsNull() || indexed.Value() != item.ModificationTime())
            IndexFile(item, stop);
        seen.insert(item.Location());
    }
    // Goes over a copy, since DeleteFromIndex takes the index lock itself.
    for (const IndexedFile& file : AllIndexedFiles())
        if (seen.count(file.path) == 0)
            DeleteFromIndex(file.path);
}

void DownloadCache::IndexFile(const FileItem& item, const UnixPlatform::Event& stop)
{
    try {
        HashingReceiver hashes(stop);
        // The same object is passed twice, as the receiver of the bytes and as the budget that
        // checks for a stop.
        ReadFile(item.Location(), hashes, 0, &hashes);
        if (item.Info().state == 3)
            throw FileItemError(item.Location(), 0);
        // The access time is set to now, so a file just found in the folder is not taken for an
        // old one by GarbageCollect.
        AddToIndex(item.Location(), hashes.SHA1(), hashes.SHA256(), SizeOf(item), item.ModificationTime(),
                   m_clock.Now());
    } catch (const StopRequest&) {
    } catch (...) {
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "DownloadCache: Failed to index file "
                                                  << item.Location().PathRef() << ": " << MakeDiagnosticMessage();
    }
}

// Deletes the least recently used files until the total fits. With a limit of 100 and sizes 60, 30
// and 40 from the oldest on, the total of 130 drops to 70 after the first file and the rest stay.
void DownloadCache::GarbageCollect(const UnixPlatform::Event& stop)
{
    std::vector<IndexedFile> files = AllIndexedFiles();
    uint64_t total = 0;
    for (const IndexedFile& file : files)
        total += file.size;
    if (total <= m_sizeLimit)
        return;
    std::sort(files.begin(), files.end(), OldestFirst);
    const Instant now = m_clock.Now();
    for (const IndexedFile& file : files) {
        if (total <= m_sizeLimit)
            return;
        // Returns rather than skips: the files are sorted, so those after this one were used no
        // earlier. The minimum age outranks the limit, and the total may stay above it.
        if (now - file.lastAccessed < m_minimumAge)
            return;
        if (stop.IsSet())
            return;
        try {
            // The file goes before its entry. If deleting throws, the entry stays and its size
            // still counts, and the loop moves on to the next file.
            ForceNonexistence(file.path);
            DeleteFromIndex(file.path);
            total -= file.size;
        } catch (...) {
            if (Debugging())
                LogStreamHandler(U8("debug"), U8("")) << "DownloadCache: failed to delete file "
                                                      << file.path.PathRef() << ": " << MakeDiagnosticMessage();
        }
    }
}

// Returns a copy because the lock ends with the call; a reference into the index could change
// under the caller.
std::set<FileLocation> DownloadCache::Locations(const OpenSSLHashValue& hash) const
{
    const auto index = m_index.Acquire();
    const auto found = index->byHash.find(hash);
    return found == index->byHash.end() ? std::set<FileLocation>() : found->second;
}

std::vector<DownloadCache::IndexedFile> DownloadCache::AllIndexedFiles() const
{
    const auto index = m_index.Acquire();
    std::vector<IndexedFile> files;
    files.reserve(index->byLocation.size());
    for (const auto& entry : index->byLocation)
        files.push_back(entry.second);
    return files;
}

NullOr<Instant> DownloadCache::LastIndexed(const FileLocation& location) const
{
    const auto index = m_index.Acquire();
    const auto found = index->byLocation.find(location);
    return found == index->byLocation.end() ? NullOr<Instant>() : NullOr<Instant>(found->second.lastIndexed);
}

namespace {

void DeleteHash(const FileLocation& path, const OpenSSLHashValue& hash, DownloadCache::Index& index, ConstData folder)
{
    const auto found = index.byHash.find(hash);
    if (found == index.byHash.end())
        return;
    found->second.erase(path);
    if (!found->second.empty()) {
        // Put again because the slot may hold the name of the location just erased. When two
        // locations become one, it also gains the name it could not have before.
        index.digests.Put(*found, folder);
        return;
    }
    // Before byHash loses the entry, as the table finds its slot through the entry's digest and
    // address.
    index.digests.Erase(*found);
    index.byHash.erase(found);
}

void AddHash(const FileLocation& path, const OpenSSLHashValue& hash, DownloadCache::Index& index, ConstData folder)
{
    // An entry that exists already keeps its locations. The table stores the entry's address, so
    // byHash must not move entries while they are in it.
    auto& entry = *index.byHash.try_emplace(hash).first;
    entry.second.insert(path);
    index.digests.Put(entry, folder);
}

}  // namespace

// Tag 0 marks an empty slot, so a digest hashing to 0 gets 1 instead. Sharing a tag does no harm,
// as Find compares the digests too.
uint64_t DownloadCache::DigestTable::Tag(const OpenSSLHashValue& digest)
{
    const uint64_t tag = DigestHash()(digest);
    return tag != 0 ? tag : 1;
}

// Linear probing from the tag's low bits. The size is a power of two, so the mask wraps slot 15 of
// 16 round to 0, and at least half the slots are empty, which ends the search. The pointer holds
// until the next Put or Erase, so the caller must keep the index locked while using it.
const DownloadCache::DigestTable::Slot* DownloadCache::DigestTable::Find(const OpenSSLHashValue& digest) const
{
    if (m_count == 0)
        return nullptr;
    const uint64_t tag = Tag(digest);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(tag) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.tag == 0)
            return nullptr;
        if (slot.tag == tag && SameDigest()(slot.entry->first, digest))
            return &slot;
    }
}

// Looks for the entry by address, not by digest. The table's size stands for not found, also when
// the table has no slots yet.
std::size_t DownloadCache::DigestTable::SlotOf(const Entry& entry) const
{
    if (m_count == 0)
        return m_slots.size();
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(Tag(entry.first)) & mask;; i = (i + 1) & mask) {
        if (m_slots[i].tag == 0)
            return m_slots.size();
        if (m_slots[i].entry == &entry)
            return i;
    }
}

void DownloadCache::DigestTable::Grow()
{
    // From 0 slots to 16, then doubling, which keeps the size a power of two.
    std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.tag == 0)
            continue;
        // Places change with the mask: tag 21 starts at slot 5 of 16 but at slot 21 of 32. No
        // entries are compared, since those in the old table are distinct.
        std::size_t i = static_cast<std::size_t>(slot.tag) & mask;
        while (m_slots[i].tag != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

// Adds the entry or refreshes its slot. It must be called after each change to the entry's
// locations, because the slot keeps a pointer into the text of one of them.
void DownloadCache::DigestTable::Put(const Entry& entry, ConstData folder)
{
    ++m_changes;
    Slot slot;
    slot.tag = Tag(entry.first);
    slot.entry = &entry;
    if (entry.second.size() == 1) {
        const ConstData name = NameInFolder(entry.second.begin()->Bytes(), folder);
        if (name.Length() != 0) {
            slot.name = name.Chars();
            slot.nameLength = static_cast<uint32_t>(name.Length());
        }
    }
    std::size_t at = SlotOf(entry);
    if (at == m_slots.size()) {
        // Keeps the table at most half full: with 16 slots the eighth entry still fits (16 > 16 is
        // false), while the ninth makes it grow to 32. The place is worked out afterwards, with
        // the new mask.
        if (2 * (m_count + 1) > m_slots.size())
            Grow();
        const std::size_t mask = m_slots.size() - 1;
        at = static_cast<std::size_t>(slot.tag) & mask;
        while (m_slots[at].tag != 0)
            at = (at + 1) & mask;
        ++m_count;
    }
    m_slots[at] = slot;
}

void DownloadCache::DigestTable::Erase(const Entry& entry)
{
    ++m_changes;
    std::size_t hole = SlotOf(entry);
    if (hole == m_slots.size())
        return;
    --m_count;
    // Later slots of the run move back into the hole unless their own place lies after it, so that no probe
    // meets an empty slot before its entry.
    const std::size_t mask = m_slots.size() - 1;
    // Homes 3, 3 and 4 in slots 3, 4 and 5, with slot 3 erased: slot 4 moves to 3, then slot 5 to
    // 4, and slot 5 is cleared at the end.
    for (std::size_t j = (hole + 1) & mask; m_slots[j].tag != 0; j = (j + 1) & mask) {
        const std::size_t home = static_cast<std::size_t>(m_slots[j].tag) & mask;
        // The second form is for a run that wraps. With the hole at 15 and j at 0, an entry whose
        // home is 0 stays, while one whose home is 15 moves back.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays)
            continue;
        m_slots[hole] = m_slots[j];
        hole = j;
    }
    m_slots[hole] = Slot();
}

void DownloadCache::AddToIndex(const FileLocation& path, const OpenSSLHashValue& sha1, const OpenSSLHashValue& sha256,
                               uint64_t size, Instant lastIndexed, Instant lastAccessed)
{
    const ConstData folder = m_folder.Bytes();
    const auto index = m_index.Acquire();
    const auto old = index->byLocation.find(path);
    // A path indexed before is first taken out from under its old digests, or they would go on
    // leading to a file whose content has changed. This comes before the entry is overwritten, as
    // the old digests are read from it.
    if (old != index->byLocation.end()) {
        DeleteHash(path, old->second.sha1, *index, folder);
        DeleteHash(path, old->second.sha256, *index, folder);
    }
    index->byLocation[path] = IndexedFile(path, sha1, sha256, size, lastIndexed, lastAccessed);
    AddHash(path, sha1, *index, folder);
    AddHash(path, sha256, *index, folder);
}

// Changes the index alone, not the disk; a path that is not indexed is ignored.
void DownloadCache::DeleteFromIndex(const FileLocation& path)
{
    const auto index = m_index.Acquire();
    const auto found = index->byLocation.find(path);
    if (found == index->byLocation.end())
        return;
    DeleteHash(path, found->second.sha1, *index, m_folder.Bytes());
    DeleteHash(path, found->second.sha256, *index, m_folder.Bytes());
    // Last, because the two calls above still read the digests from this entry.
    index->byLocation.erase(found);
}

void DownloadCache::BumpAccessTime(const FileLocation& path)
{
    const auto index = m_index.Acquire();
    const auto found = index->byLocation.find(path);
    // The entry may have been removed since FirstExisting looked, in which case there is nothing
    // to update.
    if (found != index->byLocation.end())
        found->second.lastAccessed = m_clock.Now();
}

bool DownloadCache::OldestFirst(const IndexedFile& a, const IndexedFile& b)
{
    // Strictly less, as std::sort requires; files with equal times come in no particular order.
    return a.lastAccessed.Microseconds() < b.lastAccessed.Microseconds();
}
