#pragma once

// GatherState: the relay's one record of the sites it mirrors: a SiteGatherStatus per site ID and a first-in,
// first-out queue of gather requests, kept across restarts in "GatherState.xml" beside the site-number map.
// One re-entrant lock guards it; the lookups that take no lock are for callers that hold it (Lock()).
// Lock order: this lock first, then the site-number map's.

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "core/DebuggableException.h"
#include "core/IPAddressUnified.h"
#include "core/ManyVersion.h"
#include "core/NullOr.h"
#include "formats/URL.h"
#include "gather/SiteGatherParams.h"
#include "gather/ParentVersionQuery.h"
#include "gather/SiteChangeNotifier.h"
#include "gather/SiteGatherStatus.h"
#include "gather/URLToGatherIDMap.h"
#include "gather/VersionOrCRC.h"
#include "platform/AccessLock.h"
#include "platform/FileLocation.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeObject.h"

class GatherOptionsManager;

class NoSiteIDMatchesURL : public DebuggableException {};
class UnableToGenerateSiteID : public DebuggableException {};
class InvalidActionSiteEpoch : public DebuggableException {};

using Requester = NullOr<IPAddressUnified>;

class GatherState {
public:
    // Loads "GatherState.xml" from the directory. A damaged file is moved to "GatherState.xml.bad", logged
    // at "critical", and the state starts empty.
    GatherState(const FileLocation& directory, const GatherOptionsManager& options, URLToGatherIDMap& map,
                SiteChangeNotifier& notifier, ParentVersionQuery& parent);
    // Writes the state; queued requests are dropped.
    ~GatherState();
    GatherState(const GatherState&) = delete;
    GatherState& operator=(const GatherState&) = delete;

    AccessLock& Lock() { return m_lock; }

    // No lock taken: the caller holds Lock() while it uses the answers.
    uint32_t GetGatherSiteID(const URL& url, const Requester& requester) const;
    SiteGatherStatus& GetSiteStatus(uint32_t siteID, const Requester& requester) const;
    SiteGatherStatus& GetSiteStatus(const URL& url, const Requester& requester) const;

    void QueueSiteGatherRequest(const URL& url, const VersionOrCRC& wanted, uint32_t deploymentSerialNumber,
                                uint32_t requestedVersion, ConstManyVersionRef requestedManyVersion, bool consoleSite,
                                const Requester& requester);
    void QueueSiteGatherRequest(const URL& url, const VersionOrCRC& wanted, uint32_t deploymentSerialNumber,
                                bool consoleSite, const Requester& requester);
    // The caller holds the lock.
    void QueueSiteGatherRequestImplementation(const SiteGatherParams& request);
    // Null when the queue is empty.
    std::unique_ptr<SiteGatherParams> PopSiteGatherRequest();
    // Marks the site busy for an archive load; false when it could not (no record, or still gathering after
    // the rounds of waiting), and the archive is then to fail untouched.
    bool LockSiteForGather(uint32_t siteID);

    // Verifies the masthead text (any masthead type), adds it to MastheadCollection::The() and queues its
    // gather URL with no wanted version and the deployment masthead's serial number.
    void QueueSiteGatherRequestFromMasthead(const UStringRef<UTF8>& masthead, bool consoleSite,
                                            const Requester& requester);
    void QueueSiteGatherRequest(const UStringRef<UTF8>& masthead, const Requester& requester);
    void QueueDorvaneSiteGather(const UStringRef<UTF8>& masthead, const Requester& requester);

    SiteGatherStatus GetOrInitializeStatus(const URL& url);
    void RequestUnsubscribe(const URL& url, const Requester& requester);

    // How a gather ended; each takes the lock for its whole work. Unknown site IDs are logged and ignored.
    void GatheredSameVersion(uint32_t siteID, const VersionOrCRC& wanted, const UStringRef<UTF8>& message);
    void SuccessfulSiteGather(uint32_t siteID, const UStringRef<UTF8>& message, uint32_t version,
                              ConstManyVersionRef manyVersion, const VersionOrCRC& wanted,
                              const FileLocation& location);
    void FailedSiteGather(uint32_t siteID, const VersionOrCRC& wanted, const UStringRef<UTF8>& message,
                          const Requester& requester);
    void RetrySiteGather(uint32_t siteID, const VersionOrCRC& wanted, const UStringRef<UTF8>& message);
    void CorruptedSiteGather(uint32_t siteID, uint32_t version, const UStringRef<UTF8>& message, bool anyVersion,
                             const Requester& requester);
    void MissingSiteGather(const UStringRef<UTF8>& url, const UStringRef<UTF8>& message,
                           const Requester& requester);

