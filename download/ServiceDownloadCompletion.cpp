// The second half of the download manager: downloaders' reports and their accounting, retries, the
// per-action download lists, deletion of old and of all downloads, the whitelist and download pings.

#include "download/DownloadRequestText.h"
#include "download/DownloadStateBatch.h"
#include "download/ServiceDownloadManager.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/RequirementFailure.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"

namespace {

bool Debugging() { return IsLogging(U8("debug")); }

std::string Diagnostic()
{
    const AutoUString<UTF8> text = MakeDiagnosticMessage();
    return std::string(reinterpret_cast<const char*>(text.Ref().begin()), text.Ref().SizeInUnits());
}

DownloadError Generic(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return DownloadError(DownloadError::Generic, UStringRef<UTF8>(begin, begin + text.size()));
}

void LogCritical(const std::string& text)
{
    if (IsLogging(U8("critical"))) {
        const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
        LogStreamHandler(U8("critical"), U8("")) << UStringRef<UTF8>(begin, begin + text.size());
    }
}

// The length of a regular file, or null when nothing is there.
NullOr<uint64_t> FileLength(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0 || info.state == 3)
        return NullOr<uint64_t>();
    const struct stat64& record = info.state == 0 ? info.own : info.target;
    return NullOr<uint64_t>(static_cast<uint64_t>(record.st_size));
}

}  // namespace

