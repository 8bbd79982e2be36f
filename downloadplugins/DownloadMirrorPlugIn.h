#pragma once

// "qvmirror/downloads": a child relay fetches from here what its own children need. A cached file is sent
// (ranges and the request's throttle applied by the pool), an action's download request file once its list
// is known, or "A" when all of an action's downloads are here; anything missing is queued with the download
// manager and answered 404 (507 when there was no room to download it). Other paths are static files.
// Answered on the server thread: only local reads and queueing, never the network.

#include <memory>

#include "download/DownloadCache.h"
#include "download/DownloadSettingsProvider.h"
#include "download/ServiceDownloadManager.h"
#include "downloadplugins/DownloadURLInfo.h"
#include "http/server/plugin/HTTPPlugIn.h"

class DownloadMirrorPlugIn : public HTTPPlugIn {
public:
    static constexpr uint32_t cMinimumLimitMB = 256;

    DownloadMirrorPlugIn(const DownloadSettingsProvider& settings, DownloadCache& cache,
                         ServiceDownloadManager& manager);

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    void ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                        const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                        ThreadGroup& requestThreads) override;

private:
    void ProcessURLRequest(const HTTPRequestPtr& request, PlugInAnswers& answers, ActionID action);
    void ProcessIndexedRequest(const HTTPRequestPtr& request, PlugInAnswers& answers, ActionID action,
                               unsigned long index);
    void ProcessDynamicRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                               const OpenSSLHashValue& hash);
    void QueueAndAnswerMissing(const HTTPRequestPtr& request, PlugInAnswers& answers,
                               const std::vector<DownloadRequestTarget>& targets, bool noSpace);

    const DownloadSettingsProvider& m_settings;
    DownloadCache& m_cache;
    ServiceDownloadManager& m_manager;
};
