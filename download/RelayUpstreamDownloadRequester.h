#pragma once

// Asks the parent relay about one batch of targets on a thread of the manager's group: posts them as a
// "DownloadRequest", then queues for download every target the parent has, and reports every target the
// parent has no room for as failed. A batch that fails (parent unreachable, a status other than 200, an
// unreadable answer, a stop) reports nothing; the targets stay REQUEST_SUBMITTED until the retry interval
// lets the manager ask again. The failure is written as one debug line.

#include <vector>

#include "download/ServiceDownloadManager.h"
#include "download/UpstreamDownloadRequester.h"
#include "http/client/HTTPRequester.h"

class RelayUpstreamDownloadRequester : public UpstreamDownloadRequester {
public:
    RelayUpstreamDownloadRequester(ServiceDownloadManager& manager, const HTTPRequester& parent);

    void Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup& threads,
                 ThreadInterruptor& stop) override;
    // The body of a batch's thread; every failure leaves it.
    void SendAsyncRequest(const std::vector<DownloadRequestTarget>& targets, ThreadInterruptor& stop) const;

private:
    ServiceDownloadManager& m_manager;
    const HTTPRequester& m_parent;
};