void ServiceDownloadManager::DownloadSuccessful(const DownloadRequestTarget& target, const NullOr<OpenSSLHashValue>& hash)
{
    {
        AutoMutexAquisition lock(m_mutex);
        m_completed.emplace_back(target, CompletedDownload::Succeeded, hash, NullOr<DownloadError>());
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::DownloadFailed(const DownloadRequestTarget& target, const DownloadError& error)
{
    {
        AutoMutexAquisition lock(m_mutex);
        m_completed.emplace_back(target, CompletedDownload::Failed, NullOr<OpenSSLHashValue>(), NullOr<DownloadError>(error));
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::DownloadFailedWithoutAnswer(const DownloadRequestTarget& target,
                                                         const DownloadError& error)
{
    {
        AutoMutexAquisition lock(m_mutex);
        m_completed.emplace_back(target, CompletedDownload::Failed, NullOr<OpenSSLHashValue>(), NullOr<DownloadError>(error));
        m_completed.back().noAnswer = true;
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::DownloadInterrupted(const DownloadRequestTarget& target)
{
    {
        AutoMutexAquisition lock(m_mutex);
        m_completed.emplace_back(target, CompletedDownload::Interrupted, NullOr<OpenSSLHashValue>(), NullOr<DownloadError>());
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::RequestObsoleteCleanUp(Instant cutOff)
{
    {
        AutoMutexAquisition lock(m_mutex);
        m_obsoleteCutOff = cutOff;
    }
    m_workWaiting.SetEvent();
}

void ServiceDownloadManager::DiscardProgressFile(const DownloadRequestTarget& target, const FileLocation& progressFile)
{
    const NullOr<uint64_t> length = FileLength(progressFile);
    if (length.IsNull())
        return;
    try {
        ForceNonexistence(progressFile);
    } catch (...) {
        return;
    }
    // Only downloads of files reserve budget; an action's download list does not.
    if (!target.IsURLRequest() && RelayCheckActiveDownloadsSize(target))
        SubtractActiveDownloadsSize(length.Value());
}

void ServiceDownloadManager::ProcessCompletedDownloads()
{
    const std::vector<CompletedDownload> completed = Receive(m_completed);
    if (completed.empty())
        return;
    size_t completedDownloads = 0;
    bool movedIntoCache = false;
    bool noAnswer = false;
    const Instant now = m_clock.Now();
    DownloadStateBatch changes(m_state);
    for (const CompletedDownload& done : completed) {
        const DownloadRequestTarget& target = done.target;
        const auto started = m_started.find(target);
        if (started != m_started.end()) {
            m_started.erase(started);
            ++completedDownloads;
        }
        if (!target.IsURLRequest() && !target.GetURL().IsNull())
            m_inProgressURLs.erase(target.GetURL().Value());
        for (const OpenSSLHashValue& hash : target.GetHashes())
            m_inProgressHashes.erase(hash);
        const FileLocation progressFile = m_settings.ProgressFileLocation(target);
        bool hadStatus = false;
        try {
            const NullOr<DownloadStatus> status = m_state.GetStatus(target);
            hadStatus = !status.IsNull();
            if (!hadStatus) {
                DiscardProgressFile(target, progressFile);
            } else if (done.result == CompletedDownload::Succeeded) {
                movedIntoCache |= !target.IsURLRequest();
                ProcessSuccessfulDownload(target, done.hash, progressFile);
            } else if (done.result == CompletedDownload::Failed) {
                ProcessFailedDownload(target, done.error.IsNull() ? DownloadError() : done.error.Value());
            } else {
                m_state.MarkSuspended(target);
            }
        } catch (...) {
            m_state.MarkFailed(target, Generic("Error processing completed download: " + Diagnostic()));
        }
        m_pluginTargets.erase(target);
        if (!hadStatus || done.result != CompletedDownload::Failed)
            m_pluginErrors.erase(target);
        // Stored FAILED because its parent could not be reached: tried again on the short delay; any other
        // outcome follows the usual rules.
        const NullOr<DownloadStatus> after =
            done.noAnswer ? m_state.GetStatus(target) : NullOr<DownloadStatus>();
        if (!after.IsNull() && after.Value().state == DownloadStatus::FAILED) {
            WaitForParent(target, true, now);
            noAnswer = true;
        } else {
            m_waitingOnParent.erase(target);
        }
    }
    if (noAnswer)
        m_parentDelay.NoAnswer(now);
    if (m_numInProgress < completedDownloads)
        ShowRequirementFailure(__FILE__, __LINE__, "m_numInProgress >= completedDownloads.size()");
    m_numInProgress -= static_cast<uint32_t>(completedDownloads);
    // A file is recorded COMPLETED only once its move into the cache is on disk (its bytes were synced by
    // its downloader).
    if (movedIntoCache) {
        try {
            m_cache.SyncFolder();
        } catch (...) {
            LogCritical("Error forcing the download cache folder to disk: " + Diagnostic());
        }
    }
    changes.Commit();
}

void ServiceDownloadManager::ProcessSuccessfulDownload(const DownloadRequestTarget& target,
                                                       const NullOr<OpenSSLHashValue>& hash,
                                                       const FileLocation& progressFile)
{
    if (Debugging())
        LogStreamHandler(U8("debug"), U8("")) << "Processing successful download: {"
                                              << DownloadRequestTargetToText(target) << "}";
    if (target.IsURLRequest()) {
        ProcessMirrorRequest(ReadDownloadRequestFile(progressFile));
    } else {
        const NullOr<uint64_t> length = FileLength(progressFile);
        try {
            m_availability.VerifyAndMoveToCache(target, progressFile, m_state, m_cache, hash);
        } catch (...) {
            // A rejected file is gone from the progress folder: its bytes no longer count.
            if (!length.IsNull() && FileLength(progressFile).IsNull() && RelayCheckActiveDownloadsSize(target))
                SubtractActiveDownloadsSize(length.Value());
            throw;
        }
        if (RelayCheckActiveDownloadsSize(target)) {
            NullOr<uint64_t> release;
            if (target.IsDynamic())
                release = target.GetSize();
            else if (!target.GetSize().IsNull())
                release = m_state.GetSize(target.GetActionID().Value(), target.GetIndex().Value());
            else if (target.IsIndexed() && m_settings.DownloadFromInternet())
                release = target.GetRetrievedSize();
            if (!release.IsNull()) {
                SubtractActiveDownloadsSize(release.Value());
                if (Debugging())
                    LogStreamHandler(U8("debug"), U8("")) << (target.IsDynamic() ? "Dynamic" : "Indexed") << " download {"
                                                          << DownloadRequestTargetToText(target)
                                                          << "} completed, current ActiveDownloads size "
                                                          << ActiveDownloadsSize();
            }
        }
        m_state.MarkCompleted(target);
    }
    DiscardProgressFile(target, progressFile);
    MaybeBroadcastDownloadPing(target);
}

void ServiceDownloadManager::ProcessFailedDownload(const DownloadRequestTarget& target, const DownloadError& error)
{
    if (m_pluginTargets.count(target) != 0 && !StopRequested()) {
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "Plugin download failed: " << DownloadRequestTargetToText(target)
                                                  << "\r\nReason: " << error.message
                                                  << "\r\nAttempting download without plugin";
        m_pluginErrors[target] = error;
        m_pluginTargets.erase(target);
        StartDownload(target, NoPlugin);
        return;
    }
    const auto stored = m_pluginErrors.find(target);
    m_state.MarkFailed(target, stored != m_pluginErrors.end() ? stored->second : error);
    m_pluginErrors.erase(target);
}

void ServiceDownloadManager::RetryFailedDownloads()
{
    const std::vector<DownloadRequestTarget> retryable = m_state.GetRetryableDownloads();
    if (retryable.empty())
        return;
    DownloadStateBatch changes(m_state);
    for (const DownloadRequestTarget& target : retryable) {
        if (StopRequested())
            return;
        m_state.IncrementRetryCount(target);
        QueueDownload(target, DownloadWhen::Normal);
    }
    changes.Commit();
}

void ServiceDownloadManager::ProcessMirrorRequest(const DownloadRequestInfo& info)
{
    RemoveFromQueues(info.actionID);
    if (!info.marker)
        return;
    const DownloadRequestTarget urlRequest = DownloadRequestTarget::URLRequest(info.actionID);
    m_state.SetIndexedDownloads(info.actionID, info.targets);
    m_state.MarkCompleted(urlRequest);
    bool resubmitted = false;
    for (const DownloadRequestTarget& target : info.targets) {
        if (CanQueueIndexedRequest(target)) {
            QueueDownload(target, DownloadWhen::Normal);
        } else {
            if (Debugging())
                LogStreamHandler(U8("debug"), U8("")) << "Submitting the Indexed request {"
                                                      << DownloadRequestTargetToText(target)
                                                      << "} again, missing hash and size values";
            m_state.MarkRequestSubmitted(target);
            resubmitted = true;
        }
    }
    if (resubmitted) {
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "Submitting the Url request {"
                                                  << DownloadRequestTargetToText(urlRequest)
                                                  << "} again,  missing hash and size values for some Indexed downloads";
        m_state.MarkRequestSubmitted(urlRequest);
    }
}

bool ServiceDownloadManager::CanQueueIndexedRequest(const DownloadRequestTarget& target)
{
    if (HasPluginFor(target))
        return true;
    if (!target.GetHashes().empty() && !target.GetSize().IsNull())
        return true;
    if (m_settings.DownloadFromInternet())
        return true;
    return ActiveDownloadsMaximum() == 0;
}

void ServiceDownloadManager::RemoveFromQueues(ActionID action)
{
    const auto ofAction = [action](const DownloadRequestTarget& t) { return t.GetActionID().Value() == action; };
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), ofAction), m_pending.end());
    AutoMutexAquisition lock(m_mutex);
    for (auto i = m_upstreamRequests.begin(); i != m_upstreamRequests.end();)
        i = ofAction(*i) ? m_upstreamRequests.erase(i) : std::next(i);
    for (auto i = m_downloadQueue.begin(); i != m_downloadQueue.end();)
        i = ofAction(i->first) ? m_downloadQueue.erase(i) : std::next(i);
}

void ServiceDownloadManager::ProcessObsoleteDownloads()
{
    NullOr<Instant> cutOff;
    {
        AutoMutexAquisition lock(m_mutex);
        std::swap(cutOff, m_obsoleteCutOff);
    }
    if (cutOff.IsNull())
        return;
    try {
        m_state.DeleteObsoleteDownloads(cutOff.Value());
    } catch (...) {
        LogCritical("Error deleting obsolete downloads: " + Diagnostic());
    }
}

void ServiceDownloadManager::ProcessDeleteAllActions()
{
    const std::vector<std::shared_ptr<UnixPlatform::Event>> waiters = Receive(m_deleteAllWaiters);
    if (waiters.empty())
        return;
    Suspend();
    Clear();
    Resume();
    for (const std::shared_ptr<UnixPlatform::Event>& waiter : waiters)
        waiter->SetEvent();
}

void ServiceDownloadManager::UpdateWhitelist()
{
    const FileLocation file = m_settings.DownloadWhitelistLocation();
    try {
        UnixPlatform::UnixFileInfo info;
        if (info.Set(file) != 0 || info.state == 3) {
            if (!m_whitelistTime.IsNull()) {
                if (Debugging())
                    LogStreamHandler(U8("debug"), U8(""))
                        << "Download whitelist file no longer exists, clearing cached whitelist";
                m_whitelist.Clear();
                m_whitelistTime = NullOr<Instant>();
            }
            return;
        }
        const Instant modified = info.ModificationTime();
        if (!m_whitelistTime.IsNull() && m_whitelistTime.Value() == modified)
            return;
        if (Debugging())
            LogStreamHandler(U8("debug"), U8("")) << "Reloading download whitelist file " << file.PathRef();
        m_whitelist.Clear();
        m_whitelist.AddFile(file);
        m_whitelistTime = modified;
    } catch (...) {
        const UStringRef<UTF8> path = file.PathRef();
        LogCritical("Error loading whitelist file (" +
                    std::string(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits()) + "): " + Diagnostic());
    }
}

bool ServiceDownloadManager::PingTimeoutPassed(Instant t) const
{
    const Instant now = m_clock.Now();
    if (now < t)
        return true;
    return (now - t).Microseconds() >= cPingIntervalMicroseconds;
}

void ServiceDownloadManager::MaybeBroadcastDownloadPing(const DownloadRequestTarget& target)
{
    if (StopRequested())
        return;
    try {
        if (target.IsDynamic()) {
            const OpenSSLHashValue& hash = target.GetHashes().front();
            const auto found = m_pingedHashes.find(hash);
            if (found != m_pingedHashes.end() && !PingTimeoutPassed(found->second))
                return;
            m_pingedHashes[hash] = m_clock.Now();
            m_pings.NewDynamicDownload(hash);
            return;
        }
        const ActionID action = target.GetActionID().Value();
        const NullOr<DownloadStatus> list = m_state.GetStatus(DownloadRequestTarget::URLRequest(action));
        if (list.IsNull() || list.Value().state != DownloadStatus::COMPLETED ||
            !m_availability.AllIndexedDownloadsAvailable(action, m_state, m_cache))
            return;
        const auto found = m_pingedActions.find(action);
        if (found != m_pingedActions.end() && !PingTimeoutPassed(found->second))
            return;
        m_pingedActions[action] = m_clock.Now();
        m_pings.NewIndexedDownload(action);
    } catch (...) {
        LogCritical("Error broadcasting download ping: " + Diagnostic());
    }
}

void ServiceDownloadManager::ClearRecentlyPingedDownloads()
{
    for (auto i = m_pingedActions.begin(); i != m_pingedActions.end();)
        i = PingTimeoutPassed(i->second) ? m_pingedActions.erase(i) : std::next(i);
    for (auto i = m_pingedHashes.begin(); i != m_pingedHashes.end();)
        i = PingTimeoutPassed(i->second) ? m_pingedHashes.erase(i) : std::next(i);
}
