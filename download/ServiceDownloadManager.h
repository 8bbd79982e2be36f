#pragma once

// The heart of download relaying. Other threads only hand work in (targets to ask the parent about, targets
// to download, downloaders' reports, deletion and clean-up requests), each by one insertion under the
// manager's mutex; every decision is taken by the work pass DoWork, which the gather loop runs on the gather
// thread. A pass moves targets through their stored states, asks the parent in batches, starts downloads
// (at most MaxDownloadJobs at once, never two of one URL or one content together), accounts for finished
// downloads, retries failures when due and sends download pings.
//
// The mutex also guards the byte budget of the progress folder: the relay downloader reserves a download's
// bytes under it (CheckActiveDownlodsSize, then AddActiveDownloadsSize) and the completion step gives them
// back; the budget never goes below zero.
//
// What waits because the parent could not be reached (a request or a download from it refused, timed out, not
// answered) is asked again by the manager itself on a short growing delay (ParentRetryDelay), for as long as
// clients asked for it within the retry interval, and at once when the parent answers any road again; what the
// parent answered (an error status, InProcess) keeps the retry interval.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "download/CompletedDownload.h"
#include "download/DownloadCache.h"
#include "download/DownloadClock.h"
#include "download/DownloadManagerSeams.h"
#include "download/DownloadRequestFile.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "download/DownloadWhen.h"
#include "download/DownloadWhitelist.h"
#include "download/Downloader.h"
#include "download/ParentRetryDelay.h"
#include "download/UpstreamDownloadRequester.h"
#include "http/client/RelayUpstreamHooks.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/ThreadGroup.h"
#include "platform/ThreadInterruptor.h"

class ServiceDownloadManager : private ParentAnswerListener {
public:
    enum PluginSetting : int32_t { UsePlugin = 0, NoPlugin = 1 };

    // A download ping for an action or a hash is sent at most once in this interval.
    static constexpr int64_t cPingIntervalMicroseconds = 600000000LL;
    // The steps of a pass that scan the state or look at the clock or the disk run at most once in this interval.
    static constexpr int64_t cPeriodicStepsMicroseconds = 1000000LL;

    // Opens the manager's own download-state connection, loads the whitelist and deletes the per-action URL
    // lists left by the previous run.
    ServiceDownloadManager(const DownloadSettingsProvider& settings, DownloadCache& cache, DownloadPingQueue& pings,
                           const UnixPlatform::Event& stopEvent, const DownloadAvailability& availability,
                           const DownloadClock& clock = SystemDownloadClock());
    ~ServiceDownloadManager() override;
    ServiceDownloadManager(const ServiceDownloadManager&) = delete;
    ServiceDownloadManager& operator=(const ServiceDownloadManager&) = delete;

    // Set by the relay body before Resume; null means none.
    void SetUpstreamRequester(UpstreamDownloadRequester* requester) { m_upstream = requester; }
    void SetDownloader(Downloader* downloader) { m_downloader = downloader; }
    void SetPluginManager(DownloadPluginService* plugins) { m_plugins = plugins; }
    void SetStateUpgrader(DownloadStateUpgrader* upgrader) { m_upgrader = upgrader; }

    // ---- Any thread ----
    void QueueUpstreamRequests(const std::vector<DownloadRequestTarget>& targets);
    void QueueDownloads(const std::vector<DownloadRequestTarget>& targets, DownloadWhen when);
    // The event is set once every action has been deleted. The shared form keeps the event alive for as long as
    // the request is queued, so a waiter may give up (a stop request) and go; the reference form is for a
    // caller whose event outlives the manager.
    void QueueDeleteAllActions(std::shared_ptr<UnixPlatform::Event> done);
    void QueueDeleteAllActions(UnixPlatform::Event& done);
    void DownloadSuccessful(const DownloadRequestTarget& target, const NullOr<OpenSSLHashValue>& hash);
    void DownloadFailed(const DownloadRequestTarget& target, const DownloadError& error);
    // The same, for a download whose parent source could not be reached: tried again on the short delay.
    void DownloadFailedWithoutAnswer(const DownloadRequestTarget& target, const DownloadError& error);
    // An upstream batch that failed as a whole: its targets keep REQUEST_SUBMITTED and its timestamp (so the
    // retry interval still counts from the request), with the error stored beside it for the status page.
    void UpstreamRequestFailed(const std::vector<DownloadRequestTarget>& targets, const DownloadError& error);
    // The same for a batch the parent could not be reached for: asked again on the short delay.
    void UpstreamRequestFailedWithoutAnswer(const std::vector<DownloadRequestTarget>& targets,
                                            const DownloadError& error);
    // The parent answered a post about these targets: they follow its answer.
    void UpstreamRequestAnswered(const std::vector<DownloadRequestTarget>& targets);
    void DownloadInterrupted(const DownloadRequestTarget& target);
    void RequestObsoleteCleanUp(Instant cutOff);

