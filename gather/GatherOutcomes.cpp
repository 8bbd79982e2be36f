// How site gathers end, what the computers below are told, and the action-site epoch.

#include <exception>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherURLInfo.h"
#include "gather/MirrorFolders.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/StringAlgorithms.h"
#include "text/time/TimeText.h"
#include "trust/RevocationStore.h"
#include "trust/RevocationStoreFile.h"

namespace {

UStringRef<UTF8> Decimal(const USAsciiStringOfCapacity<10>& digits) { return EncodingCast<UTF8>(ConstData(digits)); }

void Log(const char* category, const UStringRef<UTF8>& text)
{
    const UStringRef<UTF8> name = EncodingCast<UTF8>(category);
    if (IsLogging(name)) LogStreamHandler(name, U8("")) << text;
}

AutoUString<UTF8> From(const Requester& requester)
{
    if (requester.IsNull()) return AutoUString<UTF8>();
    return MakeUString(U8(" - from ")) + EncodingCast<UTF8>(ConstData(IPAddressToText(*requester)));
}

// "{siteId}: {pMsg}", with " - from {caller}" when there is a requester.
AutoUString<UTF8> OutcomeText(uint32_t siteID, const UStringRef<UTF8>& message, const Requester& requester)
{
    AutoUString<UTF8> text = MakeUString(Decimal(MakeAsciiDecimalNumeral(siteID)));
    text += U8(": ");
    text += message;
    text += From(requester);
    return text;
}

bool Contains(const UStringRef<UTF8>& text, const char* part)
{
    return EncodingCast<ConstData>(text).Contains(ConstData(part, std::char_traits<char>::length(part)));
}

}  // namespace

void GatherState::SaveRevocations() const
{
    StoreRevocations(m_options.GetRevocationLocation(), X509RevocationStore::The());
}

void GatherState::GatheredSameVersion(uint32_t siteID, const VersionOrCRC& wanted, const UStringRef<UTF8>& message)
{
    AccessLocker hold(m_lock);
    Log("debug", OutcomeText(siteID, message, Requester()));
    SaveRevocations();
    const auto it = m_sites.find(siteID);
    if (it == m_sites.end()) {
        Log("critical", U8("Call to GatheredSameVersion with unknown site id: ") +
                            Decimal(MakeAsciiDecimalNumeral(siteID)));
        return;
    }
    it->second.CompleteSameVersion(wanted);
}

void GatherState::SuccessfulSiteGather(uint32_t siteID, const UStringRef<UTF8>& message, uint32_t version,
                                       ConstManyVersionRef manyVersion, const VersionOrCRC& wanted,
                                       const FileLocation& location)
{
    AccessLocker hold(m_lock);
    Log("debug", OutcomeText(siteID, message, Requester()));
    SaveRevocations();
    const auto it = m_sites.find(siteID);
    if (it == m_sites.end()) {
        Log("critical", U8("Call to SuccessfulSiteGather with unknown site id: ") +
                            Decimal(MakeAsciiDecimalNumeral(siteID)));
        return;
    }
    SiteGatherStatus& status = it->second;
    const bool single = manyVersion == ConstManyVersionRef();
    const bool newer = single ? version > status.committedVersion
                              : !Dominates(status.committedManyVersion, manyVersion);
    if (!newer) {
        status.CompleteSameVersion(wanted);
        return;
    }
    status.Complete(version, manyVersion, wanted, location);
    WriteToDisk();
    Log("debug", U8("SuccessfulSiteGather: ") + m_map.GetURL(siteID));
    NotifyClients(siteID, Requester());
}

void GatherState::FailedSiteGather(uint32_t siteID, const VersionOrCRC& wanted, const UStringRef<UTF8>& message,
                                   const Requester& requester)
{
    AccessLocker hold(m_lock);
    const AutoUString<UTF8> text = OutcomeText(siteID, message, requester);
    const bool notFound = Contains(text, "http failure code 404") || Contains(text, "location does not exist.");
    const auto it = m_sites.find(siteID);
    bool hadVersion = wanted.IsPresent() && wanted.Value() != 0;
    if (it != m_sites.end()) {
        const SiteGatherStatus& s = it->second;
        hadVersion = hadVersion || s.committedVersion != 0 || s.committedManyVersionCRC != 0 ||
                     s.expectedVersion != 0 || s.expectedManyVersionCRC != 0;
    }
    Log(m_options.GetLogGatherFailedAsError() && !(notFound && !hadVersion) ? "critical" : "debug", text);
    if (it == m_sites.end()) {
        Log("critical", U8("Call to FailedSiteGather with unknown site id: ") + Decimal(MakeAsciiDecimalNumeral(siteID)));
        return;
    }
    it->second.Failed(text, wanted);
}

void GatherState::RetrySiteGather(uint32_t siteID, const VersionOrCRC& wanted, const UStringRef<UTF8>& message)
{
    AccessLocker hold(m_lock);
    const AutoUString<UTF8> text = OutcomeText(siteID, message, Requester());
    Log("debug", text);
    const auto it = m_sites.find(siteID);
    if (it == m_sites.end()) {
        Log("critical", U8("Call to RetrySiteGather with unknown site id: ") + Decimal(MakeAsciiDecimalNumeral(siteID)));
        return;
    }
    it->second.Failed(text, wanted);
    const SiteGatherParams again = it->second.GetLastRequest();
    QueueSiteGatherRequestImplementation(again);
}

