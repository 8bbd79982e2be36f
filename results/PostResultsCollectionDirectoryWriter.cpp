#include "results/PostResultsCollectionDirectoryWriter.h"

#include "platform/FileOperations.h"
#include "results/PostResultsConfiguration.h"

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

    // The temporary file lives in the temporary directory, on the same file system as the queue.
    const FileLocation temporary = locations.TemporaryDirectory();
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