    // ---- Start-up and shut-down (no work pass running) ----
    void Resume();
    void Suspend();
    void Clear();

    // ---- Gather thread ----
    // Set whenever work is handed in (a queueing call, a downloader's report, a deletion or clean-up request)
    // and when a pass freed jobs that pending downloads wait for; a pass resets it before it takes its inboxes.
    // The gather loop waits on it beside its delay, so work handed in is taken up at once, not at the next pass.
    const UnixPlatform::Event& WorkWaiting() const { return m_workWaiting; }
    void DoWork();
    bool StopRequested();
    uint32_t NumberInProgress() const { return m_numInProgress; }
    // The threads started for downloads so far (a download handed to an idle thread starts none).
    uint64_t StartedDownloadThreadCount() const { return m_threads.StartedThreadCount(); }

    // ---- Byte budget; the caller holds BudgetMutex() around a check and the addition that follows it ----
    UnixPlatform::Mutex& BudgetMutex() { return m_mutex; }
    bool CheckActiveDownlodsSize(uint64_t bytes) const;
    void AddActiveDownloadsSize(uint64_t bytes);
    // Never below zero.
    void SubtractActiveDownloadsSize(uint64_t bytes);
    uint64_t ActiveDownloadsSize() const;
    uint64_t ActiveDownloadsMaximum() const;
    void SetActiveDownloadsMaximum(uint64_t bytes);
    void SetActiveDownloadsSize(uint64_t bytes);
    bool RelayCheckActiveDownloadsSize(const DownloadRequestTarget& target) const;

    const DownloadAvailability& Availability() const { return m_availability; }
    const DownloadSettingsProvider& Settings() const { return m_settings; }
    DownloadState& State() { return m_state; }
    ThreadInterruptor& StopFlag() { return m_stopFlag; }
    // The pending list, in order (for tests and the status page).
    const std::vector<DownloadRequestTarget>& Pending() const { return m_pending; }
    // Gather thread: the targets waiting because the parent could not be reached.
    size_t WaitingOnParent() const { return m_waitingOnParent.size(); }

private:
    // Work pass, in its order.
    void ProcessDeleteAllActions();
    void ProcessObsoleteDownloads();
    void ProcessUpstreamRequests();
    void ProcessUpstreamFailures();
    void AskWaitingOnParent();
    void ProcessDownloadQueue();
    void RetryFailedDownloads();
    void ProcessPendingDownloads();
    void ProcessCompletedDownloads();
    void ClearRecentlyPingedDownloads();
    void UpdateWhitelist();

    bool CanSubmitNow(const DownloadRequestTarget& target);
    void QueueDownload(const DownloadRequestTarget& target, DownloadWhen when);
    bool CanDownloadNow(const DownloadRequestTarget& target, DownloadWhen when, const NullOr<DownloadStatus>& status);
    bool StatusTimeoutPassed(Instant t) const;
    bool SimilarRequestInProcess(const DownloadRequestTarget& target) const;
    void StartDownload(const DownloadRequestTarget& target, PluginSetting setting);
    bool HasPluginFor(const DownloadRequestTarget& target);

