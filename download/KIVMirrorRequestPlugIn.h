#pragma once

// The download mirror request page, "cgi-bin/qvtrennavar/KIVMirrorRequest.exe" (and "KIVMirrorRequest"): the
// last path segment selects a command: the HTML "Download Status Report" of every action by state, the same
// report as XML (plain or deflated), the version, or the retry of a failed action's downloads. Short answers
// are a small "Configuration message" page whose "x-kiv-download-mirror-status" field carries a code. One
// request is served at a time unless HTTPServer/ThreadLimit/KIVMirrorRequest says otherwise.

#include <memory>
#include <string>
#include <vector>

#include "download/DownloadCache.h"
#include "download/DownloadMirrorReport.h"
#include "download/DownloadSettingsProvider.h"
#include "download/MirrorDownloadError.h"
#include "download/ServiceDownloadManager.h"
#include "http/server/plugin/HTTPPlugIn.h"

class HTTPPlugInInterface;

class KIVMirrorRequestPlugIn : public HTTPPlugIn {
public:
    static constexpr uint32_t cDefaultMirrorThreadLimit = 1;
    static constexpr const char* cFailureBody = "The download mirror request could not be answered.";

    KIVMirrorRequestPlugIn(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                           ServiceDownloadManager& manager, const DownloadMirrorReportSource& reports);

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;

private:
    const DownloadSettingsProvider& m_settings;
    const DownloadCache& m_cache;
    ServiceDownloadManager& m_manager;
    const DownloadMirrorReportSource& m_reports;
};

// Selects and runs one command; a MirrorDownloadError is answered with its message page and logged.
void KIVMirrorRequestOut(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings,
                         const DownloadCache& cache, ServiceDownloadManager& manager,
                         const DownloadMirrorReportSource& reports);

// Status 200, "text/html", the code in "x-kiv-download-mirror-status"; the message is HTML-escaped.
void SendConfigurationMessage(HTTPPlugInInterface& channel, const UStringRef<UTF8>& message,
                              KIVMirrorDownloadState code);

// The page bodies, for the handlers and their tests. The link base is the request path up to the page
// ("/cgi-bin/qvtrennavar/KIVMirrorRequest.exe"), empty when the page was reached by its bare name.
std::string MirrorLinkBase(const URL& requestURL);
std::string HTMLDownloadReport(std::vector<DownloadMirrorActionStatus> report, const std::string& linkBase);
void WriteActionEntry(std::string& body, const std::string& linkBase, const DownloadMirrorActionStatus& status);
std::string XMLDownloadReport(const std::vector<DownloadMirrorActionStatus>& report);
