#pragma once

// "qvsites": the files of the mirrored sites below the web root's "qvsites" directory, served as static files
// are (ranges, throttling, content type by extension, the real path held inside the web root), except that a
// path segment whose bytes are not UTF-8 is read in the encoding of the site content files. It answers on the
// server's main thread: ProcessRequest only queues the answer or the file on the writing pool, so no request
// thread is started and the thread limit never applies.

#include <atomic>
#include <memory>

#include "http/server/plugin/HTTPPlugIn.h"

class SiteFileDownloadPlugIn : public HTTPPlugIn {
public:
    SiteFileDownloadPlugIn();
    ~SiteFileDownloadPlugIn() override;

    // Never called: every request is answered in ProcessRequest.
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    void ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                        const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                        ThreadGroup& requestThreads) override;
};
