#include "plugins/PostFastResultsCollectionWriter.h"

#include "plugins/RawFastQuestionResultCollection.h"

DataReceiver& PostFastResultsCollectionWriter::operator()(PostResultsFileLocations& locations, QueueType queue)
{
    m_queue = queue;
    m_limit = FastResultsMemoryLimit();
    m_text.clear();
    m_second = &DataReceiver::Ignore();
    if (queue == CollectionQueue) {
        const NullOr<FileLocation> copyDirectory = locations.FastInputCarbonCopyDirectory();
        if (!copyDirectory.IsNull()) {
            // Takes a number of the fast directory's counter, so copies do not collide; nothing is written there.
            const FileLocation copy =
                copyDirectory.Value().Child(locations.NextFastCollectionDirectoryFile().Name().NameURef());
            m_second = &m_copySink(copy, copy);
        }
    }
    return *this;
}

void PostFastResultsCollectionWriter::Start()
{
    m_textReceiver.Start();
    m_second->Start();
}

void PostFastResultsCollectionWriter::Receive(ConstData data)
{
    // Refused while it arrives: a result the collection would drop is never held whole in memory.
    if (RawFastQuestionResultCollection::entryOverhead + m_text.size() + data.Length() > m_limit)
        throw FastResultTooLarge();
    m_textReceiver.Receive(data);
    m_second->Receive(data);
}

void PostFastResultsCollectionWriter::ReceiveEnd()
{
    m_textReceiver.ReceiveEnd();
    m_second->ReceiveEnd();
    const bool kept = RawFastQuestionResultCollection::The().AddRawFastQuestionResult(
        {m_queue == ForwardingQueue ? RawFastQuestionResultCollection::Forward : RawFastQuestionResultCollection::Collect,
         m_text});
    if (!kept)
        throw FastResultTooLarge();
}
