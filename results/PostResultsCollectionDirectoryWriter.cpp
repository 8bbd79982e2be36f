#include "results/PostResultsCollectionDirectoryWriter.h"

#include <atomic>

#include "platform/FileOperations.h"
#include "results/PostResultsConfiguration.h"

namespace {

// Request threads write reports at once. A file made in a directory takes that directory's lock, and ext4 takes
// its inode from the directory's block group, where the forwarder's deletions leave recently freed inodes the
// allocator scans past: with one temporary directory every report waited on the others. Several directories,
// taken in turn, spread both.
FileLocation TemporaryShard(const FileLocation& temporaryDirectory)
{
    static const UStringRef<UTF8> shards[] = {U8("0"), U8("1"), U8("2"),  U8("3"),  U8("4"),  U8("5"),  U8("6"),  U8("7"),
                                              U8("8"), U8("9"), U8("10"), U8("11"), U8("12"), U8("13"), U8("14"), U8("15")};
    static std::atomic<unsigned> next{0};
    const unsigned shard = next.fetch_add(1, std::memory_order_relaxed) % (sizeof shards / sizeof shards[0]);
    return temporaryDirectory.Child(shards[shard]);
}

}  // namespace

DataReceiver& PostResultsCollectionDirectoryWriter::operator()(PostResultsFileLocations& locations, QueueType queue)
{
    // The buffer directories themselves exist from start-up; these two are ours to make.
    if (queue == ForwardingQueue)
        ForceDirectoryExistence(locations.ForwardingDirectory(), DirectoryCreatingInfo{postResultsDirectoryMode});
    const FileLocation file = queue == ForwardingQueue ? locations.NextForwardingDirectoryFile()
                              : m_fast                 ? locations.NextFastCollectionDirectoryFile()
                                                       : locations.NextNormalCollectionDirectoryFile();
    const NullOr<FileLocation> copyDirectory =
        m_fast ? locations.FastInputCarbonCopyDirectory() : locations.NormalInputCarbonCopyDirectory();

    // The temporary file lives under the temporary directory, on the same file system as the queue.
    ForceDirectoryExistence(locations.TemporaryDirectory(), DirectoryCreatingInfo{postResultsDirectoryMode});
    const FileLocation temporary = TemporaryShard(locations.TemporaryDirectory());
    ForceDirectoryExistence(temporary, DirectoryCreatingInfo{postResultsDirectoryMode});
    m_first = &m_fileSink(file, temporary.Child(U8("tavrix")));
    if (queue == ForwardingQueue || copyDirectory.IsNull()) {
        m_second = &DataReceiver::Ignore();
    } else {
        const FileLocation copy = copyDirectory.Value().Child(file.Name().NameURef());
        m_second = &m_copySink(copy, copy);
    }
    return *this;
}

void PostResultsCollectionDirectoryWriter::Start()
{
    m_first->Start();
    m_second->Start();
}

void PostResultsCollectionDirectoryWriter::Receive(ConstData data)
{
    m_first->Receive(data);
    m_second->Receive(data);
}

void PostResultsCollectionDirectoryWriter::ReceiveEnd()
{
    m_first->ReceiveEnd();
    m_second->ReceiveEnd();
}
