#pragma once

// Where the plug-in manager and its batches report the outcome of each download: the download manager's
// three callbacks. An interface so that the manager can be shown with a recording double; the relay hands
// the ServiceDownloadManager through ServiceDownloadReports.

#include "download/DownloadError.h"
#include "download/DownloadRequestTarget.h"

class ServiceDownloadManager;

class DownloadPluginReports {
public:
    virtual ~DownloadPluginReports() = default;
    // The plug-in names no digest: the file is verified by computing them.
    virtual void DownloadSuccessful(const DownloadRequestTarget& target) = 0;
    virtual void DownloadFailed(const DownloadRequestTarget& target, const DownloadError& error) = 0;
    virtual void DownloadInterrupted(const DownloadRequestTarget& target) = 0;
};

class ServiceDownloadReports : public DownloadPluginReports {
public:
    explicit ServiceDownloadReports(ServiceDownloadManager& manager) : m_manager(manager) {}
    void DownloadSuccessful(const DownloadRequestTarget& target) override;
    void DownloadFailed(const DownloadRequestTarget& target, const DownloadError& error) override;
    void DownloadInterrupted(const DownloadRequestTarget& target) override;

private:
    ServiceDownloadManager& m_manager;
};
