#pragma once

// GatherMain: the body of the gather thread. Each pass starts at most one queued site gather, hands the
// inbox's "archive_*" and "plugin_*" files to their processors and deletes them, lets the download plug-in
// manager notice dead plug-ins, runs one download work pass, repeats the connectivity test when due, and
// sleeps the active or inactive delay, less when download work is handed in meanwhile. Every step is guarded:
// a failure is logged at "critical" and the pass goes on. It returns once the stop event is set and every site
// gather it started has ended.
//
// The work of the site gather, the archive loader, the download manager and the plug-in manager lives in
// other shares of the system; they reach the loop through GatherLoopWork.

#include <cstdint>

#include "formats/URL.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "platform/ThreadGroup.h"

class GatherOptionsManager;
class HTTPRequester;

class GatherLoopWork {
public:
    virtual ~GatherLoopWork() = default;
    // Takes the next queued request and starts its gather on a thread of the group; returns at once.
    virtual void ProcessOneSiteGatherRequest(ThreadGroup& group) = 0;
    virtual void ProcessMirrorArchive(const FileLocation& archive) = 0;
    virtual void MarkDeadPlugins() = 0;
    virtual void ReceivePluginMessage(const FileLocation& message) = 0;
    virtual void SweepDeadPlugins() = 0;
    virtual void DoDownloadWork() = 0;
    virtual uint32_t DownloadsInProgress() = 0;
    // Set when download work waits for a pass: the loop's delay ends early. Null: the delay is slept whole.
    virtual const UnixPlatform::Event* DownloadWorkWaiting() { return nullptr; }
};

void GatherMain(GatherOptionsManager& options, const UnixPlatform::Event& stop, GatherLoopWork& work,
                const HTTPRequester& requester);
// Stores the result bits (1 parent downloads, 2 mirror configured, 4 mirror answered, 8 internet downloads,
// 16 internet answered); true when a probe answered.
bool CheckConnectivity(GatherOptionsManager& options, const HTTPRequester& requester);
// One GET; true for status 200.
bool TestConnectivityURL(const URL& url, const HTTPRequester& requester);
