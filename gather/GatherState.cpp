#include "gather/GatherState.h"

#include <atomic>
#include <exception>

#include "core/AsciiNumerals.h"
#include "core/IPAddressText.h"
#include "core/LineFlattener.h"
#include "core/MilliSecondSleep.h"
#include "formats/XMLWriterPL.h"
#include "gather/GatherClock.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherStateXml.h"
#include "gather/GatherURLInfo.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileReplacingDataSink.h"
#include "site/DeploymentMasthead.h"
#include "site/MastheadCollection.h"
#include "site/MastheadItem.h"
#include "text/EncodingCast.h"
#include "text/StringAlgorithms.h"
#include "text/time/TimeText.h"

namespace {

std::atomic<uint32_t> g_lockRetryPause{1000};

UStringRef<UTF8> Decimal(const USAsciiStringOfCapacity<10>& digits) { return EncodingCast<UTF8>(ConstData(digits)); }

void Critical(const UStringRef<UTF8>& text, const Requester& requester = Requester())
{
    if (!IsLogging(U8("critical"))) return;
    LogStreamHandler line(U8("critical"), U8(""));
    line << text;
    if (!requester.IsNull())
        line << U8(" - from ") << EncodingCast<UTF8>(ConstData(IPAddressToText(*requester)));
}

void Debug(const UStringRef<UTF8>& text)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << text;
}

bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

}  // namespace

GatherState::GatherState(const FileLocation& directory, const GatherOptionsManager& options, URLToGatherIDMap& map,
                         SiteChangeNotifier& notifier, ParentVersionQuery& parent)
    : m_options(options),
      m_map(map),
      m_notifier(notifier),
      m_parent(parent),
      m_upstreamCheckPeriod(options.GetUpstreamCheckPeriod()),
      m_stateFile(directory.Child(U8("GatherState.xml")))
{
    try {
        LoadGatherStateXmlFromDisk(m_stateFile, m_sites, m_actionSiteEpoch);
    } catch (const std::exception&) {
        Critical(U8("GatherState XML file corrupted.  Resetting all gather state."));
        m_sites.clear();
        m_actionSiteEpoch = TimeObject();
        // Kept for inspection; the next write would otherwise destroy the only copy.
        try {
            if (Exists(m_stateFile)) ForceMoveFile(m_stateFile, FileLocation(m_stateFile.PathRef() + U8(".bad")));
        } catch (const std::exception&) {
        }
    }
}

GatherState::~GatherState()
{
    if (!WriteToDisk()) Critical(U8("Unable to write GatherState to disk in GatherState destructor!"));
}

void GatherState::SetLockRetryPause(uint32_t milliseconds) { g_lockRetryPause = milliseconds; }

uint32_t GatherState::GetGatherSiteID(const URL& url, const Requester& requester) const
{
    const uint32_t id = m_map.GetID(url);
    if (id == 0) {
        Critical(U8("Unable to find site id for URL: ") + url.UTextWithFragment(), requester);
        throw NoSiteIDMatchesURL();
    }
    GetSiteStatus(id, Requester());
    return id;
}

SiteGatherStatus& GatherState::GetSiteStatus(uint32_t siteID, const Requester& requester) const
{
    const auto it = m_sites.find(siteID);
    if (it == m_sites.end()) {
        Critical(U8("Unable to find site status for site id: ") + Decimal(MakeAsciiDecimalNumeral(siteID)),
                 requester);
        throw NoSiteIDMatchesURL();
    }
    return it->second;
}

SiteGatherStatus& GatherState::GetSiteStatus(const URL& url, const Requester& requester) const
{
    return GetSiteStatus(GetGatherSiteID(url, requester), Requester());
}

void GatherState::QueueSiteGatherRequest(const URL& url, const VersionOrCRC& wanted, uint32_t deploymentSerialNumber,
                                         uint32_t requestedVersion, ConstManyVersionRef requestedManyVersion,
                                         bool consoleSite, const Requester& requester)
{
    AccessLocker hold(m_lock);
    const uint32_t id = m_map.GetOrAddID(url);
    if (id == 0) {
        Critical(U8("Unable to create site id for URL: ") + url.UTextWithFragment(), requester);
        throw UnableToGenerateSiteID();
    }
    SiteGatherParams request;
    request.siteID = id;
    const auto it = m_sites.find(id);
    if (it != m_sites.end()) {
        request.currentVersion = it->second.committedVersion;
        request.currentManyVersion = it->second.committedManyVersion;
        it->second.lastRequestedTime = GatherNow();
    }
    request.expectedVersionOrCRC = wanted;
    request.url = url.UTextWithFragment();
    request.actionSiteEpoch = m_actionSiteEpoch;
    request.deploymentSerialNumber = deploymentSerialNumber;
    request.requestedVersion = requestedVersion;
    const uint32_t count = requestedManyVersion.Count() < ManyVersion::size ? requestedManyVersion.Count()
                                                                            : ManyVersion::size;
    for (uint32_t i = 0; i < count; ++i) request.requestedManyVersion.parts[i] = requestedManyVersion.Part(i);
    request.consoleSite = consoleSite;
    request.requester = requester;
    QueueSiteGatherRequestImplementation(request);
}

void GatherState::QueueSiteGatherRequest(const URL& url, const VersionOrCRC& wanted, uint32_t deploymentSerialNumber,
                                         bool consoleSite, const Requester& requester)
{
    QueueSiteGatherRequest(url, wanted, deploymentSerialNumber, 0, ConstManyVersionRef(), consoleSite, requester);
}

