#include "downloadplugins/DownloadPluginReports.h"

#include "download/ServiceDownloadManager.h"

void ServiceDownloadReports::DownloadSuccessful(const DownloadRequestTarget& target)
{
    m_manager.DownloadSuccessful(target, NullOr<OpenSSLHashValue>());
}

void ServiceDownloadReports::DownloadFailed(const DownloadRequestTarget& target, const DownloadError& error)
{
    m_manager.DownloadFailed(target, error);
}

void ServiceDownloadReports::DownloadInterrupted(const DownloadRequestTarget& target)
{
    m_manager.DownloadInterrupted(target);
}