void GatherState::CorruptedSiteGather(uint32_t siteID, uint32_t version, const UStringRef<UTF8>& message,
                                      bool anyVersion, const Requester& requester)
{
    AccessLocker hold(m_lock);
    Log("debug", OutcomeText(siteID, message, Requester()));
    const auto it = m_sites.find(siteID);
    if (it == m_sites.end()) {
        Log("critical", U8("Call to CorruptedSiteGather with unknown site id: ") +
                            Decimal(MakeAsciiDecimalNumeral(siteID)) + From(requester));
        return;
    }
    const AutoUString<UTF8> url = m_map.GetURL(siteID);
    const uint32_t committed = it->second.committedVersion;
    if (version != 0 && version < committed) {
        Log("debug", U8("Current version of the site ") + Decimal(MakeAsciiDecimalNumeral(committed)) +
                         U8(" is not corrupted, discarding gather request"));
        return;
    }
    SiteGatherParams repair;
    repair.siteID = siteID;
    repair.expectedVersionOrCRC = VersionOrCRC::ManyVersionCRC(committed);
    repair.url = url.Ref();
    repair.actionSiteEpoch = m_actionSiteEpoch;
    repair.repair = true;
    repair.anyVersion = anyVersion;
    repair.requester = requester;
    QueueSiteGatherRequestImplementation(repair);
}

void GatherState::MissingSiteGather(const UStringRef<UTF8>& url, const UStringRef<UTF8>& message,
                                    const Requester& requester)
{
    AccessLocker hold(m_lock);
    Log("debug", message);
    const uint32_t id = m_map.GetOrAddID(URL(url));
    if (id == 0) {
        Log("critical", U8("Unable to create site id for URL: ") + url + From(requester));
        throw UnableToGenerateSiteID();
    }
    SiteGatherParams repair;
    repair.siteID = id;
    repair.expectedVersionOrCRC = VersionOrCRC::ManyVersionCRC(0);
    repair.url = url;
    repair.actionSiteEpoch = m_actionSiteEpoch;
    repair.repair = true;
    repair.anyVersion = true;
    repair.requester = requester;
    QueueSiteGatherRequestImplementation(repair);
}

void GatherState::NotifyClients(uint32_t siteID, const Requester& requester)
{
    const SiteGatherStatus& status = GetSiteStatus(siteID, requester);
    const AutoUString<UTF8> url = m_map.GetURL(siteID);
    const GatherURLInfo info(url.Ref());
    if (info.IsActionSite()) {
        Log("debug", U8("NotifyClients, GatherAction: ") + url);
        m_notifier.NewActionSite(status.committedManyVersion);
    } else if (info.IsExternalSite()) {
        Log("debug", U8("NotifyClients, GatherHash: ") + url);
        m_notifier.NewExternalSite(url, status.committedVersion);
    } else {
        Log("debug", U8("NotifyClients, GatherHash: ") + url);
        m_notifier.NewLocalSite(url, status.committedManyVersion);
    }
}

bool GatherState::MaybeResetActionSiteEpoch(uint32_t actionSiteID, const TimeObject& epoch)
{
    AccessLocker hold(m_lock);
    if (m_actionSiteEpoch == epoch) return false;
    if (m_actionSiteEpoch == TimeObject()) {
        Log("debug", U8("Initializing ActionSite Epoch to '") + EncodingCast<UTF8>(ConstData(TimeToText(epoch))) +
                         U8("'."));
        m_actionSiteEpoch = epoch;
        WriteToDisk();
        return false;
    }
    if (!GatherURLInfo(m_map.GetURL(actionSiteID).Ref()).IsActionSite()) throw InvalidActionSiteEpoch();
    Log("debug", U8("Resetting ActionSite Epoch (was '") + EncodingCast<UTF8>(ConstData(TimeToText(m_actionSiteEpoch))) +
                     U8(", now '") + EncodingCast<UTF8>(ConstData(TimeToText(epoch))) +
                     U8("').  All action sites and custom sites will be removed!"));

    const FileLocation content = m_options.GetContentLocation();
    const UStringRef<UTF8> mirrorPrefix = MirrorDirectoryPrefix();
    const UStringRef<UTF8> manyDirPrefix = U8("manydirlists_");
    for (FileLoop loop(content, U8(""), true); loop.Unfinished(); ++loop) {
        const FileName name = loop->Name();
        const ConstData bytes = name.Bytes();
        if (bytes.Length() > mirrorPrefix.SizeInUnits() + 1 && name.HasPrefix(mirrorPrefix, true)) {
            const unsigned char* begin = bytes.begin() + mirrorPrefix.SizeInUnits();
            const unsigned char* end = begin;
            while (end != bytes.end() && *end != '_') ++end;
            uint32_t siteID = 0;
            // A folder named otherwise is not a site's; one odd name must not stop every reset.
            if (TryReadAsciiDecimalNumeral(ConstData(begin, end), siteID) != ReadNumeralResult::success) {
                Log("debug", U8("Epoch reset: skipping ") + loop->Location().GetDisplayPath());
                continue;
            }
            try {
                if (!GatherURLInfo(m_map.GetURL(siteID).Ref()).IsExternalSite()) ForceDeleteRecursive(loop->Location());
            } catch (const std::exception&) {
            }
        } else if (bytes.Length() > manyDirPrefix.SizeInUnits() && name.HasPrefix(manyDirPrefix, true)) {
            ForceDeleteRecursive(loop->Location());
        }
    }
    ForceDeleteRecursive(m_options.GetGatherCacheLocation());

    std::map<uint32_t, SiteGatherStatus> kept;
    for (const auto& site : m_sites) {
        try {
            const AutoUString<UTF8> url = m_map.GetURL(site.first);
            if (GatherURLInfo(url.Ref()).IsExternalSite())
                kept.emplace(site.first, site.second);
            else
                m_map.RemoveURLString(url.Ref());
        } catch (const std::exception&) {
        }
    }
    m_sites.swap(kept);
    m_actionSiteEpoch = epoch;
    WriteToDisk();
    return true;
}
