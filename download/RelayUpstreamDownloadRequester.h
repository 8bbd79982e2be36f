#pragma once

// Asks the parent relay about one batch of targets on a thread of the manager's group: posts them as a
// "DownloadRequest", then queues for download every target the parent has, and reports every target the
// parent has no room for as failed. A batch goes up in posts of at most cUpstreamRequestBodyBytes (a target
// line longer than that goes alone), one after another, each answer acted on before the next post: a parent
// or a proxy before it refuses larger bodies (nginx takes 1 MiB by default). A post that fails (no parent,
// an unusable URL, parent unreachable, a status other than 200, an unreadable answer) ends the batch; its
// targets and those of the posts not sent stay REQUEST_SUBMITTED, with the failure stored as their error so
// that the download status page shows why they wait, until the manager asks again: after the retry interval
// for what the parent answered, soon (ParentRetryDelay) for a parent that could not be reached. The
// failure is logged at once, then the same one at most every 10 minutes while the parent stays down; a batch
// that goes through lets the next failure be said at once. A stop ends the batch and reports nothing.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "download/DownloadResponse.h"
#include "download/ServiceDownloadManager.h"
#include "download/UpstreamDownloadRequester.h"
#include "formats/URL.h"
#include "http/client/HTTPRequester.h"
#include "http/client/RelayUpstreamHooks.h"

// A quarter of the common 1 MiB limit: room for what a proxy adds, about 2,000 targets a post.
constexpr std::size_t cUpstreamRequestBodyBytes = 256 * 1024;

class RelayUpstreamDownloadRequester : public UpstreamDownloadRequester {
public:
    RelayUpstreamDownloadRequester(ServiceDownloadManager& manager, const HTTPRequester& parent);

    void Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup& threads,
                 ThreadInterruptor& stop) override;
    // The body of a batch's thread; every failure leaves it.
    void SendAsyncRequest(const std::vector<DownloadRequestTarget>& targets, ThreadInterruptor& stop) const;

private:
    // One post of some of the batch's targets, and what its answer says about them.
    void Post(const URL& url, const std::vector<DownloadRequestTarget>& targets,
              const std::map<DownloadResponseKeys, DownloadRequestTarget>& byKeys, ThreadInterruptor& stop) const;
    // The targets left waiting by a failure: the error stored for them, and the log line when it is due.
    // noAnswer: the parent could not be reached, so the manager asks again soon rather than after the interval.
    void Failed(const std::vector<DownloadRequestTarget>& waiting, const std::string& key, const std::string& line,
                const std::string& error, bool noAnswer) const;

    ServiceDownloadManager& m_manager;
    const HTTPRequester& m_parent;
    // Shared by the batches: a parent down for hours is said a few times, not once a batch.
    mutable ParentRoad m_road{"Downloads"};
};
