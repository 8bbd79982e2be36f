#include "plugins/PostFastResultsCollectionWriter.h"

#include <algorithm>

#include "plugins/RawFastQuestionResultCollection.h"

PostFastResultsCollectionWriter::~PostFastResultsCollectionWriter()
{
    if (m_held != 0)
        RawFastQuestionResultCollection::The().ReleaseInFlight(m_held);
}

bool PostFastResultsCollectionWriter::TryReserve(uint64_t bytes)
{
    if (!RawFastQuestionResultCollection::The().ReserveInFlight(bytes, m_limit))
        return false;
    m_held += bytes;
    return true;
}

DataReceiver& PostFastResultsCollectionWriter::operator()(PostResultsFileLocations& locations, QueueType queue)
{
    if (!m_bodyReserved) {
        m_limit = FastResultsMemoryLimit();
        m_bodyReserved = true;
        // The post's results are at most its own bytes (short of an inflated envelope) and one entry's
        // overhead: all of it now, or none.
        if (m_bodyBytes != 0 && !TryReserve(RawFastQuestionResultCollection::entryOverhead + m_bodyBytes))
            throw FastResultTooLarge();
    }
    m_queue = queue;
    std::string().swap(m_text);
    m_used = 0;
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

void PostFastResultsCollectionWriter::Fit(uint64_t size)
{
    const uint64_t capacity = m_text.capacity();
    if (size <= capacity)
        return;
    if (RawFastQuestionResultCollection::entryOverhead + size > m_limit)
        throw FastResultTooLarge();
    // What is reserved and spare first (the post's own length: one allocation for a whole report), else
    // doubling, reserved before it is allocated and counting both blocks while the text moves between them.
    uint64_t target = capacity + Spare() >= size ? capacity + Spare() : std::max(size, capacity * 2);
    target = std::min<uint64_t>(target, m_limit - RawFastQuestionResultCollection::entryOverhead);
    const uint64_t moving = capacity == 0 || m_text.empty() ? 0 : capacity;
    const uint64_t wanted = target - capacity + moving;
    if (wanted > Spare() && !TryReserve(wanted - Spare()))
        throw FastResultTooLarge();
    m_text.reserve(static_cast<size_t>(target));
    m_used += m_text.capacity() - capacity;
    // The old block is gone: what held it is spare again for the next growth or the next result.
}

void PostFastResultsCollectionWriter::Start()
{
    std::string().swap(m_text);
    m_used = 0;
    if (Spare() < RawFastQuestionResultCollection::entryOverhead &&
        !TryReserve(RawFastQuestionResultCollection::entryOverhead - Spare()))
        throw FastResultTooLarge();
    m_used = RawFastQuestionResultCollection::entryOverhead;
    m_textReceiver.Start();
    m_second->Start();
}

void PostFastResultsCollectionWriter::Receive(ConstData data)
{
    // Refused while it arrives: a result the collection would drop is never held whole in memory, and the
    // results in flight together never hold more than the collection may.
    Fit(m_text.size() + data.Length());
    m_textReceiver.Receive(data);
    m_second->Receive(data);
}

void PostFastResultsCollectionWriter::ReceiveEnd()
{
    m_textReceiver.ReceiveEnd();
    m_second->ReceiveEnd();
    // A section of a longer post had the rest of the post's length to grow into: it keeps only its own.
    const uint64_t capacity = m_text.capacity();
    if (capacity - m_text.size() > 65536) {
        std::string(m_text).swap(m_text);
        m_used -= capacity - m_text.capacity();
    }
    // The text moves into the collection with what its allocation took: no second copy of a result is held.
    // The rest stays reserved for the post's further results.
    const uint64_t used = m_used;
    m_held -= used;
    m_used = 0;
    RawFastQuestionResultCollection::The().AddReservedResult(
        {m_queue == ForwardingQueue ? RawFastQuestionResultCollection::Forward : RawFastQuestionResultCollection::Collect,
         std::move(m_text)},
        used, m_limit);
    m_text = std::string();
}