    // Queries; the site is found through GetSiteStatus, whose exception passes on.
    GatherMirrorStatus GetStatus(const URL& url, const Requester& requester);
    // Mapped, with a record whose committed location is set; the record is copied out when it exists.
    bool HasSite(const URL& url);
    bool HasSite(const URL& url, SiteGatherStatus& status);
    bool GetShouldGoUpstream(const URL& url, const Requester& requester);
    uint32_t GetCurrentVersionOfSite(const URL& url, const Requester& requester);
    uint32_t GetCurrentManyVersionCRCOfSite(const URL& url, const Requester& requester);
    ManyVersion GetCurrentManyVersionOfSite(const URL& url, const Requester& requester);
    void MarkRequestedGather(const URL& url, const Requester& requester);

    // The parent is asked, without the lock, when the last check is older than the polling period; a
    // failed question gives the stored value and sets the record's query-failed flag.
    uint32_t GetExpectedVersionOfSite(const URL& url, const Requester& requester, bool useCached);
    uint32_t GetExpectedManyVersionCRCOfSite(const URL& url, const Requester& requester, bool useCached);
    std::map<CopiedUString<UTF8>, uint32_t> GetExpectedVersionsOfSites(const Requester& requester);
    std::map<CopiedUString<UTF8>, uint32_t> GetExpectedManyVersionCRCsOfSites(const Requester& requester);
    std::map<CopiedUString<UTF8>, std::pair<uint32_t, uint32_t>>
    GetExpectedCompositeVersionsOfSites(const Requester& requester);

    // True when no gather was queued.
    bool NewActionSiteVersion(uint32_t version, bool isCRC, const Requester& requester);
    bool NewSiteVersionByHash(uint32_t version, uint32_t urlHash, bool isCRC, const Requester& requester);
    // Caller holds the lock.
    bool NewSiteVersion(uint32_t siteID, uint32_t version, bool isCRC, const Requester& requester);
    void RemoveStatus(uint32_t siteID);
    // Drops every site whose last parent query failed and that nobody below asked for in the last `days`
    // days: status and site number first (both files rewritten), then its mirror folders, without the lock.
    // Never throws; a site that cannot be removed, or a folder that cannot be deleted, is logged at
    // "critical" and the rest goes on.
    void CleanNonGatheredSites(unsigned int days);

    void RequestDorvaneSiteGathers();
    bool DorvaneSiteGathersRequested();
    void SetTriggerGatherDB(bool trigger);

    // Folders and files of a mirrored site. The many-dir folder is created (0755) when missing.
    FileLocation GetManyDirFolder(uint32_t siteID) const;
    FileLocation GetCurrentLocation(const URL& url, const Requester& requester);
    FileLocation GetCurrentLocation(uint32_t siteID, const Requester& requester);
    FileLocation TryGetCurrentLocationOrEmpty(const URL& url);
    FileLocation GetCurrentManyVersionFileListLocation(const URL& url, bool compressed, const Requester& requester);
    FileLocation GetCurrentSingleVersionFileListLocation(const URL& url, bool compressed, const Requester& requester);
    FileLocation GetCurrentManyVersionAllDiffsLocation(const URL& url, const Requester& requester);
    FileLocation GetFullSiteLocation(const URL& url, const Requester& requester);
    FileLocation GetSingleFullSiteLocation(const URL& url, const Requester& requester);
    FileLocation GetDiffSiteLocation(const URL& url, const UStringRef<UTF8>& from, const Requester& requester);

    // Caller holds the lock.
    void NotifyClients(uint32_t siteID, const Requester& requester);
    // True when a changed epoch removed what belonged to the old action site; false when it was equal or
    // set for the first time. InvalidActionSiteEpoch when the site is not the action site.
    bool MaybeResetActionSiteEpoch(uint32_t actionSiteID, const TimeObject& epoch);

    // Caller holds the lock (or no other thread uses the object).
    bool WriteToDisk();
    void WriteToDiskHelper();

    const GatherOptionsManager& Options() const { return m_options; }
    URLToGatherIDMap& SiteNumbers() { return m_map; }
    TimeObject ActionSiteEpoch();
    size_t QueueLength();

    // The pause between rounds of LockSiteForGather (1000 ms; tests shorten it).
    static void SetLockRetryPause(uint32_t milliseconds);

private:
    void SaveRevocations() const;
    uint32_t ExpectedValue(const URL& url, const Requester& requester, bool useCached, bool crc);
    FileLocation ManyDirFile(const URL& url, const char* prefix, const UStringRef<UTF8>& middle,
                             const Requester& requester);

    const GatherOptionsManager& m_options;
    URLToGatherIDMap& m_map;
    SiteChangeNotifier& m_notifier;
    ParentVersionQuery& m_parent;
    mutable AccessLock m_lock;
    std::list<SiteGatherParams> m_queue;
    mutable std::map<uint32_t, SiteGatherStatus> m_sites;
    TimeInterval m_upstreamCheckPeriod;
    FileLocation m_stateFile;
    TimeObject m_actionSiteEpoch;
    bool m_webConsoleGathers = false;
    bool m_triggerGatherDatabase = false;
};
