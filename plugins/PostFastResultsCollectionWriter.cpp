#include "plugins/PostFastResultsCollectionWriter.h"

#include "plugins/RawFastQuestionResultCollection.h"

void PostFastResultsCollectionWriter::Reserve(uint64_t bytes)
{
    if (!m_reservation.TryAdd(bytes))
        throw FastResultTooLarge();
}

DataReceiver& PostFastResultsCollectionWriter::operator()(PostResultsFileLocations& locations, QueueType queue)
{
    m_reservation.Release();
    m_queue = queue;
    m_budget.limit = FastResultsMemoryLimit();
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
    m_reservation.Release();
    Reserve(RawFastQuestionResultCollection::entryOverhead);
    m_textReceiver.Start();
    m_second->Start();
}

void PostFastResultsCollectionWriter::Receive(ConstData data)
{
    // Refused while it arrives: a result the collection would drop is never held whole in memory, and the
    // results in flight together never hold more than the collection may.
    if (RawFastQuestionResultCollection::entryOverhead + m_text.size() + data.Length() > m_budget.limit)
        throw FastResultTooLarge();
    Reserve(data.Length());
    m_textReceiver.Receive(data);
    m_second->Receive(data);
}

void PostFastResultsCollectionWriter::ReceiveEnd()
{
    m_textReceiver.ReceiveEnd();
    m_second->ReceiveEnd();
    // The text moves into the collection: no second copy of a result is ever held.
    RawFastQuestionResultCollection::The().AddReservedResult(
        {m_queue == ForwardingQueue ? RawFastQuestionResultCollection::Forward : RawFastQuestionResultCollection::Collect,
         std::move(m_text)},
        m_reservation.Surrender(), m_budget.limit);
    m_text.clear();
}
