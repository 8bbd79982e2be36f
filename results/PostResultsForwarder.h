#pragma once
// The thread body that carries buffered reports to the parent, in two stages: the normal collection
// directory is packed into compressed archives in the forwarding directory, then the forwarding directory's
// files go up as one "##SN001" document (or "##SE001" for the report-encryption certificate) per attempt.
// Failures back off on a retry timer and set the shared failure flag; once nothing succeeded for longer than
// the cache-expiry period, failed posts leave a copy in the debug directory and posted batches that keep
// failing are dropped.
//
// A subclass (the fast-result forwarder) replaces the two stages and keeps the loop. Its second stage makes at
// most one post, leaves in Batch() the files that belong to it, and reports only by exceptions:
// UnexpectedHTTPResponse, curl::Error, StopRequest, anything else.

#include <cstdint>
#include <vector>

#include "core/MutexGuarded.h"
#include "http/client/HTTPRequester.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "platform/Callable.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "platform/Interruptor.h"
#include "platform/RetryTimer.h"
#include "results/PostResultsFileLocations.h"
#include "results/PostResultsForwardingSettings.h"
#include "results/ResultArchiveReceiver.h"
#include "text/time/Instant.h"

class PostResultsForwarder : public Callable {
public:
    using Clock = Instant (*)();

    // The requester is the relay's parent requester (any HTTPRequester in tests); the clock is for tests.
    PostResultsForwarder(PostResultsFileLocations& locations, const PostResultsForwardingSettings& settings,
                         const UnixPlatform::Event& stop, MutexGuarded<bool>& failed, const HTTPRequester& requester,
                         Clock clock = &Instant::Now);
    ~PostResultsForwarder() override = default;

    // The thread's nice value: below the request threads' share of contended cores, never starved.
    static constexpr int forwarderNiceness = 10;

    void operator()() override;
    // One pass of the loop without its wait: the attempt and the handling of its outcome. False when a stop
    // request ended it.
    bool Attempt();

    virtual void ForwardOneBatch();
    virtual void ArchiveSingleResults();
    virtual void ForwardArchivedResults();

    // The directory's regular files, in name order, into the archive until their sizes reach the limit. A file
    // that cannot be archived is moved to the debug directory and its failure continues upward.
    std::vector<FileLocation>& ArchiveDirectory(const FileLocation& directory, ResultArchiveReceiver& archive,
                                                bool* usedUp);
    // True when the parent accepted the document ("x-tavrix-itclient-status: 1").
    bool PostFile(const FileLocation& document);
    void HandleHTTPError(const UnexpectedHTTPResponse& error, const UStringRef<UTF8>& diagnostic);
    void MaybeDeleteCache();
    void CacheFailedPostForDebug(const FileLocation& document);
    // Moves a file that cannot be archived to the debug directory as "bad-" + its name (deletes it when that
    // fails).
    void QuarantineFile(const FileLocation& file);

    const std::vector<FileLocation>& Batch() const { return m_batch; }
    bool CacheExpired() const { return m_cacheExpired; }
    const RetryTimer& Timer() const { return m_retryTimer; }
    TimeInterval FirstFailureDelay() const { return m_firstFailureDelay; }
    TimeInterval CacheExpiryPeriod() const { return m_cacheExpiryPeriod; }

protected:
    void SetFailed(bool value) { *m_failed.Acquire() = value; }
    // A failure to reach the parent, logged at "critical" with the parent setting it read, held back while it
    // repeats, and shown on the diagnostics page (ParentRoad); the key tells failures apart ("curl7", "http503").
    void LogParentFailure(const std::string& key, const std::string& text);

    const PostResultsForwardingSettings& m_settings;
    const HTTPRequester& m_requester;
    PostResultsFileLocations& m_locations;
    const UnixPlatform::Event& m_stop;
    EventInterruptor m_interruptor;
    MutexGuarded<bool>& m_failed;
    std::vector<FileLocation> m_batch;
    // Whether the batch went into a post: only such a batch is dropped when the cache has expired.
    bool m_batchPosted = false;
    TimeInterval m_firstFailureDelay;
    TimeInterval m_cacheExpiryPeriod;
    RetryTimer m_retryTimer;
    bool m_cacheExpired = false;
    Instant m_last500;
    uint32_t m_500Count = 0;
    Clock m_clock;
    ParentRoad m_road{"Reports"};
};
