#pragma once

// The chief header of site gathering: GatherOptionsManager, the one object through which gathering and
// downloading learn every setting and every folder, file and URL path derived from the settings. Nothing is
// kept in memory: every getter reads the settings store again, so an edited settings file counts at the next
// call. The settings store is safe to read from any thread: the getters take no lock of their own, so requests
// answered at once never wait on one another's settings reads. Folder getters marked "created" make their folder
// when it is missing; "Mirror Server"/config (the databases) and "Mirror Server"/inbox (instruction files) are
// made readable by the relay's user only.
//
// It is also the parent requester's DownloadThrottleSource: the six throttle getters, read when a connection
// is opened. Their settings are 32-bit; the requester's interface takes the rates as 64-bit values.
//
// Stores read: client settings by full key ("_KIVGather_..."), with range repair written back; (component,
// section, name) triples; and the "GatherService" subsection of the relay's own settings.

#include <cstdint>

#include "core/IPAddressUnified.h"
#include "download/DownloadSettingsProvider.h"
#include "download/HashIndexOptions.h"
#include "formats/URLBuilderErrors.h"
#include "formats/URLPath.h"
#include "http/client/RelayUpstreamHooks.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/time/TimeInterval.h"

class GatherOptionsManager : public DownloadSettingsProvider, public HashIndexOptions, public DownloadThrottleSource {
public:
    GatherOptionsManager() = default;
    GatherOptionsManager(const GatherOptionsManager&) = delete;
    GatherOptionsManager& operator=(const GatherOptionsManager&) = delete;

    // DownloadSettingsProvider. The locations under the download content location reach it through the
    // virtual DownloadContentLocation.
    FileLocation DownloadStateLocation() const override;           // config/DownloadState.db
    FileLocation DownloadPluginDatabaseLocation() const override;  // config/DownloadPlugins.db
    FileLocation DownloadCacheDatabaseLocation() const override;   // config/DownloadCache.db
    FileLocation DownloadCacheLocation() const override;           // content/sha1, created
    FileLocation DownloadContentLocation() const override;         // ServerRootPath/qvmirror/downloads
    FileLocation DownloadURLLocation() const override;             // content/ActionURLs
    FileLocation DownloadProgressLocation() const override;        // content/ActiveDownloads, created
    FileLocation DownloadWhitelistLocation() const override;       // config/DownloadWhitelist.txt
    // "urlrequest_{id}", "indexed_{id}_{index}" or "dynamic_{first hash}" in the progress folder.
    FileLocation ProgressFileLocation(const DownloadRequestTarget& target) const override;
    CopiedURLPath BaseDownloadURLPath() const override;
    CopiedURLPath HashURLPath(const OpenSSLHashValue& hash) const override;
    CopiedURLPath URLRequestURLPath(ActionID action) const override;
    uint32_t RetryLimit() const override;
    TimeInterval RetryInterval() const override;
    uint32_t MaxDownloadJobs() const override;
    uint64_t CacheLimitBytes() const override;
    TimeInterval CacheMinAge() const override;
    TimeInterval CacheCleanInterval() const override;
    bool UseDownloadService() const override;
    bool UseURLMon() const override;
    bool DownloadFromParent() const override;
    bool DownloadFromInternet() const override;
    TimeInterval InactivityTimeout() const override;
    HTTPThrottleSettings ThrottleSettings() const override;

    // HashIndexOptions.
    FileLocation GetHashIndexPath() const override;
    FileLocation GetUrlIndexPath() const override;
    FileLocation GetIndexerTriggerPath() const override;
    uint32_t GetIndexerWaitTime() const override;
    bool GetHasHashIndex() const override;
    bool GetHasUrlIndex() const override;

    // Locations under the storage directory unless a setting names the folder.
    FileLocation GetConfigLocation() const;      // created, 0700
    FileLocation GetInboxLocation() const;       // created, 0700
    FileLocation GetRevocationLocation() const;  // its "RevocationList" folder created
    FileLocation GetWWWRootLocation() const;     // created
    FileLocation GetContentLocation() const;     // web root/qvmirror/qvsites, created
    FileLocation GetGatherCacheLocation() const; // created
    FileLocation GetClientActionSiteFolder() const;
    FileLocation GetGatherDBDataPath() const;
    FileLocation GetOstrelBufferDir() const;      // created
    FileLocation GetOstrelFastBufferDir() const;  // created
    FileLocation GetUnpackLocation() const;

    // Both throw URLPathNonAscii for a byte of 0x80 or above.
    CopiedURLPath GetRelayUrl() const;
    CopiedURLPath GetDownloadMirrorUrl() const;
    // The internet gather URL the connectivity test probes ("ConnectivityTest URL"); empty: no probe.
    CopiedUString<UTF8> GetConnectivityTestInternetUrl() const;

    // DownloadThrottleSource.
    uint64_t GetDownloadLimitBytesPerSecond() const override;  // 0: no limit
    // "ipaddress" when the setting does not exist.
    CopiedUString<UTF8> GetThrottleGroup() const override;
    bool GetDynamicThrottleEnabled() const override;
    uint64_t GetDynamicThrottleMaxBytesPerSecond() const override;
    uint64_t GetDynamicThrottleMinBytesPerSecond() const override;
    uint32_t GetDynamicThrottlePercentage() const override;  // 0 to 100

    bool GetLogGatherFailedAsError() const;
    bool GetRefreshGatherOnFileError() const;
    uint32_t GetDiffCacheLimitMB() const;
    uint32_t GetNumVersionsToServe() const;
    uint32_t GetNumDorvaneVersionsToServe() const;
    uint32_t GetResolveVersionConflicts() const;
    // Whether a requester may queue gathers through the mirror status page: this computer, or an address
    // listed in "_KIVGather_MirrorNew_CommandAddresses" (separated by commas, semicolons or blanks; text that
    // is no address is ignored).
    bool MayQueueGathers(const IPAddressUnified& requester) const;
    // A child's request numbers and gathers a new site only while the relay holds fewer sites than this
    // (KIVRelay/GatherMirror/MaxSitesGatheredOnRequest, default 1000).
    uint32_t GetMaxSitesGatheredOnRequest() const;
    uint32_t GetConnectivityTestResult() const;

    TimeInterval GetConnectivityTestSuccessInterval() const;
    TimeInterval GetConnectivityTestFailureInterval() const;
    TimeInterval GetGatherMainActiveLoopDelay() const;
    TimeInterval GetGatherMainInactiveLoopDelay() const;
    TimeInterval GetPreGatherThreshold() const;
    TimeInterval GetSiteVersionPollingPeriod() const;
    TimeInterval GetUpstreamCheckPeriod() const;

    // Stored in the relay's settings file at once, so it survives a restart.
    void SetConnectivityTestResult(uint32_t result);

private:
    uint32_t Number(const char* key, uint32_t defaultValue, uint32_t min = 0, uint32_t max = 0xFFFFFFFFu) const;
    bool Flag(const char* key, bool defaultValue) const;
    uint32_t TripleNumber(const char* component, const char* section, const char* name, uint32_t defaultValue) const;
    FileLocation PathSetting(const char* key, const char* fallbackKey) const;
    CopiedURLPath AsciiURLSetting(const AutoUString<UTF8>& text) const;
};
