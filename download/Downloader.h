#pragma once

// The download manager's worker that fetches one target into its progress file. StartDownload copies its
// arguments, starts the work on one thread of the group (or reports at once when no network is needed) and
// returns; each target handed to it gets exactly one of the manager's reports: successful, failed or
// interrupted. The group and the flag belong to the manager and outlive every thread of the group.

#include "download/DownloadRequestTarget.h"
#include "platform/FileLocation.h"
#include "platform/ThreadGroup.h"
#include "platform/ThreadInterruptor.h"

class Downloader {
public:
    virtual ~Downloader() = default;
    virtual void StartDownload(const DownloadRequestTarget& target, const FileLocation& progressFile,
                               ThreadGroup& threads, ThreadInterruptor& stop) = 0;
    // Called before the downloads of a work pass start, on the manager's thread.
    virtual void NewPass() {}
};
