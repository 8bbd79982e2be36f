#include "plugins/PostFastResultsForwarder.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "formats/URL.h"
#include "http/server/CGIParameterMgr.h"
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

// Collects into a string and refuses to grow past the limit.
class BoundedStringReceiver : public DataReceiver {
public:
    BoundedStringReceiver(std::string& target, uint64_t limit) : m_target(target), m_limit(limit) {}
    using DataReceiver::Receive;
    void Start() override { m_target.clear(); }
    void Receive(ConstData data) override
    {
        if (uint64_t(m_target.size()) + data.Length() > m_limit) throw HTTPBodySizeLimitReached();
        m_target.append(data.Chars(), data.Length());
    }
    void ReceiveEnd() override {}

private:
    std::string& m_target;
    uint64_t m_limit;
};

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

PostFastResultsForwarder::~PostFastResultsForwarder() = default;

void PostFastResultsForwarder::ArchiveSingleResults()
{
    // Nothing new is archived until the parent takes the pending archive.
    if (!m_pending.empty()) return;
    RawFastQuestionResultCollection& collection = RawFastQuestionResultCollection::The();
    const AutoX509 recipient = m_settings.EncryptionRecipient();
    const uint64_t limit = m_settings.FastQuestionForwardingSizeLimit();
    std::vector<Entry> batch = collection.GetRawFastQuestionResultCollection(limit);
    if (batch.empty()) return;

    const uint64_t bodyLimit = m_bodyLimit();
    std::string building;
    BoundedStringReceiver out(building, bodyLimit);
    EncryptedFileWriter encrypted;
    UncompressedFileWriter plain;
    DataReceiver& wrapper = recipient ? encrypted(out, recipient.Get(), m_settings.EncryptionCipher()) : plain(out);
    ResultArchiveWriter outer;
    outer(wrapper).Start();
    // An upper bound of the archive's size: results are admitted only while it stays within the body limit.
    uint64_t bound = documentOverhead;
    std::size_t admitted = 0;
    for (;;) {
        std::vector<const Entry*> collect;
        std::vector<const Entry*> forward;
        std::vector<Entry> back;
        for (Entry& entry : batch) {
            if (!back.empty()) {
                back.push_back(std::move(entry));
            } else if (documentOverhead + SectionBound(entry) > bodyLimit) {
                if (IsLogging(U8("critical")))
                    LogStreamHandler(U8("critical"), U8(""))
                        << "PostResultsForwarder: a fast result of " << std::to_string(entry.second.size()).c_str()
                        << " bytes is larger than the HTTP body size limit and was dropped.";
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
            BoundedStringReceiver inner(section, bodyLimit);
            CompressedFileWriter compressed;
            ResultArchiveWriter archive;
            archive(compressed(inner)).Start();
            for (const Entry* entry : collect) ArchiveResultString(archive, Ref(entry->second));
            archive.ReceiveEnd();
            ArchiveResultString(outer, Ref(section));
        }
        for (const Entry* entry : forward) ArchiveResultString(outer, Ref(entry->second));
        if (!back.empty()) {
            // Wait for the next archive, ahead of what came since.
            collection.ReturnRawFastQuestionResults(std::move(back));
            break;
        }
        const uint64_t size = building.size();
        if (limit == 0 || size >= limit) break;
        batch = collection.GetRawFastQuestionResultCollection(limit - size);
        if (batch.empty()) break;
    }
    // Every result taken was too large: nothing to post.
    if (admitted == 0) return;
    outer.ReceiveEnd();
    m_pending = std::move(building);
}

void PostFastResultsForwarder::ForwardArchivedResults()
{
    if (m_pending.empty()) return;
    const URL url(m_settings.ForwardingURL().Ref());
    HTTPHeaders headers;
    headers.Add(U8("Content-type"), U8("application/x-tavrix-itclient-query"));
    const ConstData body(reinterpret_cast<const unsigned char*>(m_pending.data()), m_pending.size());
    m_requester.Post(url, body, headers, NullOrConstRef<Interruptor>(), false, HTTPRequestOptions());
    m_pending.clear();
}

std::unique_ptr<PostResultsWriter> PostFastResultsParts::MakeWriter()
{
    return std::make_unique<PostFastResultsCollectionWriter>();
}

std::unique_ptr<PostResultsForwarder> PostFastResultsParts::MakeForwarder(PostResultsFileLocations& locations,
                                                                          const PostResultsForwardingSettings& settings,
                                                                          const UnixPlatform::Event& stop,
                                                                          MutexGuarded<bool>& failed,
                                                                          const HTTPRequester& requester)
{
    return std::make_unique<PostFastResultsForwarder>(locations, settings, stop, failed, requester);
}