    void ProcessSuccessfulDownload(const DownloadRequestTarget& target, const NullOr<OpenSSLHashValue>& hash,
                                   const FileLocation& progressFile);
    void ProcessFailedDownload(const DownloadRequestTarget& target, const DownloadError& error);
    void ProcessMirrorRequest(const DownloadRequestInfo& info);
    bool CanQueueIndexedRequest(const DownloadRequestTarget& target);
    void RemoveFromQueues(ActionID action);
    void MaybeBroadcastDownloadPing(const DownloadRequestTarget& target);
    bool PingTimeoutPassed(Instant t) const;
    // Deletes a progress file that is no longer wanted and gives its length back to the budget.
    void DiscardProgressFile(const DownloadRequestTarget& target, const FileLocation& progressFile);
    // Any thread: the parent answers a road again.
    void ParentAnswered() override;
    // A target whose ask or download could not reach the parent: kept for the short delay's asks.
    void WaitForParent(const DownloadRequestTarget& target, bool download, Instant now);

    template <class T>
    T Receive(T& member)
    {
        T taken;
        AutoMutexAquisition lock(m_mutex);
        std::swap(taken, member);
        return taken;
    }

    const DownloadSettingsProvider& m_settings;
    DownloadPingQueue& m_pings;
    const UnixPlatform::Event& m_stopEvent;
    const DownloadAvailability& m_availability;
    const DownloadClock& m_clock;
    UpstreamDownloadRequester* m_upstream = nullptr;
    Downloader* m_downloader = nullptr;
    DownloadPluginService* m_plugins = nullptr;
    DownloadStateUpgrader* m_upgrader = nullptr;
    uint32_t m_numInProgress = 0;
    ThreadInterruptor m_stopFlag;
    // A download's thread is handed the next one when it ends: 10,000 small files cost a few hundred threads,
    // not a thread (and its stack mapped and unmapped) each.
    ThreadGroup m_threads{ThreadGroup::ReuseIdleThreads};
    DownloadWhitelist m_whitelist;
    NullOr<Instant> m_whitelistTime;
    DownloadState m_state;
    DownloadCache& m_cache;
    std::vector<DownloadRequestTarget> m_pending;
    std::set<URL> m_inProgressURLs;
    std::set<OpenSSLHashValue> m_inProgressHashes;
    // Started and not yet accounted for; reports about targets never started (a parent without room) are
    // accounted without counting against the downloads in progress.
    std::multiset<DownloadRequestTarget> m_started;
    std::set<DownloadRequestTarget> m_pluginTargets;
    std::map<DownloadRequestTarget, DownloadError> m_pluginErrors;
    std::map<ActionID, Instant> m_pingedActions;
    std::map<OpenSSLHashValue, Instant> m_pingedHashes;
    NullOr<Instant> m_obsoleteCutOff;
    NullOr<Instant> m_lastPeriodicSteps;
    // The plug-in service's answers during one work pass, by URL scheme (it answers by the scheme, each answer a
    // look-up of its table): a pass asks for every target it touches, thousands of times for one scheme.
    std::optional<std::map<std::string, bool>> m_pluginsByScheme;
    // Gather thread: what waits because the parent could not be reached, with the last time a client asked for
    // it (asked again only while that is within the retry interval), whether it is a download from the parent
    // (else an ask) and whether an ask or download of it is under way.
    struct WaitingTarget {
        Instant askedAt;
        bool download = false;
        bool underWay = false;
    };
    std::map<DownloadRequestTarget, WaitingTarget> m_waitingOnParent;
    ParentRetryDelay m_parentDelay;

    UnixPlatform::Event m_workWaiting;
    mutable UnixPlatform::Mutex m_mutex;
    std::vector<std::shared_ptr<UnixPlatform::Event>> m_deleteAllWaiters;
    std::set<DownloadRequestTarget> m_upstreamRequests;
    struct UpstreamFailure {
        std::vector<DownloadRequestTarget> targets;
        DownloadError error;
        bool noAnswer;
    };
    std::vector<UpstreamFailure> m_upstreamFailures;
    std::vector<DownloadRequestTarget> m_upstreamAnswered;
    std::atomic<bool> m_parentAnswered{false};
    std::set<std::pair<DownloadRequestTarget, DownloadWhen>> m_downloadQueue;
    std::vector<CompletedDownload> m_completed;
    uint64_t m_activeDownloadsSize = 0;
    uint64_t m_activeDownloadsMaximum = 0;
};
