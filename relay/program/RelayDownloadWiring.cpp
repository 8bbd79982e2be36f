#include "relay/program/RelayDownloadWiring.h"

#include "download/DownloadPings.h"
#include "downloadplugins/DownloadVerification.h"

RelayDownloadWiring::RelayDownloadWiring(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                         ServiceDownloadManager& manager, ParentNotificationAdapter& notifications)
    : m_settings(settings), m_cache(cache), m_manager(manager), m_notifications(notifications)
{
    SetIndexedDownloadsToQueueHook(&IndexedDownloadsToQueue);
    m_notifications.SetDownloadPings(this);
}

RelayDownloadWiring::~RelayDownloadWiring() { m_notifications.SetDownloadPings(nullptr); }

void RelayDownloadWiring::ProcessIndexedDownloadPing(uint32_t action)
{
    ::ProcessIndexedDownloadPing(action, m_settings, m_cache, m_manager);
}

void RelayDownloadWiring::ProcessDynamicDownloadPing(uint32_t crc)
{
    ::ProcessDynamicDownloadPing(crc, m_settings, m_cache, m_manager);
}
