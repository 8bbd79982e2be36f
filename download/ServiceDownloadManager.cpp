/*
 * Runs the relay's download work as a pass on one thread, fed by inboxes that other threads fill.
 * The queueing calls store targets under the mutex and then set the work event. DoWork swaps each
 * inbox out whole, so the lock is not held while decisions are taken. A target goes from a stored
 * status to the pending list, then to a plug-in or the downloader, and the accounting of running
 * downloads by count, URL and hash holds back similar ones. Stored state is changed in batches
 * committed before the parent is asked. Suspend and Resume bracket the passes.
 */
#include "download/ServiceDownloadManager.h"

#include <iterator>

#include "download/DownloadRequestText.h"
#include "download/DownloadStateBatch.h"
#include "download/DownloadStateUpgrader.h"
#include "formats/URLInfo.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/RequirementFailure.h"
#include "platform/FileOperations.h"
#include "platform/FileItem.h"

namespace {

bool Debugging() { return IsLogging(U8("debug")); }

bool Exists(const FileLocation& location)
{
    // A nonzero result from Set counts as absent, so the constructor then skips its deletion.
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0 && info.state != 3;
}

}  // namespace

ServiceDownloadManager::ServiceDownloadManager(const DownloadSettingsProvider& settings, DownloadCache& cache,
                                               DownloadPingQueue& pings, const UnixPlatform::Event& stopEvent,
                                               const DownloadAvailability& availability, const DownloadClock& clock)
    : m_settings(settings), m_pings(pings), m_stopEvent(stopEvent), m_availability(availability), m_clock(clock),
      m_state(settings, clock), m_cache(cache)
{
    UpdateWhitelist();
    const FileLocation urlLists = m_settings.DownloadURLLocation();
    if (Exists(urlLists))
        DeleteRecursive(urlLists);
    // Registered last: ParentAnswered may be called on another thread from here on, and it needs
    // the flag and the event to be in place.
    AddParentAnswerListener(*this);
}

// Unregisters while the members still exist, so an answer reported later cannot reach a destroyed
// flag or event.
ServiceDownloadManager::~ServiceDownloadManager() { RemoveParentAnswerListener(*this); }

