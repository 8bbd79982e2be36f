// The gather state's queries, expected versions asked of the parent, announced versions, and the names of
// a mirrored site's folders and files.

#include <exception>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "crypto/ChecksumReceiver.h"
#include "crypto/ManyVersionSHA1.h"
#include "gather/GatherClock.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherURLInfo.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileOperations.h"
#include "platform/MakeSafeSubLocation.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/StringAlgorithms.h"

namespace {

UStringRef<UTF8> Decimal(const USAsciiStringOfCapacity<10>& digits) { return EncodingCast<UTF8>(ConstData(digits)); }

void Log(const char* category, const UStringRef<UTF8>& text)
{
    const UStringRef<UTF8> name = EncodingCast<UTF8>(category);
    if (IsLogging(name)) LogStreamHandler(name, U8("")) << text;
}

// How long a failed question to the parent answers every site question from what the relay holds.
constexpr int64_t cParentFailureMemory = 5 * 1000000LL;

// Negative for an instant in the future; an instant too far back to subtract counts as long ago.
int64_t Since(Instant then)
{
    int64_t since = 0;
    if (__builtin_sub_overflow(GatherNow().Microseconds(), then.Microseconds(), &since)) return INT64_MAX;
    return since;
}

uint32_t URLHash(const UStringRef<UTF8>& url)
{
    ChecksumReceiver crc;
    crc.Start();
    crc.Receive(EncodingCast<ConstData>(url));
    crc.ReceiveEnd();
    return crc.Checksum();
}

}  // namespace

GatherMirrorStatus GatherState::GetStatus(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    try {
        return GetSiteStatus(url, requester).GetMirrorStatus();
    } catch (const NoSiteIDMatchesURL&) {
        GatherMirrorStatus status;
        status.status = static_cast<GatherMirrorStatus::GatherStatus>(16);
        status.message = U8("GetStatus: Unable to find site id for URL: ") + url.UTextWithFragment();
        status.statusTime = GatherNow();
        return status;
    }
}

bool GatherState::HasSite(const URL& url)
{
    // Asked on every child's request: no copy of the status is made under the lock.
    AccessLocker hold(m_lock);
    const uint32_t id = m_map.GetID(url);
    if (id == 0) return false;
    const auto it = m_sites.find(id);
    return it != m_sites.end() && !it->second.committedLocation.IsEmpty();
}

bool GatherState::HasSite(const URL& url, SiteGatherStatus& status)
{
    AccessLocker hold(m_lock);
    const uint32_t id = m_map.GetID(url);
    if (id == 0) return false;
    const auto it = m_sites.find(id);
    if (it == m_sites.end()) return false;
    status = it->second;
    return !it->second.committedLocation.IsEmpty();
}

bool GatherState::GetShouldGoUpstream(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    const int64_t since = Since(GetSiteStatus(url, requester).completedTime);
    return since < 0 || since > m_upstreamCheckPeriod.Microseconds();
}

uint32_t GatherState::GetCurrentVersionOfSite(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    return GetSiteStatus(url, requester).committedVersion;
}

uint32_t GatherState::GetCurrentManyVersionCRCOfSite(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    return GetSiteStatus(url, requester).committedManyVersionCRC;
}

ManyVersion GatherState::GetCurrentManyVersionOfSite(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    return GetSiteStatus(url, requester).committedManyVersion;
}

void GatherState::MarkRequestedGather(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    GetSiteStatus(url, requester).lastRequestedTime = GatherNow();
}

uint32_t GatherState::ExpectedValue(const URL& url, const Requester& requester, bool useCached, bool crc)
{
    Instant checked;
    // A settings read: not made while every other request waits for the lock.
    const int64_t pollingPeriod = useCached ? 0 : m_options.GetSiteVersionPollingPeriod().Microseconds();
    {
        AccessLocker hold(m_lock);
        SiteGatherStatus& status = GetSiteStatus(url, requester);
        const uint32_t stored = crc ? status.expectedManyVersionCRC : status.expectedVersion;
        checked = crc ? status.expectedManyVersionCRCTime : status.expectedVersionTime;
        if (useCached) return stored;
        // "Never" is the smallest instant: no subtraction from it is done.
        if (checked.Microseconds() != INT64_MIN) {
            const int64_t since = Since(checked);
            if (since >= 0 && since < pollingPeriod) return stored;
        }
        // A parent that just failed is not asked again at once: each request meanwhile would wait for it (up to
        // the requester's time-out when it accepts and never answers).
        if (status.expectedQueryFailed) {
            const int64_t sinceFailure = Since(status.expectedQueryFailedTime);
            if (sinceFailure >= 0 && sinceFailure < cParentFailureMemory) return stored;
        }
        (crc ? status.expectedManyVersionCRCTime : status.expectedVersionTime) = GatherNow();
        status.expectedQueryFailed = false;
    }
    try {
        const uint32_t answer = m_parent.GetExpectedVersionOfParent(url, crc, requester);
        AccessLocker hold(m_lock);
        SiteGatherStatus& status = GetSiteStatus(url, requester);
        if (crc)
            status.SetExpectedManyVersionCRC(answer);
        else
            status.SetExpectedVersion(answer);
        return answer;
    } catch (const std::exception&) {
        AccessLocker hold(m_lock);
        SiteGatherStatus& status = GetSiteStatus(url, requester);
        (crc ? status.expectedManyVersionCRCTime : status.expectedVersionTime) = checked;
        status.expectedQueryFailed = true;
        status.expectedQueryFailedTime = GatherNow();
        return crc ? status.expectedManyVersionCRC : status.expectedVersion;
    }
}

