#include "results/PostResultsCollectionDirectoryWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/FileOperations.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsTemporaryFiles.h"

namespace {

constexpr uint64_t writebackStep = 1048576;

}  // namespace

PostResultsCollectionDirectoryWriter::~PostResultsCollectionDirectoryWriter()
{
    CloseWriteback();
}

void PostResultsCollectionDirectoryWriter::CloseWriteback()
{
    if (m_writebackFd >= 0) ::close(m_writebackFd);
    m_writebackFd = -1;
    m_written = m_writebackStarted = 0;
}

void PostResultsCollectionDirectoryWriter::StartWriteback()
{
    if (m_writebackFd < 0) {
        const UStringRef<UTF8> path = m_fileSink.TemporaryLocation().PathRef();
        const std::string text(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
        m_writebackFd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_writebackFd < 0) return;
    }
    // To the file's end: bytes the sink still buffers go with the forced write at the end. A failure only
    // leaves the work to that write.
    ::sync_file_range(m_writebackFd, static_cast<off64_t>(m_writebackStarted), 0, SYNC_FILE_RANGE_WRITE);
    m_writebackStarted = m_written;
}

DataReceiver& PostResultsCollectionDirectoryWriter::operator()(PostResultsFileLocations& locations, QueueType queue)
{
    // The buffer directories themselves exist from start-up; this one is ours to make.
    if (queue == ForwardingQueue)
        ForceDirectoryExistence(locations.ForwardingDirectory(), DirectoryCreatingInfo{postResultsDirectoryMode});
    const FileLocation file = queue == ForwardingQueue ? locations.NextForwardingDirectoryFile()
                              : m_fast                 ? locations.NextFastCollectionDirectoryFile()
                                                       : locations.NextNormalCollectionDirectoryFile();
    const NullOr<FileLocation> copyDirectory =
        m_fast ? locations.FastInputCarbonCopyDirectory() : locations.NormalInputCarbonCopyDirectory();

    // The temporary file lives under the temporary directory, on the same file system as the queue.
    m_temporaryDirectory = locations.TemporaryDirectory();
    m_temporaryShard = PostResultsTemporaryShard(m_temporaryDirectory);
    const FileLocation hint = m_temporaryShard.Child(U8("tavrix"));
    const NullOr<FileLocation> spare = SpareReportFiles::Take(m_temporaryDirectory);
    m_first = spare.IsNull() ? &m_fileSink(file, hint) : &m_fileSink(file, hint, spare.Value());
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
    CloseWriteback();
    try {
        m_first->Start();
    } catch (...) {
        // The temporary directories are made on first use (and again should they go): a report pays for no
        // look at them otherwise.
        ForceDirectoryExistence(m_temporaryDirectory, DirectoryCreatingInfo{postResultsDirectoryMode});
        ForceDirectoryExistence(m_temporaryShard, DirectoryCreatingInfo{postResultsDirectoryMode});
        m_first->Start();
    }
    m_second->Start();
}

void PostResultsCollectionDirectoryWriter::Receive(ConstData data)
{
    m_first->Receive(data);
    m_second->Receive(data);
    m_written += data.Length();
    if (m_first != &DataReceiver::Ignore() && m_written - m_writebackStarted >= writebackStep) StartWriteback();
}

void PostResultsCollectionDirectoryWriter::ReceiveEnd()
{
    m_first->ReceiveEnd();
    m_second->ReceiveEnd();
    CloseWriteback();
}
