#pragma once

// A download settings provider whose folders lie in a fresh temporary directory (removed afterwards), with
// the retry limit and interval and the cache limits set by the test, and a clock the test sets.

#include <string>

#include "download/DownloadClock.h"
#include "download/DownloadSettingsProvider.h"

namespace downloadtest {

class ManualClock : public DownloadClock {
public:
    explicit ManualClock(Instant start = Instant(1800000000LL * 1000000)) : now(start) {}
    Instant Now() const override { return now; }
    void Advance(TimeInterval by) { now += by; }
    void Set(Instant at) { now = at; }

private:
    Instant now;
};

class TestDownloadSettings : public DownloadSettingsProvider {
public:
    TestDownloadSettings();
    ~TestDownloadSettings() override;
    TestDownloadSettings(const TestDownloadSettings&) = delete;
    TestDownloadSettings& operator=(const TestDownloadSettings&) = delete;

    const std::string& Root() const { return root; }
    std::string Path(const std::string& name) const { return root + "/" + name; }

    FileLocation DownloadStateLocation() const override;
    FileLocation DownloadPluginDatabaseLocation() const override;
    FileLocation DownloadCacheDatabaseLocation() const override;
    FileLocation DownloadCacheLocation() const override;
    FileLocation DownloadContentLocation() const override;
    FileLocation DownloadURLLocation() const override;
    FileLocation DownloadProgressLocation() const override;
    FileLocation DownloadWhitelistLocation() const override;
    FileLocation ProgressFileLocation(const DownloadRequestTarget& target) const override;
    CopiedURLPath BaseDownloadURLPath() const override;
    CopiedURLPath HashURLPath(const OpenSSLHashValue& hash) const override;
    CopiedURLPath URLRequestURLPath(ActionID action) const override;
    uint32_t RetryLimit() const override { return retryLimit; }
    TimeInterval RetryInterval() const override { return retryInterval; }
    uint32_t MaxDownloadJobs() const override { return maxJobs; }
    uint64_t CacheLimitBytes() const override { return cacheLimit; }
    TimeInterval CacheMinAge() const override { return cacheMinAge; }
    TimeInterval CacheCleanInterval() const override { return cacheCleanInterval; }
    bool UseDownloadService() const override { return true; }
    bool UseURLMon() const override { return false; }
    bool DownloadFromParent() const override { return fromParent; }
    bool DownloadFromInternet() const override { return fromInternet; }
    TimeInterval InactivityTimeout() const override { return 30 * TimeInterval::Second(); }
    HTTPThrottleSettings ThrottleSettings() const override { return HTTPThrottleSettings(); }

    uint32_t retryLimit = 3;
    TimeInterval retryInterval = 600 * TimeInterval::Second();
    uint32_t maxJobs = 2;
    uint64_t cacheLimit = 1024 * 1024;
    TimeInterval cacheMinAge = 86400 * TimeInterval::Second();
    TimeInterval cacheCleanInterval = 3600 * TimeInterval::Second();
    bool fromParent = true;
    bool fromInternet = true;

private:
    FileLocation Loc(const std::string& name) const;
    std::string root;
};

}  // namespace downloadtest
