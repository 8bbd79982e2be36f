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

namespace {

// What the string holds inline, within the writer itself: never charged.
const uint64_t cInline = std::string().capacity();

// The bytes of the text's own heap block: none while it fits inline.
uint64_t HeapBytes(const std::string& text) { return text.capacity() > cInline ? text.capacity() : 0; }

}  // namespace

bool PostFastResultsCollectionWriter::CoverSpare(uint64_t bytes)
{
    return bytes <= Spare() || TryReserve(bytes - Spare());
}

bool PostFastResultsCollectionWriter::MoveInto(std::string& block)
{
    // Charged for what the library gave (it may round a block up), or let go; the old block is charged
    // until it has gone.
    const uint64_t allocated = HeapBytes(block);
    if (!CoverSpare(allocated)) return false;
    const uint64_t old = HeapBytes(m_text);
    m_used += allocated;
    block.append(m_text);
    m_text.swap(block);
    std::string().swap(block);
    m_used -= old;
    return true;
}

void PostFastResultsCollectionWriter::Fit(uint64_t size)
{
    if (size <= m_text.capacity())
        return;
    if (RawFastQuestionResultCollection::entryOverhead + size > m_limit)
        throw FastResultTooLarge();
    // The new block beside the old one: the spare when it is enough (the post's own length, one block for a
    // whole report), else double the old, within the limit and never in the library's rounding below twice
    // its inline buffer.
    uint64_t target = Spare() >= size ? Spare() : std::max<uint64_t>(size, 2 * m_text.capacity());
    target = std::min<uint64_t>(std::max<uint64_t>(target, 2 * cInline),
                                m_limit - RawFastQuestionResultCollection::entryOverhead);
    target = std::max(target, size);
    if (!CoverSpare(target))
        throw FastResultTooLarge();
    std::string block;
    block.reserve(static_cast<size_t>(target));
    if (!MoveInto(block))
        throw FastResultTooLarge();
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
    // A section of a longer post had the rest of the post's length to grow into: it keeps only its own, when
    // the smaller block can be charged beside the larger one while the text moves.
    if (m_text.capacity() - m_text.size() > 65536 && CoverSpare(m_text.size())) {
        std::string block;
        block.reserve(m_text.size());
        static_cast<void>(MoveInto(block));
    }
    // The text moves into the collection with what its allocation took (never more than this writer holds): no
    // second copy of a result is held. The rest stays reserved for the post's further results.
    const uint64_t used = m_used;
    m_held -= used;
    m_used = 0;
    RawFastQuestionResultCollection::The().AddReservedResult(
        {m_queue == ForwardingQueue ? RawFastQuestionResultCollection::Forward : RawFastQuestionResultCollection::Collect,
         std::move(m_text)},
        used, m_limit);
    m_text = std::string();
}