uint32_t GatherState::GetExpectedVersionOfSite(const URL& url, const Requester& requester, bool useCached)
{
    return ExpectedValue(url, requester, useCached, false);
}

uint32_t GatherState::GetExpectedManyVersionCRCOfSite(const URL& url, const Requester& requester, bool useCached)
{
    return ExpectedValue(url, requester, useCached, true);
}

std::map<CopiedUString<UTF8>, uint32_t> GatherState::GetExpectedVersionsOfSites(const Requester& requester)
{
    std::map<CopiedUString<UTF8>, uint32_t> result;
    for (const auto& entry : m_map.GetMapCopy()) {
        const URL url(entry.first.Ref());
        if (HasSite(url)) result[entry.first] = GetExpectedVersionOfSite(url, requester, false);
    }
    return result;
}

std::map<CopiedUString<UTF8>, uint32_t> GatherState::GetExpectedManyVersionCRCsOfSites(const Requester& requester)
{
    std::map<CopiedUString<UTF8>, uint32_t> result;
    for (const auto& entry : m_map.GetMapCopy()) {
        const URL url(entry.first.Ref());
        if (HasSite(url)) result[entry.first] = GetExpectedManyVersionCRCOfSite(url, requester, false);
    }
    return result;
}

std::map<CopiedUString<UTF8>, std::pair<uint32_t, uint32_t>>
GatherState::GetExpectedCompositeVersionsOfSites(const Requester& requester)
{
    std::map<CopiedUString<UTF8>, std::pair<uint32_t, uint32_t>> result;
    for (const auto& entry : m_map.GetMapCopy()) {
        const URL url(entry.first.Ref());
        SiteGatherStatus status;
        if (!HasSite(url, status)) continue;
        const bool cached = Since(status.lastRequestedTime) > m_options.GetPreGatherThreshold().Microseconds();
        result[entry.first] = {GetExpectedVersionOfSite(url, requester, cached),
                               GetExpectedManyVersionCRCOfSite(url, requester, cached)};
    }
    return result;
}

bool GatherState::NewActionSiteVersion(uint32_t version, bool isCRC, const Requester& requester)
{
    AccessLocker hold(m_lock);
    bool none = true;
    for (const auto& entry : m_map.GetMapCopy())
        if (GatherURLInfo(entry.first.Ref()).IsActionSite())
            none = NewSiteVersion(entry.second, version, isCRC, requester) && none;
    return none;
}

bool GatherState::NewSiteVersionByHash(uint32_t version, uint32_t urlHash, bool isCRC, const Requester& requester)
{
    AccessLocker hold(m_lock);
    bool none = true;
    for (const auto& entry : m_map.GetMapCopy())
        if (URLHash(entry.first.Ref()) == urlHash) none = NewSiteVersion(entry.second, version, isCRC, requester) && none;
    return none;
}

bool GatherState::NewSiteVersion(uint32_t siteID, uint32_t version, bool isCRC, const Requester& requester)
{
    const auto it = m_sites.find(siteID);
    if (it == m_sites.end()) return true;
    SiteGatherStatus& status = it->second;
    const Instant requested = status.lastRequestedTime;
    const uint32_t expected = status.expectedVersion;
    const uint32_t expectedCRC = status.expectedManyVersionCRC;
    if (isCRC)
        status.SetExpectedManyVersionCRC(version);
    else
        status.SetExpectedVersion(version);

    const int64_t since = Since(requested);
    if (since < 0 || since > m_options.GetPreGatherThreshold().Microseconds()) {
        Log("debug", U8("NewSiteVersion, Not Queued Because Of elapsedTime, siteid = ") +
                         Decimal(MakeAsciiDecimalNumeral(siteID)));
        return true;
    }
    if (!isCRC && version == expected) {
        Log("debug", U8("NewSiteVersion, Not Queued Because Of Version match, version = ") +
                         Decimal(MakeAsciiDecimalNumeral(version)) + U8(" siteid = ") +
                         Decimal(MakeAsciiDecimalNumeral(siteID)));
        return true;
    }
    if (isCRC && version == expectedCRC) {
        Log("debug", U8("NewSiteVersion, Not Queued Because Of VersionCRC match, versionCRC = ") +
                         Decimal(MakeAsciiDecimalNumeral(version)));
        return true;
    }
    AutoUString<UTF8> url;
    try {
        url = m_map.GetURL(siteID);
    } catch (const std::exception&) {
        AutoUString<UTF8> line = U8("Unable to find masthead for URL: ") + m_map.GetURLDisplayString(siteID);
        if (!requester.IsNull()) line += U8(" - from ") + EncodingCast<UTF8>(ConstData(IPAddressToText(*requester)));
        Log("critical", line);
        throw;
    }
    SiteGatherParams request;
    request.siteID = siteID;
    request.currentVersion = status.committedVersion;
    request.expectedVersionOrCRC = isCRC ? VersionOrCRC::ManyVersionCRC(version) : VersionOrCRC::Version(version);
    request.currentManyVersion = status.committedManyVersion;
    request.url = url.Ref();
    request.actionSiteEpoch = m_actionSiteEpoch;
    request.requester = requester;
    QueueSiteGatherRequestImplementation(request);
    return false;
}

