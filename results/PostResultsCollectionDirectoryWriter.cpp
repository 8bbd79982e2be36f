#include "results/PostResultsCollectionDirectoryWriter.h"

#include "platform/FileOperations.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsTemporaryFiles.h"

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
}

void PostResultsCollectionDirectoryWriter::ReceiveEnd()
{
    m_first->ReceiveEnd();
    m_second->ReceiveEnd();
}
