#include "relay/program/RelayDownloadWiring.h"

#include "download/DownloadPings.h"
#include "download/DownloadRequestText.h"
#include "download/KIVMirrorRequestPlugIn.h"
#include "downloadplugins/DownloadVerification.h"
#include "text/MakeUString.h"
#include "text/StringAlgorithms.h"

namespace {

// The page's report until the download plug-ins layer supplies its own: per action its indexed and recent
// dynamic downloads with their stored states, without progress bytes or retry times.
class StateDownloadReport : public DownloadMirrorReportSource {
public:
    void CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& out, const DownloadSettingsProvider& settings,
                              const DownloadCache& cache, const DownloadState& state) const override
    {
        for (const ActionID action : state.GetAllActionIDs()) {
            DownloadMirrorActionStatus status;
            status.actionID = action;
            const std::vector<DownloadRequestTarget> indexed = state.GetIndexedDownloads(action, NullOrRef<bool>());
            std::vector<DownloadRequestTarget> targets = indexed;
            const std::vector<DownloadRequestTarget> dynamic = state.GetLast20DynamicDownloads(action);
            targets.insert(targets.end(), dynamic.begin(), dynamic.end());
            bool failed = false;
            AutoUString<UTF8> error;
            for (const DownloadRequestTarget& target : targets) {
                const NullOr<DownloadStatus> stored = state.GetStatus(target);
                if (stored.IsNull()) continue;
                DownloadMirrorDownload download{target, stored.Value(), false, NullOr<uint64_t>(), target.GetSize(),
                                                NullOr<uint32_t>(), settings.RetryLimit()};
                download.available = IsDownloadAvailable(target, state, cache, NullOrRef<bool>());
                if (download.available) download.bytesDownloaded = download.totalBytes;
                if (status.date < stored.Value().timestamp) status.date = stored.Value().timestamp;
                if (stored.Value().state == DownloadStatus::DOWNLOADING) status.isActive = true;
                if (stored.Value().state == DownloadStatus::FAILED) {
                    failed = true;
                    error += U8("Error downloading {") + DownloadRequestTargetToText(target) + U8("}: ");
                    error += stored.Value().error.IsNull() ? U8("(unspecified)") : stored.Value().error.Value().message.Ref();
                    error += U8("\r\n");
                }
                status.downloads.push_back(download);
            }
            status.error = CopiedUString<UTF8>(error.Ref());
            status.state = status.isActive ? DownloadMirrorActionStatus::InProgress
                           : failed       ? DownloadMirrorActionStatus::Failed
                           : AllIndexedDownloadsAvailable(action, state, indexed, cache)
                               ? DownloadMirrorActionStatus::Ready
                               : DownloadMirrorActionStatus::Pending;
            out.push_back(status);
        }
    }
};

}  // namespace

RelayDownloadWiring::RelayDownloadWiring(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                         ServiceDownloadManager& manager, ParentNotificationAdapter& notifications,
                                         const FileLocation& inbox, const UnixPlatform::Event& stopEvent)
    : m_settings(settings), m_cache(cache), m_manager(manager), m_notifications(notifications),
      m_reports(std::make_unique<StateDownloadReport>()), m_upgrader(settings, cache, inbox, stopEvent)
{
    SetIndexedDownloadsToQueueHook(&IndexedDownloadsToQueue);
    m_notifications.SetDownloadPings(this);
    m_manager.SetStateUpgrader(&m_upgrader);
}

RelayDownloadWiring::~RelayDownloadWiring()
{
    m_manager.SetStateUpgrader(nullptr);
    m_notifications.SetDownloadPings(nullptr);
}

void RelayDownloadWiring::ProcessIndexedDownloadPing(uint32_t action)
{
    ::ProcessIndexedDownloadPing(action, m_settings, m_cache, m_manager);
}

void RelayDownloadWiring::ProcessDynamicDownloadPing(uint32_t crc)
{
    ::ProcessDynamicDownloadPing(crc, m_settings, m_cache, m_manager);
}

std::unique_ptr<HTTPPlugIn> RelayDownloadWiring::MirrorRequestPlugIn()
{
    return std::make_unique<KIVMirrorRequestPlugIn>(m_settings, m_cache, m_manager, *m_reports);
}
