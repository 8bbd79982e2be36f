#pragma once

// The download settings as the download subsystem reads them: locations of its databases and folders, the
// URL paths it serves, retry and cache limits, where it may download from, and the throttle of a transfer.
// Every call reads the settings again; folder getters marked in the implementation create their folder.
// GatherOptionsManager (gather/) implements it.

#include <cstdint>

#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadRequestTarget.h"
#include "formats/URLPath.h"
#include "http/server/HTTPThrottleSettings.h"
#include "platform/FileLocation.h"
#include "text/time/TimeInterval.h"

// The downloads run at once when the setting does not say: a share of the process's descriptor limit, so
// that pending targets by the thousand leave the HTTP server the descriptors it counts on.
uint32_t DefaultMaxDownloadJobs();

class DownloadSettingsProvider {
public:
    virtual ~DownloadSettingsProvider() = default;

    virtual FileLocation DownloadStateLocation() const = 0;
    virtual FileLocation DownloadPluginDatabaseLocation() const = 0;
    virtual FileLocation DownloadCacheDatabaseLocation() const = 0;
    virtual FileLocation DownloadCacheLocation() const = 0;
    virtual FileLocation DownloadContentLocation() const = 0;
    virtual FileLocation DownloadURLLocation() const = 0;
    virtual FileLocation DownloadProgressLocation() const = 0;
    virtual FileLocation DownloadWhitelistLocation() const = 0;
    // Throws NotADownloadRequestTarget for a target of no kind.
    virtual FileLocation ProgressFileLocation(const DownloadRequestTarget& target) const = 0;
    virtual CopiedURLPath BaseDownloadURLPath() const = 0;
    virtual CopiedURLPath HashURLPath(const OpenSSLHashValue& hash) const = 0;
    virtual CopiedURLPath URLRequestURLPath(ActionID action) const = 0;
    virtual uint32_t RetryLimit() const = 0;
    virtual TimeInterval RetryInterval() const = 0;
    virtual uint32_t MaxDownloadJobs() const = 0;
    virtual uint64_t CacheLimitBytes() const = 0;
    virtual TimeInterval CacheMinAge() const = 0;
    virtual TimeInterval CacheCleanInterval() const = 0;
    virtual bool UseDownloadService() const = 0;
    virtual bool UseURLMon() const = 0;
    virtual bool DownloadFromParent() const = 0;
    virtual bool DownloadFromInternet() const = 0;
    virtual TimeInterval InactivityTimeout() const = 0;
    virtual HTTPThrottleSettings ThrottleSettings() const = 0;
};
