#pragma once

// The download manager's worker that asks the parent relay about a batch of targets. Request copies the
// targets, starts one thread in the group and returns at once; the thread ends with StopRequest once the
// flag is set, and reports back only through the manager's own operations. The group and the flag belong
// to the manager and outlive every thread of the group.

#include <vector>

#include "download/DownloadRequestTarget.h"
#include "platform/ThreadGroup.h"
#include "platform/ThreadInterruptor.h"

class UpstreamDownloadRequester {
public:
    virtual ~UpstreamDownloadRequester() = default;
    virtual void Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup& threads,
                         ThreadInterruptor& stop) = 0;
};
