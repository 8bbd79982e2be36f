#pragma once
// Posts fast-query results from the in-memory collection to the parent: one result archive per attempt, built
// in memory ("##SN001" in stream mode, or "##SE001" for the report-encryption certificate), holding per round
// one "##SC001" section with the round's collection results and then the forwarding results unchanged. The
// archive is kept until the parent answers 200 and posted again unchanged after a failure. It is bounded by
// "BodySizeLimit": results that would not fit wait in the collection for the next archive, and only a result
// that could never fit alone is dropped. The results taken and the archive count against the fast results'
// memory limit until they are freed, so that the forwarder's copies never add to what the limit allows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "results/PostResultsForwarder.h"
#include "results/PostResultsPlugIn.h"

class PostFastResultsForwarder : public PostResultsForwarder {
public:
    // The largest archive in bytes; tests give their own.
    using BodyLimit = std::function<uint64_t()>;

    PostFastResultsForwarder(PostResultsFileLocations& locations, const PostResultsForwardingSettings& settings,
                             const UnixPlatform::Event& stop, MutexGuarded<bool>& failed,
                             const HTTPRequester& requester, Clock clock = &Instant::Now,
                             BodyLimit bodyLimit = nullptr);
    ~PostFastResultsForwarder() override;

    void ArchiveSingleResults() override;
    void ForwardArchivedResults() override;

    const std::string& PendingArchive() const { return m_pending; }

private:
    // Frees the pending archive and lets go of what it counted against the results' memory limit.
    void ReleasePending();

    std::string m_pending;
    // What the pending archive counts against the fast results' memory limit until the parent takes it.
    uint64_t m_pendingHeld = 0;
    BodyLimit m_bodyLimit;
};

// The fast-result half of the posted-results plug-in, as the relay installs it.
class PostFastResultsParts : public FastResultsParts {
public:
    std::unique_ptr<PostResultsWriter> MakeWriter(uint64_t bodyBytes) override;
    std::unique_ptr<PostResultsForwarder> MakeForwarder(PostResultsFileLocations& locations,
                                                        const PostResultsForwardingSettings& settings,
                                                        const UnixPlatform::Event& stop, MutexGuarded<bool>& failed,
                                                        const HTTPRequester& requester) override;
};
