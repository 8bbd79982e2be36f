#pragma once
// What the relay body attaches to the download manager once it exists: the parent's download pings from the
// incoming-notification task and the hook they use of the download plug-ins layer, the converter of the older
// state layout (run by the manager's work pass), and the download mirror request page with the report it
// shows (the download plug-ins layer's report). Built after the manager and before it resumes; it must go before
// the manager and after the scheduler and the server have stopped.

#include <memory>

#include "download/DownloadCache.h"
#include "download/DownloadMirrorReport.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadStateUpgrader.h"
#include "download/ServiceDownloadManager.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "relay/program/IncomingDownloadPings.h"
#include "relay/program/ParentNotificationAdapter.h"

class RelayDownloadWiring : public IncomingDownloadPings {
public:
    RelayDownloadWiring(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                        ServiceDownloadManager& manager, ParentNotificationAdapter& notifications,
                        const FileLocation& inbox, const UnixPlatform::Event& stopEvent);
    ~RelayDownloadWiring() override;
    RelayDownloadWiring(const RelayDownloadWiring&) = delete;
    RelayDownloadWiring& operator=(const RelayDownloadWiring&) = delete;

    void ProcessIndexedDownloadPing(uint32_t action) override;
    void ProcessDynamicDownloadPing(uint32_t crc) override;

    // The page, for the plug-in registry; it uses this object's report source.
    std::unique_ptr<HTTPPlugIn> MirrorRequestPlugIn();

private:
    const DownloadSettingsProvider& m_settings;
    const DownloadCache& m_cache;
    ServiceDownloadManager& m_manager;
    ParentNotificationAdapter& m_notifications;
    std::unique_ptr<DownloadMirrorReportSource> m_reports;
    DownloadStateUpgrader m_upgrader;
};
