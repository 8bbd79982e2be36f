/*
 * Connects the download manager, the parent's notifications and the mirror request page for as
 * long as this object lives. The constructor registers it as ping receiver and its upgrader with
 * the manager; pings then go to the free functions of the same names with the stored settings,
 * cache and manager.
 */
#include "relay/program/RelayDownloadWiring.h"

#include "download/DownloadPings.h"
#include "download/KIVMirrorRequestPlugIn.h"
#include "downloadplugins/DownloadMirrorReportFunctions.h"
#include "downloadplugins/DownloadVerification.h"

RelayDownloadWiring::RelayDownloadWiring(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                         ServiceDownloadManager& manager, ParentNotificationAdapter& notifications,
                                         const FileLocation& inbox, const UnixPlatform::Event& stopEvent)
    : m_settings(settings), m_cache(cache), m_manager(manager), m_notifications(notifications),
      m_reports(std::make_unique<DownloadMirrorReportFunctions>()), m_upgrader(settings, cache, inbox, stopEvent)
{
    SetIndexedDownloadsToQueueHook(&IndexedDownloadsToQueue);
    m_notifications.SetDownloadPings(this);
    m_manager.SetStateUpgrader(&m_upgrader);
}

RelayDownloadWiring::~RelayDownloadWiring()
{
    // Both pointers are taken back while the members still exist: m_upgrader is destroyed right
    // after this body.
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
    // The page is given a reference to m_reports, so this object has to outlive it.
    return std::make_unique<KIVMirrorRequestPlugIn>(m_settings, m_cache, m_manager, *m_reports);
}
