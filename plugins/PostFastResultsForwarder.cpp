#include "plugins/PostFastResultsForwarder.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "formats/URL.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "plugins/PostFastResultsCollectionWriter.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/EncryptedFileWriter.h"
#include "results/ResultArchiveWriter.h"
#include "results/UncompressedFileWriter.h"
#include "site/CompressedFileWriter.h"

namespace {

using Entry = RawFastQuestionResultCollection::Entry;

// Bytes the forwarder holds, counted against the fast results' memory limit until they are let go.
class TakenBytes {
public:
    explicit TakenBytes(uint64_t adopted = 0) : m_held(adopted) {}
    ~TakenBytes() { Release(m_held); }
    TakenBytes(const TakenBytes&) = delete;
    TakenBytes& operator=(const TakenBytes&) = delete;
    void Hold(uint64_t bytes)
    {
        RawFastQuestionResultCollection::The().HoldTaken(bytes);
        m_held += bytes;
    }
    void Release(uint64_t bytes)
    {
        bytes = std::min(bytes, m_held);
        if (bytes == 0) return;
        RawFastQuestionResultCollection::The().ReleaseTaken(bytes);
        m_held -= bytes;
    }
    void Adopt(TakenBytes& other)
    {
        m_held += other.m_held;
        other.m_held = 0;
    }
    // Hands what is held to the caller, who now answers for releasing it.
    uint64_t Surrender()
    {
        const uint64_t held = m_held;
        m_held = 0;
        return held;
    }

private:
    uint64_t m_held;
};

// Collects into a string, refuses to grow past the limit, and counts the string's allocation as the
// forwarder's: while it grows, the old block and the new one both.
class BoundedStringReceiver : public DataReceiver {
public:
    BoundedStringReceiver(std::string& target, uint64_t limit, TakenBytes& counted)
        : m_target(target), m_limit(limit), m_counted(counted)
    {
    }
    using DataReceiver::Receive;
    void Start() override { m_target.clear(); }
    void Receive(ConstData data) override
    {
        const uint64_t needed = uint64_t(m_target.size()) + data.Length();
        if (needed > m_limit) throw HTTPBodySizeLimitReached();
        const uint64_t capacity = m_target.capacity();
        if (needed > capacity) {
            // One large piece (a whole section) gets exactly its room; small ones double it.
            const uint64_t target = std::max(needed, std::min(capacity * 2, m_limit));
            m_counted.Hold(target);
            m_target.reserve(static_cast<size_t>(target));
            m_counted.Release(capacity);
        }
        m_target.append(data.Chars(), data.Length());
    }
    void ReceiveEnd() override {}

private:
    std::string& m_target;
    uint64_t m_limit;
    TakenBytes& m_counted;
};

// Frees a taken result's text and what it counted.
void Free(std::string& text, TakenBytes& counted)
{
    counted.Release(text.size() + RawFastQuestionResultCollection::entryOverhead);
    std::string().swap(text);
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

// What one result can add to the archive at most: its section head and, compressed, deflate's worst case.
uint64_t SectionBound(const Entry& entry)
{
    const uint64_t size = entry.second.size();
    return 16 + size + size / 1000 + 64;
}
// The document's own bytes at most: its signature, the compressed section's head and the envelope.
constexpr uint64_t documentOverhead = 16 + 16 + 64 + 8192;

uint64_t DefaultBodyLimit()
{
    return std::min<uint64_t>(BodySizeLimit(), std::numeric_limits<uint32_t>::max());
}

}  // namespace

PostFastResultsForwarder::PostFastResultsForwarder(PostResultsFileLocations& locations,
                                                   const PostResultsForwardingSettings& settings,
                                                   const UnixPlatform::Event& stop, MutexGuarded<bool>& failed,
                                                   const HTTPRequester& requester, Clock clock, BodyLimit bodyLimit)
    : PostResultsForwarder(locations, settings, stop, failed, requester, clock),
      m_bodyLimit(bodyLimit ? std::move(bodyLimit) : BodyLimit(&DefaultBodyLimit))
{
}

PostFastResultsForwarder::~PostFastResultsForwarder()
{
    ReleasePending();
}

void PostFastResultsForwarder::ReleasePending()
{
    std::string().swap(m_pending);
    RawFastQuestionResultCollection::The().ReleaseTaken(m_pendingHeld);
    m_pendingHeld = 0;
}

void PostFastResultsForwarder::ArchiveSingleResults()
{
    // Nothing new is archived until the parent takes the pending archive.
    if (!m_pending.empty()) return;
    RawFastQuestionResultCollection& collection = RawFastQuestionResultCollection::The();
    const AutoX509 recipient = m_settings.EncryptionRecipient();
    const uint64_t limit = m_settings.FastQuestionForwardingSizeLimit();
    // What is taken goes on counting against the results' memory limit until it is freed, as does the
    // archive built from it: the forwarder's copies never add to what the limit allows.
    std::vector<Entry> batch = collection.TakeForArchive(limit);
    auto sizeOf = [](const std::vector<Entry>& entries) {
        uint64_t sum = 0;
        for (const Entry& entry : entries) sum += RawFastQuestionResultCollection::EstimateSize(entry);
        return sum;
    };
    TakenBytes taken(sizeOf(batch));
    if (batch.empty()) return;

    const uint64_t bodyLimit = m_bodyLimit();
    std::string building;
    TakenBytes archiveBytes;
    BoundedStringReceiver out(building, bodyLimit, archiveBytes);
    EncryptedFileWriter encrypted;
    UncompressedFileWriter plain;
    DataReceiver& wrapper = recipient ? encrypted(out, recipient.Get(), m_settings.EncryptionCipher()) : plain(out);
    ResultArchiveWriter outer;
    outer(wrapper).Start();
    // An upper bound of the archive's size: results are admitted only while it stays within the body limit.
    uint64_t bound = documentOverhead;
    std::size_t admitted = 0;
    for (;;) {
        std::vector<Entry*> collect;
        std::vector<Entry*> forward;
        std::vector<Entry> back;
        for (Entry& entry : batch) {
            if (!back.empty()) {
                back.push_back(std::move(entry));
            } else if (documentOverhead + SectionBound(entry) > bodyLimit) {
                if (IsLogging(U8("critical")))
                    LogStreamHandler(U8("critical"), U8(""))
                        << "PostResultsForwarder: a fast result of " << std::to_string(entry.second.size()).c_str()
                        << " bytes is larger than the HTTP body size limit and was dropped.";
                Free(entry.second, taken);
            } else if (bound + SectionBound(entry) > bodyLimit) {
                back.push_back(std::move(entry));
            } else {
                bound += SectionBound(entry);
                ++admitted;
                (entry.first == RawFastQuestionResultCollection::Forward ? forward : collect).push_back(&entry);
            }
        }
        if (!collect.empty()) {
            std::string section;
            TakenBytes sectionBytes;
            BoundedStringReceiver inner(section, bodyLimit, sectionBytes);
            CompressedFileWriter compressed;
            ResultArchiveWriter archive;
            archive(compressed(inner)).Start();
            // Each result is freed once it is in the section: the batch shrinks as the section grows.
            for (Entry* entry : collect) {
                ArchiveResultString(archive, Ref(entry->second));
                Free(entry->second, taken);
            }
            archive.ReceiveEnd();
            ArchiveResultString(outer, Ref(section));
        }
        for (Entry* entry : forward) {
            ArchiveResultString(outer, Ref(entry->second));
            Free(entry->second, taken);
        }
        if (!back.empty()) {
            // Wait for the next archive, ahead of what came since.
            taken.Release(sizeOf(back));
            collection.ReturnRawFastQuestionResults(std::move(back));
            break;
        }
        const uint64_t size = building.size();
        if (limit == 0 || size >= limit) break;
        batch = collection.TakeForArchive(limit - size);
        TakenBytes more(sizeOf(batch));
        if (batch.empty()) break;
        taken.Adopt(more);
    }
    // Every result taken was too large: nothing to post.
    if (admitted == 0) return;
    outer.ReceiveEnd();
    m_pending = std::move(building);
    m_pendingHeld = archiveBytes.Surrender();
}

void PostFastResultsForwarder::ForwardArchivedResults()
{
    if (m_pending.empty()) return;
    const URL url(m_settings.ForwardingURL().Ref());
    HTTPHeaders headers;
    headers.Add(U8("Content-type"), U8("application/x-tavrix-itclient-query"));
    const ConstData body(reinterpret_cast<const unsigned char*>(m_pending.data()), m_pending.size());
    m_requester.Post(url, body, headers, NullOrConstRef<Interruptor>(), false, HTTPRequestOptions());
    ReleasePending();
}

std::unique_ptr<PostResultsWriter> PostFastResultsParts::MakeWriter(uint64_t bodyBytes)
{
    return std::make_unique<PostFastResultsCollectionWriter>(bodyBytes);
}

std::unique_ptr<PostResultsForwarder> PostFastResultsParts::MakeForwarder(PostResultsFileLocations& locations,
                                                                          const PostResultsForwardingSettings& settings,
                                                                          const UnixPlatform::Event& stop,
                                                                          MutexGuarded<bool>& failed,
                                                                          const HTTPRequester& requester)
{
    return std::make_unique<PostFastResultsForwarder>(locations, settings, stop, failed, requester);
}