void ServiceDownloadManager::ParentAnswered()
{
    // The flag is stored before the event is set, so the pass this wakes finds it. It is atomic
    // and needs no mutex.
    m_parentAnswered.store(true);
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::QueueUpstreamRequests(const std::vector<DownloadRequestTarget>& targets)
{
    if (targets.empty())
        return;
    {
        AutoMutexAquisition lock(m_mutex);
        // The inbox is a set, so a target asked for by many clients before the next pass is
        // handled once.
        m_upstreamRequests.insert(targets.begin(), targets.end());
    }
    // Set after the lock is released, so the woken thread does not run straight into a held mutex.
    // The other queueing calls follow the same order.
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::QueueDownloads(const std::vector<DownloadRequestTarget>& targets, DownloadWhen when)
{
    if (targets.empty())
        return;
    {
        AutoMutexAquisition lock(m_mutex);
        // The inbox is keyed by target and urgency together, so one target may stand in it twice.
        // QueueDownload then turns the second entry away, because the first has already marked the
        // target as queued.
        for (const DownloadRequestTarget& target : targets)
            m_downloadQueue.insert(std::make_pair(target, when));
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::UpstreamRequestFailed(const std::vector<DownloadRequestTarget>& targets,
                                                   const DownloadError& error)
{
    if (targets.empty())
        return;
    {
        AutoMutexAquisition lock(m_mutex);
        // False means the parent did answer, with an error: ProcessUpstreamFailures stores the
        // error and leaves the targets to the ordinary retry interval.
        m_upstreamFailures.push_back(UpstreamFailure{targets, error, false});
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::UpstreamRequestFailedWithoutAnswer(const std::vector<DownloadRequestTarget>& targets,
                                                                const DownloadError& error)
{
    if (targets.empty())
        return;
    {
        AutoMutexAquisition lock(m_mutex);
        // True means nothing was heard from the parent: these targets go to the waiting map and
        // are asked again on the short delay.
        m_upstreamFailures.push_back(UpstreamFailure{targets, error, true});
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::UpstreamRequestAnswered(const std::vector<DownloadRequestTarget>& targets)
{
    if (targets.empty())
        return;
    {
        AutoMutexAquisition lock(m_mutex);
        // Duplicates do no harm here: the pass only erases each target from the waiting map.
        m_upstreamAnswered.insert(m_upstreamAnswered.end(), targets.begin(), targets.end());
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::QueueDeleteAllActions(std::shared_ptr<UnixPlatform::Event> done)
{
    {
        AutoMutexAquisition lock(m_mutex);
        m_deleteAllWaiters.push_back(std::move(done));
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::QueueDeleteAllActions(UnixPlatform::Event& done)
{
    // The empty deleter makes a shared pointer that does not own the event, so dropping the last
    // reference leaves the caller's object alone.
    QueueDeleteAllActions(std::shared_ptr<UnixPlatform::Event>(&done, [](UnixPlatform::Event*) {}));
}

void ServiceDownloadManager::Resume()
{
    // Whatever was under way when the manager stopped has ended without an outcome.
    for (auto& waiting : m_waitingOnParent)
        waiting.second.underWay = false;
    // Only fills the pending list, as the suspended state passes CanDownloadNow. Nothing starts
    // until the next pass, by which time the stop flag below is lowered again.
    for (const DownloadRequestTarget& target : m_state.GetSuspendedDownloads())
        QueueDownload(target, DownloadWhen::Now);
    *m_stopFlag.stop.Acquire() = false;
}

void ServiceDownloadManager::Suspend()
{
    *m_stopFlag.stop.Acquire() = true;
    // The order matters: the raised flag tells the threads to end, the join waits for their last
    // reports, and only then are completions accounted for. What is still pending after that is
    // marked suspended, which is where Resume finds it.
    m_threads.JoinAll();
    if (m_plugins != nullptr)
        m_plugins->Suspend();
    ProcessCompletedDownloads();
    for (const DownloadRequestTarget& target : m_pending)
        m_state.MarkSuspended(target);
}

void ServiceDownloadManager::Clear()
{
    // Held to the end, so no download can reserve bytes between the emptying of the progress
    // folder and the reset of the reserved size.
    AutoMutexAquisition lock(m_mutex);
    m_numInProgress = 0;
    m_started.clear();
    m_state.Clear();
    m_pending.clear();
    m_inProgressURLs.clear();
    m_inProgressHashes.clear();
    m_upstreamRequests.clear();
    m_upstreamFailures.clear();
    m_upstreamAnswered.clear();
    m_waitingOnParent.clear();
    // Ends any growing delay, as an answer from the parent would, since nothing is waiting any
    // more.
    m_parentDelay.Answered();
    m_downloadQueue.clear();
    m_completed.clear();
    DeleteContents(m_settings.DownloadProgressLocation());
    // The progress folder is empty now, so nothing stays reserved; the maximum is a setting and stays.
    m_activeDownloadsSize = 0;
}

// More than a query: once the stop event is set, it also raises the stop flag that running
// downloads and upstream requests were given. Only Resume lowers that flag.
bool ServiceDownloadManager::StopRequested()
{
    if (!m_stopEvent.IsSet())
        return false;
    *m_stopFlag.stop.Acquire() = true;
    return true;
}

void ServiceDownloadManager::DoWork()
{
    // Reset before any inbox is taken: what is handed in from here on sets it again for the next pass.
    m_workWaiting.ResetEvent();
    // Keeps the plug-in answers for exactly one pass. The destructor drops them however DoWork is
    // left, by an exception too, so a plug-in that comes or goes is noticed in the next pass.
    struct PassAnswers {
        std::optional<std::map<std::string, bool>>& answers;
        explicit PassAnswers(std::optional<std::map<std::string, bool>>& kept) : answers(kept) { answers.emplace(); }
        ~PassAnswers() { answers.reset(); }
    } pluginAnswers(m_pluginsByScheme);
    if (!StopRequested()) ProcessDeleteAllActions();
    if (!StopRequested()) ProcessObsoleteDownloads();
    // Reports come before new asks: targets the parent has answered leave the waiting map before
    // AskWaitingOnParent reads it, and targets that just failed are already in it when
    // ProcessUpstreamRequests decides whether to ask.
    if (!StopRequested()) ProcessUpstreamFailures();
    if (!StopRequested()) AskWaitingOnParent();
    if (!StopRequested()) ProcessUpstreamRequests();
    if (!StopRequested()) ProcessDownloadQueue();
    // The scan for retryable rows reads every row: a pass that follows the last by less than a second (one woken
    // by work handed in) leaves it, and the other steps that watch the clock or the disk, to a later pass.
    const Instant now = m_clock.Now();
    // A clock set back counts as due, or these steps would stop until it caught up. With the last
    // run at 5.0 s, a pass at 5.4 s has 400,000 microseconds behind it and skips them; one at 6.0
    // s runs them.
    const bool periodic = m_lastPeriodicSteps.IsNull() || now < m_lastPeriodicSteps.Value() ||
                          (now - m_lastPeriodicSteps.Value()).Microseconds() >= cPeriodicStepsMicroseconds;
    if (periodic)
        m_lastPeriodicSteps = now;
    if (periodic && !StopRequested()) RetryFailedDownloads();
    if (!StopRequested()) ProcessPendingDownloads();
    // Taken after the starts and before the completions, so a lower count below means jobs came
    // free: 4 here and 3 afterwards, with targets pending, sets the event.
    const uint32_t inProgress = m_numInProgress;
    if (!StopRequested()) ProcessCompletedDownloads();
    // Jobs freed by this pass's completions are taken up by the next pass at once, not after the delay.
    if (m_numInProgress < inProgress && !m_pending.empty())
        m_workWaiting.SetEvent();
    if (periodic && !StopRequested()) ClearRecentlyPingedDownloads();
    if (periodic && !StopRequested() && m_upgrader != nullptr) m_upgrader->DoWork();
    if (periodic && !StopRequested()) UpdateWhitelist();
}

bool ServiceDownloadManager::HasPluginFor(const DownloadRequestTarget& target)
{
    // A target without a URL has no scheme to match, so it is never given to a plug-in.
    if (m_plugins == nullptr || target.GetURL().IsNull())
        return false;
    const URL& url = target.GetURL().Value();
    const URLInfo info(url);
    // Between passes there is no kept map, and a URL without a scheme has no key for it; both ask
    // the service directly.
    if (!m_pluginsByScheme || !info.HasScheme())
        return m_plugins->HasPluginFor(url);
    const std::string scheme = HTTPText::Std(info.Scheme());
    const auto known = m_pluginsByScheme->find(scheme);
    if (known != m_pluginsByScheme->end())
        return known->second;
    const bool has = m_plugins->HasPluginFor(url);
    m_pluginsByScheme->emplace(scheme, has);
    return has;
}

void ServiceDownloadManager::ProcessUpstreamFailures()
{
    // The flag before the answered posts: a post whose answer set it has handed in its targets already, so
    // none of them is asked again for it.
    const bool parentAnswered = m_parentAnswered.exchange(false);
    const auto answered = Receive(m_upstreamAnswered);
    const auto failures = Receive(m_upstreamFailures);
    // Any sign of life ends the growing delay. Failures without an answer taken in this same pass
    // start it again below.
    if (parentAnswered || !answered.empty())
        m_parentDelay.Answered();
    for (const DownloadRequestTarget& target : answered)
        m_waitingOnParent.erase(target);
    if (failures.empty())
        return;
    const Instant now = m_clock.Now();
    bool noAnswer = false;
    DownloadStateBatch changes(m_state);
    for (const auto& failure : failures)
        for (const DownloadRequestTarget& target : failure.targets) {
            // A target that moved on meanwhile (queued by a ping, asked again) keeps its own state.
            const NullOr<DownloadStatus> status = m_state.GetStatus(target);
            if (status.IsNull() || status.Value().state != DownloadStatus::REQUEST_SUBMITTED) {
                m_waitingOnParent.erase(target);
                continue;
            }
            // Only the error is new. State, timestamp and retry count are written back as they
            // were, so CanSubmitNow still measures the interval from the original ask.
            m_state.UpdateStatus(target, DownloadStatus(DownloadStatus::REQUEST_SUBMITTED, status.Value().timestamp,
                                                        status.Value().retryCount,
                                                        NullOr<DownloadError>(failure.error)));
            if (failure.noAnswer) {
                WaitForParent(target, false, now);
                noAnswer = true;
            } else {
                // What the parent answered keeps the retry interval.
                m_waitingOnParent.erase(target);
            }
        }
    changes.Commit();
    // Several batches that failed together count as one failed ask.
    if (noAnswer)
        m_parentDelay.NoAnswer(now);
}

// Enters a target for the short delay, or marks a known one as ready to be asked again. A known
// target keeps its askedAt, so repeated failures do not prolong the wait; only a client's new ask
// does that, in ProcessUpstreamRequests.
void ServiceDownloadManager::WaitForParent(const DownloadRequestTarget& target, bool download, Instant now)
{
    const auto found = m_waitingOnParent.find(target);
    if (found == m_waitingOnParent.end()) {
        WaitingTarget waiting;
        waiting.askedAt = now;
        waiting.download = download;
        m_waitingOnParent.emplace(target, waiting);
    } else {
        found->second.download = download;
        found->second.underWay = false;
    }
    // Whichever road hears the parent first wakes the next pass.
    AwaitParentAnswer();
}

void ServiceDownloadManager::AskWaitingOnParent()
{
    if (m_waitingOnParent.empty())
        return;
    const Instant now = m_clock.Now();
    // The delay is shared by all waiting targets: either everything that is ready is asked in this
    // pass or nothing is.
    if (!m_parentDelay.Due(now))
        return;
    const int64_t demand = m_settings.RetryInterval().Microseconds();
    std::vector<DownloadRequestTarget> ask;
    bool asked = false;
    {
        DownloadStateBatch changes(m_state);
        for (auto waiting = m_waitingOnParent.begin(); waiting != m_waitingOnParent.end();) {
            // Its outcome is still to come. WaitForParent clears the mark if the parent again
            // cannot be reached.
            if (waiting->second.underWay) {
                ++waiting;
                continue;
            }
            // Refers to the key inside the map, so it must not be used once the entry is erased.
            // QueueDownload leaves this map alone, which keeps the iterator valid.
            const DownloadRequestTarget& target = waiting->first;
            // Nobody asked for it within the retry interval: it waits for the next ask as the interval says.
            const bool wanted = now < waiting->second.askedAt || (now - waiting->second.askedAt).Microseconds() < demand;
            const NullOr<DownloadStatus> status = m_state.GetStatus(target);
            // A waiting download rests in FAILED and a waiting ask in REQUEST_SUBMITTED. Any other
            // state means something else has taken the target on, so it leaves the map.
            const DownloadStatus::State expected =
                waiting->second.download ? DownloadStatus::FAILED : DownloadStatus::REQUEST_SUBMITTED;
            if (!wanted || status.IsNull() || status.Value().state != expected) {
                waiting = m_waitingOnParent.erase(waiting);
                continue;
            }
            if (waiting->second.download) {
                // Now passes the FAILED case of CanDownloadNow without the retry interval, which
                // would otherwise defeat the short delay.
                QueueDownload(target, DownloadWhen::Now);
            } else {
                m_state.MarkRequestSubmitted(target);
                ask.push_back(target);
            }
            waiting->second.underWay = true;
            asked = true;
            ++waiting;
        }
        changes.Commit();
    }
    // Queued downloads count as well as asks, since their attempts also try the parent.
    if (asked)
        m_parentDelay.Asked(now);
    if (!ask.empty() && m_upstream != nullptr)
        m_upstream->Request(ask, m_threads, m_stopFlag);
}

void ServiceDownloadManager::ProcessUpstreamRequests()
{
    const std::set<DownloadRequestTarget> requests = Receive(m_upstreamRequests);
    if (requests.empty())
        return;
    std::set<DownloadRequestTarget> batch;
    {
        DownloadStateBatch changes(m_state);
        for (const DownloadRequestTarget& target : requests) {
            if (StopRequested())
                return;
            const auto waiting = m_waitingOnParent.find(target);
            // Tested first: a target that a plug-in can fetch is downloaded here and the parent is
            // not asked about it.
            if (HasPluginFor(target)) {
                QueueDownload(target, DownloadWhen::Normal);
            } else if (waiting != m_waitingOnParent.end()) {
                // Asked again by AskWaitingOnParent; a client's ask keeps it wanted.
                waiting->second.askedAt = m_clock.Now();
            } else if (CanSubmitNow(target)) {
                m_state.MarkRequestSubmitted(target);
                batch.insert(target);
            }
        }
        // Recorded before the parent is asked.
        changes.Commit();
    }
    if (!batch.empty() && m_upstream != nullptr)
        m_upstream->Request(std::vector<DownloadRequestTarget>(batch.begin(), batch.end()), m_threads, m_stopFlag);
}

// Decides whether a client's ask goes on to the parent. An unknown target does; one asked for or
// failed lately waits until the retry interval has passed, which keeps repeated client asks from
// becoming repeated posts. States not listed are refused.
bool ServiceDownloadManager::CanSubmitNow(const DownloadRequestTarget& target)
{
    const NullOr<DownloadStatus> status = m_state.GetStatus(target);
    if (status.IsNull())
        return true;
    switch (status.Value().state) {
    case DownloadStatus::NEW: return true;
    // Asked again for a file it holds: a client's ask decided just before the relay's own download of it ended.
    // The parent need not be asked; a file gone from the cache since is asked for again.
    case DownloadStatus::COMPLETED:
        return !m_availability.IsDownloadAvailable(target, m_state, m_cache, NullOrRef<bool>());
    case DownloadStatus::REQUEST_SUBMITTED:
    case DownloadStatus::FAILED: return StatusTimeoutPassed(status.Value().timestamp);
    default: return false;
    }
}

bool ServiceDownloadManager::StatusTimeoutPassed(Instant t) const
{
    const Instant now = m_clock.Now();
    // A timestamp in the future means the clock was set back. It counts as passed, so a target is
    // not locked out until the clock catches up.
    if (now < t)
        return true;
    return (now - t).Microseconds() >= m_settings.RetryInterval().Microseconds();
}

void ServiceDownloadManager::ProcessDownloadQueue()
{
    const std::set<std::pair<DownloadRequestTarget, DownloadWhen>> queue = Receive(m_downloadQueue);
    if (queue.empty())
        return;
    DownloadStateBatch changes(m_state);
    for (const auto& entry : queue) {
        if (StopRequested())
            return;
        // A download handed in from outside starts with a fresh retry count. The retries from
        // AskWaitingOnParent call QueueDownload directly and keep theirs.
        m_state.ClearRetryCount(entry.first);
        QueueDownload(entry.first, entry.second);
    }
    changes.Commit();
}

// Moves a target to the pending list if its state allows, and otherwise ignores the call. The
// status is read before MarkQueued, so the log shows the retry count as it stood.
void ServiceDownloadManager::QueueDownload(const DownloadRequestTarget& target, DownloadWhen when)
{
    const NullOr<DownloadStatus> status = m_state.GetStatus(target);
    if (!CanDownloadNow(target, when, status))
        return;
    if (Debugging()) {
        LogStreamHandler line(U8("debug"), U8(""));
        line << "Queueing download";
        if (!status.IsNull() && status.Value().retryCount != 0)
            line << " (retry #" << status.Value().retryCount << ")";
        line << ": {" << DownloadRequestTargetToText(target) << "}";
    }
    m_state.MarkQueued(target);
    m_pending.push_back(target);
}

bool ServiceDownloadManager::CanDownloadNow(const DownloadRequestTarget& target, DownloadWhen when,
                                            const NullOr<DownloadStatus>& status)
{
    if (status.IsNull())
        return true;
    switch (status.Value().state) {
    case DownloadStatus::NEW:
    case DownloadStatus::REQUEST_SUBMITTED:
    case DownloadStatus::SUSPENDED: return true;
    // Content known other than by URL alone may be queued again: StartDownload looks in the cache
    // first and completes it at once if it is still there. A completed URL request is not
    // repeated.
    case DownloadStatus::COMPLETED: return !target.IsURLRequest();
    case DownloadStatus::FAILED: return when.when == DownloadWhen::Now || StatusTimeoutPassed(status.Value().timestamp);
    // Covers targets already queued or downloading, which keeps a target from entering the pending
    // list twice.
    default: return false;
    }
}

void ServiceDownloadManager::ProcessPendingDownloads()
{
    const uint32_t maxJobs = m_settings.MaxDownloadJobs();
    if (m_numInProgress >= maxJobs)
        return;
    std::vector<DownloadRequestTarget> pending;
    // The list is emptied first, so targets held back can be appended in their old order while
    // this copy is walked. With two jobs free and A, B, C pending, where B shares a hash with A, A
    // and C start and B is left for a later pass.
    pending.swap(m_pending);
    if (!pending.empty()) {
        if (m_downloader != nullptr)
            m_downloader->NewPass();
        // The downloads' own threads wait for this commit before they write the state.
        DownloadStateBatch changes(m_state);
        for (auto target = pending.begin(); target != pending.end(); ++target) {
            if (StopRequested()) {
                // The rest stay pending behind those held back, so the shut-down's suspension keeps them and the
                // next start queues them again, rather than leaving them QUEUED for the start-up reset to NEW.
                m_pending.insert(m_pending.end(), target, pending.end());
                return;
            }
            if (m_numInProgress >= maxJobs) {
                // No job is free for the rest of this pass: they wait in their order, without a walk through a
                // list that may hold thousands.
                m_pending.insert(m_pending.end(), std::make_move_iterator(target), std::make_move_iterator(pending.end()));
                break;
            }
            // The count is compared afresh for each target because StartDownload raises it only
            // for downloads that really began; one found in the cache or failing at the start
            // leaves its job free for the next.
            if (!SimilarRequestInProcess(*target) && !*m_stopFlag.stop.Acquire())
                StartDownload(*target, UsePlugin);
            else
                m_pending.push_back(std::move(*target));
        }
        changes.Commit();
    }
    // Plug-in targets were only collected by StartDownload. They are set going together here,
    // after the commit has stored their state.
    if (m_plugins != nullptr)
        m_plugins->StartBatch();
}

bool ServiceDownloadManager::SimilarRequestInProcess(const DownloadRequestTarget& target) const
{
    // URL requests are exempt from the URL test, just as StartDownload does not record their URLs.
    // The hash test below applies to both kinds, and one shared hash is enough to hold a target
    // back.
    if (!target.IsURLRequest() && !target.GetURL().IsNull() && m_inProgressURLs.count(target.GetURL().Value()) != 0)
        return true;
    for (const OpenSSLHashValue& hash : target.GetHashes())
        if (m_inProgressHashes.count(hash) != 0)
            return true;
    return false;
}

void ServiceDownloadManager::StartDownload(const DownloadRequestTarget& target, PluginSetting setting)
{
    if (Debugging())
        LogStreamHandler(U8("debug"), U8("")) << "Starting download: {" << DownloadRequestTargetToText(target) << "}";
    try {
        CreateDirectoryTree(m_settings.DownloadCacheLocation());
        // Content already held completes without taking a job, and the ping goes out as for a
        // finished download.
        if (m_availability.IsDownloadAvailable(target, m_state, m_cache, NullOrRef<bool>())) {
            if (Debugging())
                LogStreamHandler(U8("debug"), U8("")) << "Download is already cached on disk.";
            m_state.MarkCompleted(target);
            MaybeBroadcastDownloadPing(target);
            return;
        }
        const FileLocation progressFile = m_settings.ProgressFileLocation(target);
        if (!target.IsURLRequest() && setting == UsePlugin && HasPluginFor(target)) {
            m_plugins->AddToBatch(target, progressFile);
            // Remembered so that RelayCheckActiveDownloadsSize leaves this target out of the byte
            // budget.
            m_pluginTargets.insert(target);
        } else {
            KIV_REQUIRE(m_downloader != nullptr);
            m_downloader->StartDownload(target, progressFile, m_threads, m_stopFlag);
        }
        // Counted only after the hand-over succeeded, so an exception above leaves no job, URL or
        // hash occupied. A quick download cannot be accounted for too early, since completions are
        // processed later on this same thread.
        ++m_numInProgress;
        m_started.insert(target);
        m_state.MarkDownloading(target);
        if (!target.IsURLRequest())
            m_inProgressURLs.insert(target.GetURL().Value());
        m_inProgressHashes.insert(target.GetHashes().begin(), target.GetHashes().end());
    } catch (...) {
        const AutoUString<UTF8> diagnostic = MakeDiagnosticMessage();
        const std::string text = "Error starting download: " +
                                 std::string(reinterpret_cast<const char*>(diagnostic.Ref().begin()),
                                             diagnostic.Ref().SizeInUnits());
        // Points into text, which must live until MarkFailed has returned.
        const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
        m_state.MarkFailed(target, DownloadError(DownloadError::Generic, UStringRef<UTF8>(begin, begin + text.size())));
    }
}

bool ServiceDownloadManager::CheckActiveDownlodsSize(uint64_t bytes) const
{
    // A maximum of 0 means no limit. Testing bytes first keeps the unsigned subtraction from
    // wrapping. With a maximum of 100 and 70 reserved, 30 more fits (70 <= 70) and 31 does not (70
    // <= 69 fails). No lock is taken here: the caller holds it across the check and the addition.
    return m_activeDownloadsMaximum == 0 ||
           (bytes <= m_activeDownloadsMaximum && m_activeDownloadsSize <= m_activeDownloadsMaximum - bytes);
}

void ServiceDownloadManager::AddActiveDownloadsSize(uint64_t bytes)
{
    // The caller may already hold this mutex through BudgetMutex, so it has to allow a second lock
    // by the same thread.
    AutoMutexAquisition lock(m_mutex);
    m_activeDownloadsSize += bytes;
}

void ServiceDownloadManager::SubtractActiveDownloadsSize(uint64_t bytes)
{
    AutoMutexAquisition lock(m_mutex);
    // Giving back more than is reserved ends at 0 instead of wrapping to a huge number: 50
    // reserved less 80 gives 0.
    m_activeDownloadsSize = bytes >= m_activeDownloadsSize ? 0 : m_activeDownloadsSize - bytes;
}

uint64_t ServiceDownloadManager::ActiveDownloadsSize() const
{
    AutoMutexAquisition lock(m_mutex);
    return m_activeDownloadsSize;
}

uint64_t ServiceDownloadManager::ActiveDownloadsMaximum() const
{
    AutoMutexAquisition lock(m_mutex);
    return m_activeDownloadsMaximum;
}

void ServiceDownloadManager::SetActiveDownloadsMaximum(uint64_t bytes)
{
    AutoMutexAquisition lock(m_mutex);
    // Lowering the maximum cancels nothing already reserved. With 80 reserved and a new maximum of
    // 50, a request for 10 is refused (80 <= 40 fails) until enough has been given back.
    m_activeDownloadsMaximum = bytes;
}

void ServiceDownloadManager::SetActiveDownloadsSize(uint64_t bytes)
{
    AutoMutexAquisition lock(m_mutex);
    m_activeDownloadsSize = bytes;
}

bool ServiceDownloadManager::RelayCheckActiveDownloadsSize(const DownloadRequestTarget& target) const
{
    // The budget concerns a target only if it was not handed to a plug-in and a maximum is set.
    return m_pluginTargets.count(target) == 0 && ActiveDownloadsMaximum() != 0;
}
