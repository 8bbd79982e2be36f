#include "results/PostResultsTemporaryFiles.h"

#include <sys/stat.h>

#include <cstdio>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileOperations.h"

namespace {

// Request threads write reports at once. A file made in a directory takes that directory's lock, and ext4 takes
// its inode from the directory's block group: with one temporary directory every report waited on the others.
const UStringRef<UTF8> shards[] = {U8("0"), U8("1"), U8("2"),  U8("3"),  U8("4"),  U8("5"),  U8("6"),  U8("7"),
                                   U8("8"), U8("9"), U8("10"), U8("11"), U8("12"), U8("13"), U8("14"), U8("15")};
constexpr unsigned shardCount = sizeof shards / sizeof shards[0];

FileLocation Shard(const FileLocation& temporaryDirectory, unsigned number)
{
    return temporaryDirectory.Child(shards[number % shardCount]);
}

struct Pool {
    std::mutex lock;
    // Temporary directory's path to its spares.
    std::map<std::string, std::vector<FileLocation>> spares;
    unsigned long named = 0;
};

Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

FileLocation PostResultsTemporaryShard(const FileLocation& temporaryDirectory)
{
    static std::atomic<unsigned> next{0};
    return Shard(temporaryDirectory, next.fetch_add(1, std::memory_order_relaxed));
}

namespace SpareReportFiles {

void Keep(const FileLocation& report, const FileLocation& temporaryDirectory)
{
    Pool& pool = ThePool();
    const std::string key = temporaryDirectory.LibPath();
    // A spare is written over in place: only a file of our own, with no other name (link) that would be written
    // over with it.
    struct stat record;
    const bool plain = ::lstat(report.LibPath().c_str(), &record) == 0 && S_ISREG(record.st_mode) &&
                       record.st_nlink == 1 && static_cast<uint64_t>(record.st_size) <= maximumSize;
    unsigned long number = 0;
    if (plain) {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (pool.spares[key].size() < maximumCount) number = ++pool.named;
    }
    if (number != 0) {
        // "-" never appears in the names the unique-name maker draws, so a spare takes no other file's name.
        const std::string name = "tavrix-" + std::to_string(number);
        const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
        const FileLocation spare = Shard(temporaryDirectory, static_cast<unsigned>(number))
                                       .Child(UStringRef<UTF8>(bytes, bytes + name.size()));
        if (std::rename(report.LibPath().c_str(), spare.LibPath().c_str()) == 0) {
            std::lock_guard<std::mutex> hold(pool.lock);
            pool.spares[key].push_back(spare);
            return;
        }
    }
    DeleteFile(report);
}

NullOr<FileLocation> Take(const FileLocation& temporaryDirectory)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    const auto found = pool.spares.find(temporaryDirectory.LibPath());
    if (found == pool.spares.end() || found->second.empty()) return NullOr<FileLocation>();
    NullOr<FileLocation> spare(found->second.back());
    found->second.pop_back();
    return spare;
}

void Forget(const FileLocation& temporaryDirectory)
{
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.spares.erase(temporaryDirectory.LibPath());
}

}  // namespace SpareReportFiles