void GatherState::QueueSiteGatherRequestImplementation(const SiteGatherParams& request)
{
    const UStringRef<UTF8> url = request.url.Ref();
    const VersionOrCRC& wanted = request.expectedVersionOrCRC;
    if (!GatherURLInfo(url).IsExternalSite() && wanted.IsPresent() && !wanted.IsCRC()) {
        Debug(U8("QueueSiteGatherRequestImplementation, Not Queued--Ignore Integral Version Requests For "
                 "ManyVersion Sites: ") +
              url);
        return;
    }
    auto site = m_sites.find(request.siteID);
    if (site != m_sites.end() && site->second.CurrentlyGathering(wanted)) {
        Debug(U8("QueueSiteGatherRequestImplementation, Not Queued--Gather Pending: ") + url + U8(" ") +
              wanted.GetString());
        return;
    }
    for (const SiteGatherParams& queued : m_queue) {
        const bool same = queued.siteID == request.siteID &&
                          (queued.expectedVersionOrCRC == wanted || (queued.anyVersion && request.anyVersion));
        if (!same) continue;
        if (!request.unsubscribe || queued.unsubscribe) {
            Debug(U8("QueueSiteGatherRequestImplementation, NOT Queued--Already Queued: ") + url + U8(" ") +
                  wanted.GetString());
            return;
        }
    }
    if (site == m_sites.end()) {
        site = m_sites.emplace(request.siteID, SiteGatherStatus()).first;
        site->second.lastRequestedTime = GatherNow();
    }
    if (request.unsubscribe)
        site->second.Failed(U8("failed"), VersionOrCRC());
    else
        site->second.Start(request);
    m_queue.push_back(request);
    Debug(U8("QueueSiteGatherRequestImplementation, Queued: ") + url + U8(" isDorvaneSite=") +
          (request.consoleSite ? U8("true") : U8("false")));
}

std::unique_ptr<SiteGatherParams> GatherState::PopSiteGatherRequest()
{
    AccessLocker hold(m_lock);
    if (m_queue.empty()) return nullptr;
    auto request = std::make_unique<SiteGatherParams>(m_queue.front());
    m_queue.pop_front();
    return request;
}

bool GatherState::LockSiteForGather(uint32_t siteID)
{
    for (int round = 0; round < 10; ++round) {
        {
            AccessLocker hold(m_lock);
            const auto it = m_sites.find(siteID);
            if (it == m_sites.end()) {
                Critical(U8("Attempt to load archive for missing site id ") +
                         Decimal(MakeAsciiDecimalNumeral(siteID)) + U8("."));
                return false;
            }
            // Busy only while a gather of the site runs: a record never gathered starts out "pending" too.
            if (it->second.pending.empty()) {
                it->second.Start(SiteGatherParams());
                return true;
            }
        }
        MilliSecondSleep(g_lockRetryPause);
    }
    Critical(U8("Unable to load archive for site id ") + Decimal(MakeAsciiDecimalNumeral(siteID)) +
             U8(".  Unable to acquire lock after 10 seconds."));
    return false;
}

void GatherState::QueueSiteGatherRequestFromMasthead(const UStringRef<UTF8>& masthead, bool consoleSite,
                                                     const Requester& requester)
{
    MastheadItem item;
    item.Load(masthead, MastheadTypeSet(7));
    MastheadCollection::The().Add(item);
    QueueSiteGatherRequest(URL(item.headers.GatherURL()), VersionOrCRC(), TheDeploymentMasthead().SerialNumber(),
                           consoleSite, requester);
}

void GatherState::QueueSiteGatherRequest(const UStringRef<UTF8>& masthead, const Requester& requester)
{
    QueueSiteGatherRequestFromMasthead(masthead, false, requester);
}

void GatherState::QueueDorvaneSiteGather(const UStringRef<UTF8>& masthead, const Requester& requester)
{
    QueueSiteGatherRequestFromMasthead(masthead, true, requester);
}

SiteGatherStatus GatherState::GetOrInitializeStatus(const URL& url)
{
    AccessLocker hold(m_lock);
    const uint32_t id = m_map.GetOrAddID(url);
    return m_sites[id];
}

void GatherState::RequestUnsubscribe(const URL& url, const Requester& requester)
{
    AccessLocker hold(m_lock);
    Debug(U8("**RequestUnsubscribe"));
    SiteGatherParams request;
    request.expectedVersionOrCRC = VersionOrCRC::Version(0);
    request.url = url.UTextWithFragment();
    request.unsubscribe = true;
    request.requester = requester;
    QueueSiteGatherRequestImplementation(request);
}

bool GatherState::WriteToDisk()
{
    try {
        WriteToDiskHelper();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void GatherState::WriteToDiskHelper()
{
    AccessLocker hold(m_lock);
    FileReplacingDataSink sink;
    LineFlattener lines(LineFlattener::crlf, sink(m_stateFile, m_stateFile));
    XMLWriterPL writer(lines, XMLWriterPL::Indented);
    XMLWriterPLAttributeList root;
    root.Append(XMLWriterPLAttribute(CopiedUString<UTF8>(U8("ActionSiteEpoch")),
                                     CopiedUString<UTF8>(EncodingCast<UTF8>(ConstData(TimeToText(m_actionSiteEpoch))))));
    writer.BeginDocument(U8("GatherStatus"), root, NullOr<CopiedUString<UTF8>>());
    for (const auto& site : m_sites) site.second.WriteXML(writer, site.first);
    writer.EndDocument();
}

TimeObject GatherState::ActionSiteEpoch()
{
    AccessLocker hold(m_lock);
    return m_actionSiteEpoch;
}

size_t GatherState::QueueLength()
{
    AccessLocker hold(m_lock);
    return m_queue.size();
}
