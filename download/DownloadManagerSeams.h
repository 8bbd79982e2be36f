#pragma once

// What the download manager needs of the subsystems above it, as interfaces the relay body fills in at
// start-up: download plug-ins, the pings to clients and child relays, the conversion of the old state layout,
// and the availability and verification of downloads. A missing plug-in manager means no plug-in serves any
// URL; a missing upgrader means there is nothing to convert.

#include <vector>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadRequestTarget.h"
#include "formats/URL.h"
#include "platform/FileLocation.h"

class DownloadCache;
class DownloadState;

class DownloadPluginService {
public:
    virtual ~DownloadPluginService() = default;
    // By the URL's scheme alone: the manager keeps the answers for the length of a work pass.
    virtual bool HasPluginFor(const URL& url) = 0;
    virtual void AddToBatch(const DownloadRequestTarget& target, const FileLocation& progressFile) = 0;
    virtual void StartBatch() = 0;
    // Ends every running batch; their downloads are reported interrupted.
    virtual void Suspend() = 0;
};

// The download pings, sent when an action's downloads or a dynamic download became available.
class DownloadPingQueue {
public:
    virtual ~DownloadPingQueue() = default;
    virtual void NewIndexedDownload(ActionID action) = 0;
    virtual void NewDynamicDownload(const OpenSSLHashValue& hash) = 0;
};

// The conversion of the older state layout (download/DownloadStateUpgrader.h).
class DownloadStateUpgrader;

class DownloadAvailability {
public:
    virtual ~DownloadAvailability() = default;
    virtual bool IsDownloadAvailable(const DownloadRequestTarget& target, const DownloadState& state,
                                     const DownloadCache& cache, NullOrRef<bool> noSpace) const = 0;
    virtual bool AllIndexedDownloadsAvailable(ActionID action, const DownloadState& state,
                                              const DownloadCache& cache) const = 0;
    // Checks the file against the target's hashes and size, records an indexed download's, and moves it into
    // the cache; throws when it does not match (a rejected file is deleted).
    virtual void VerifyAndMoveToCache(const DownloadRequestTarget& target, const FileLocation& file,
                                      DownloadState& state, DownloadCache& cache,
                                      const NullOr<OpenSSLHashValue>& knownHash) const = 0;
};
