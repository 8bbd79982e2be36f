#pragma once

// "cgi-bin/DownloadRequest": a child posts download targets and gets, per target and in order, Available,
// InProcess or ActiveDownloadsNoSpace, decided at once from the download state and the cache. What the relay
// lacks is handed to the download manager to ask the parent about; cached files without a state row are
// handed to its download queue. A failure is answered 500 with a fixed body; its detail goes to the log.
// A line that was answered Available from the cache with its row known is answered again from its remembered
// answer (download/AnsweredTargetLines.h) while nothing it depended on may have changed.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "download/AnsweredTargetLines.h"
#include "download/DownloadCache.h"
#include "download/DownloadResponse.h"
#include "download/PostedTargets.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "download/ServiceDownloadManager.h"
#include "http/server/plugin/HTTPPlugIn.h"

// The decisions of one request. A dynamic target's file is looked up in the cache together with every other
// target's (one hold of the cache's index), and whether the available targets have rows is answered for all of
// them at once by the rows known to exist before the state file is asked; the state is opened (by the given
// function) only when first needed. A cached dynamic target whose row is known is answered from the post's own
// storage; a DownloadRequestTarget is made only of a target that is asked about further, logged, or listed.
class DownloadRequestProcessor {
public:
    DownloadRequestProcessor(std::function<DownloadState&()> state, const DownloadCache& cache,
                             const DownloadAvailability& availability);

    // Every target in order, as Process decides each.
    void ProcessAll(const PostedTargets& targets);
    void ProcessAll(const std::vector<DownloadRequestTarget>& targets);
    // A failure is logged at "critical" and leaves this target without (further) entries.
    void Process(const DownloadRequestTarget& target);

    const std::vector<DownloadResponse>& Responses() const { return m_responses; }
    // Of the last ProcessAll of posted targets, by target: whether it has a response (a failure leaves it
    // none), and whether that response is settled: Available from a file the cache found under a name in its
    // folder, with its row known, so that it holds while DownloadCache::PresenceTurns and the known rows'
    // generation read before it stay the same (never while each target is logged).
    const std::vector<bool>& Answered() const { return m_answered; }
    const std::vector<bool>& Settled() const { return m_settled; }
    // Whether each target is logged as it is decided.
    bool Logging() const { return m_logging; }
    const std::vector<DownloadRequestTarget>& Upstream() const { return m_upstream; }
    const std::vector<DownloadRequestTarget>& Record() const { return m_record; }

private:
    // Appends target i's response, and hands it upstream when it is not here; true when it is available.
    // cached: a dynamic target's file is known to be in the cache.
    bool Decide(const PostedTargets& targets, std::size_t i, bool cached);
    // Hands the available targets (numbered in available) without a state row to the record list, in order:
    // the known rows are asked once for all of them. Returns whether each has its row; empty when that could
    // not be asked at once.
    std::vector<bool> RecordUnlessKnown(const PostedTargets& targets, const std::vector<uint32_t>& available);
    // At "critical", the exception being handled.
    void LogFailure();

    std::function<DownloadState&()> m_state;
    const DownloadCache& m_cache;
    const DownloadAvailability& m_availability;
    // Asked once per request: the log's writer table is shared by every thread of the server.
    const bool m_logging;
    std::vector<DownloadResponse> m_responses;
    std::vector<DownloadRequestTarget> m_upstream;
    std::vector<DownloadRequestTarget> m_record;
    std::vector<bool> m_answered;
    std::vector<bool> m_settled;
};

class DownloadRequestPlugIn : public HTTPPlugIn {
public:
    static constexpr const char* cFailureBody = "Error processing download request";

    DownloadRequestPlugIn(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                          ServiceDownloadManager& manager);

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    void ProcessRequest(HTTPPlugInInterface& channel);
    using HTTPPlugIn::ProcessRequest;

    // The state connections opened so far, and those kept open for the next requests (for the tests).
    uint64_t StatesOpened() const { return m_opened.load(std::memory_order_relaxed); }
    std::size_t IdleStateCount() const;
    // The target lines answered as they were before, without being read again (for the tests).
    uint64_t LinesAnsweredAgain() const { return m_lines.Hits(); }

private:
    // Opening the state database costs more than answering from it: requests share a few open connections,
    // each used by one request at a time. One a request failed with is closed, never handed on.
    std::unique_ptr<DownloadState> TakeState();
    void GiveBack(std::unique_ptr<DownloadState> state);
    // The stamp the answers found from now on are remembered under; false when none may be (no folder watch).
    bool StampNow(DownloadState& state, AnsweredTargetLines::Stamp& stamp) const;

    const DownloadSettingsProvider& m_settings;
    const DownloadCache& m_cache;
    ServiceDownloadManager& m_manager;
    mutable std::mutex m_idleMutex;
    std::vector<std::unique_ptr<DownloadState>> m_idle;
    std::atomic<uint64_t> m_opened{0};
    AnsweredTargetLines m_lines;
};