void GatherState::RemoveStatus(uint32_t siteID)
{
    m_sites.erase(siteID);
    m_map.RemoveURLString(m_map.GetURL(siteID).Ref());
}

void GatherState::RequestDorvaneSiteGathers()
{
    AccessLocker hold(m_lock);
    m_webConsoleGathers = true;
}

bool GatherState::DorvaneSiteGathersRequested()
{
    AccessLocker hold(m_lock);
    return m_webConsoleGathers;
}

void GatherState::SetTriggerGatherDB(bool trigger)
{
    AccessLocker hold(m_lock);
    m_triggerGatherDatabase = trigger;
}

FileLocation GatherState::GetManyDirFolder(uint32_t siteID) const
{
    const FileLocation folder = MakeSafeSubLocation(
        m_options.GetContentLocation(), U8("manydirlists_") + Decimal(MakeAsciiDecimalNumeral(siteID)));
    // Served to children, written only by the relay.
    DirectoryCreatingInfo info;
    info.mode = 0755;
    ForceDirectoryExistence(folder, info);
    return folder;
}

FileLocation GatherState::GetCurrentLocation(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    return GetSiteStatus(url, requester).committedLocation;
}

FileLocation GatherState::GetCurrentLocation(uint32_t siteID, const Requester& requester)
{
    AccessLocker hold(m_lock);
    return GetSiteStatus(siteID, requester).committedLocation;
}

FileLocation GatherState::TryGetCurrentLocationOrEmpty(const URL& url)
{
    SiteGatherStatus status;
    return HasSite(url, status) ? status.committedLocation : FileLocation();
}

FileLocation GatherState::ManyDirFile(const URL& url, const char* prefix, const UStringRef<UTF8>& middle,
                                      const Requester& requester)
{
    AccessLocker hold(m_lock);
    const uint32_t id = GetGatherSiteID(url, requester);
    AutoUString<UTF8> name = MakeUString(EncodingCast<UTF8>(prefix));
    name += middle;
    name += ManyVersionToSHA1(m_sites[id].committedManyVersion).Ref();
    return MakeSafeSubLocation(GetManyDirFolder(id), name);
}

FileLocation GatherState::GetCurrentManyVersionFileListLocation(const URL& url, bool compressed,
                                                                const Requester& requester)
{
    return ManyDirFile(url, compressed ? "__mdirlistc_" : "__mdirlist_", U8(""), requester);
}

FileLocation GatherState::GetCurrentSingleVersionFileListLocation(const URL& url, bool compressed,
                                                                  const Requester& requester)
{
    AccessLocker hold(m_lock);
    const uint32_t id = GetGatherSiteID(url, requester);
    return MakeSafeSubLocation(m_sites[id].committedLocation, compressed ? U8("__sdirlistc") : U8("__sdirlist"));
}

FileLocation GatherState::GetCurrentManyVersionAllDiffsLocation(const URL& url, const Requester& requester)
{
    return ManyDirFile(url, "__alldiffs_", U8(""), requester);
}

FileLocation GatherState::GetFullSiteLocation(const URL& url, const Requester& requester)
{
    return ManyDirFile(url, "__fullsite_", U8(""), requester);
}

FileLocation GatherState::GetSingleFullSiteLocation(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    const uint32_t id = GetGatherSiteID(url, requester);
    return MakeSafeSubLocation(m_sites[id].committedLocation, U8("__fullsite"));
}

FileLocation GatherState::GetDiffSiteLocation(const URL& url, const UStringRef<UTF8>& from,
                                              const Requester& requester)
{
    AutoUString<UTF8> middle = MakeUString(from);
    middle += U8("_to_");
    return ManyDirFile(url, "__diffsite_", middle, requester);
}
