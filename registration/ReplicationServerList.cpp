#include "registration/ReplicationServerList.h"

#include "core/AsciiNumerals.h"
#include "core/LineFlattener.h"
#include "core/StringReceiver.h"
#include "formats/URLInfo.h"
#include "formats/XMLElementPL.h"
#include "formats/CheckingTreeParser.h"
#include "formats/XMLTreeParserPL.h"
#include "formats/XMLWriterPL.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "platform/FileReplacingDataSink.h"
#include "text/EncodingCast.h"
#include "text/ExceptionPL.h"
#include "text/UStringRefIgnoringCase.h"
#include "text/time/TextToInterval.h"
#include "text/time/TextToTime.h"
#include "text/time/TimeObject.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

ReplicationServerList::Clock g_clock = nullptr;

Instant Now() { return g_clock ? g_clock() : Instant::Now(); }

ConstData Bytes(const UStringRef<UTF8>& text) { return EncodingCast<ConstData>(text); }
UStringRef<UTF8> Text(ConstData bytes) { return EncodingCast<UTF8>(bytes); }

bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

void AddAttribute(XMLWriterPLAttributeList& list, const char* name, const UStringRef<UTF8>& value)
{
    list.Append(XMLWriterPLAttribute(CopiedUString<UTF8>(EncodingCast<UTF8>(name)), CopiedUString<UTF8>(value)));
}

}  // namespace

ReplicationServerListItem::ReplicationServerListItem(uint32_t serverID, const UStringRef<UTF8>& url,
                                                     const TimeInterval& refreshInterval, Instant lastUpdateTime,
                                                     uint32_t lastUpdateServerID)
    : m_ServerID(serverID),
      m_ServerURL(url),
      m_ServerPort(80),
      m_RefreshInterval(refreshInterval),
      m_LastUpdateTime(lastUpdateTime),
      m_LastUpdateServerID(lastUpdateServerID),
      m_Connected(true)
{
    ExtractNameAndPort();
}

ReplicationServerListItem::ReplicationServerListItem(const XMLElementPL& element)
    : m_ServerID(0), m_ServerPort(52311), m_LastUpdateServerID(0), m_Connected(false)
{
    UStringRef<UTF8> id, url, name, port, refresh, updated, updatedBy, connected;
    for (const auto& attribute : element.Attributes()) {
        const UStringRef<UTF8> key = attribute.Name().Ref();
        const UStringRef<UTF8> value = attribute.Value().Ref();
        if (key == U8("ServerID")) id = value;
        else if (key == U8("ServerURL")) url = value;
        else if (key == U8("ServerName")) name = value;
        else if (key == U8("ServerPort")) port = value;
        else if (key == U8("RefreshInterval")) refresh = value;
        else if (key == U8("LastUpdateTime")) updated = value;
        else if (key == U8("LastUpdateServerID")) updatedBy = value;
        else if (key == U8("Connected")) connected = value;
    }
    m_ServerID = ReadAsciiDecimalNumeral(Bytes(id));
    m_ServerName = name;
    if (!port.IsEmpty())
        m_ServerPort = ReadAsciiDecimalNumeral(Bytes(port));
    m_ServerURL = url;
    m_RefreshInterval = TextToInterval(Bytes(refresh));
    m_LastUpdateTime = updated.IsEmpty() ? Instant(0) : Instant(TextToTime(updated));
    m_LastUpdateServerID = updatedBy.IsEmpty() ? 0 : ReadAsciiDecimalNumeral(Bytes(updatedBy));
    if (!url.IsEmpty()) {
        if (!EndsWith(url, U8("/")))
            m_ServerURL += U8("/");
        ExtractNameAndPort();
    } else if (!name.IsEmpty()) {
        CopiedUString<UTF8> built(U8("http://"));
        built += name;
        built += U8(":");
        built += Text(MakeAsciiDecimalNumeral(m_ServerPort));
        built += U8("/");
        m_ServerURL = built;
    } else {
        throw ExceptionPL("No serverURL, nor ServerName, specified in ReplicationServerList XML");
    }
    m_Connected = EqualIgnoringCase(connected, U8("Yes"));
}

void ReplicationServerListItem::ExtractNameAndPort()
{
    const URLInfo info(m_ServerURL.Ref());
    m_ServerName = info.UHost();
    m_ServerPort = info.HasPort() ? info.Port() : 80;
}

void ReplicationServerListItem::WriteXML(XMLWriterPL& writer) const
{
    XMLWriterPLAttributeList attributes;
    AddAttribute(attributes, "ServerID", Text(MakeAsciiDecimalNumeral(m_ServerID)));
    AddAttribute(attributes, "ServerURL", m_ServerURL.Ref());
    AddAttribute(attributes, "RefreshInterval", Text(IntervalToText(m_RefreshInterval)));
    AddAttribute(attributes, "LastUpdateTime", Text(TimeToText(m_LastUpdateTime, TimeZone::GMT())));
    AddAttribute(attributes, "LastUpdateServerID", Text(MakeAsciiDecimalNumeral(m_LastUpdateServerID)));
    AddAttribute(attributes, "Connected", m_Connected ? U8("Yes") : U8("No"));
    writer.BeginElement(U8("ReplicationServer"), attributes);
    writer.EndElement();
}

ReplicationServerList::ReplicationServerList(const FileLocation& location) : m_location(location) { ReadFromFile(); }

void ReplicationServerList::ReadFromDisk(const FileLocation& location)
{
    m_items.clear();
    m_location = location;
    ReadFromFile();
}

FileLocation ReplicationServerList::BackupLocation(const FileLocation& location) const
{
    return location.Sibling(UnixPlatform::FileName(U8("ReplicationServerList.bak")));
}

void ReplicationServerList::ReadFromFile()
{
    m_items.clear();
    if (!Exists(m_location)) {
        const FileLocation backup = BackupLocation(m_location);
        if (!Exists(backup))
            return;
        ForceCopyFile(backup, m_location);
        if (!Exists(m_location))
            return;
    }
    std::string bytes;
    StringReceiver receiver(bytes);
    ReadFile(m_location, receiver, 0, nullptr);
    CheckingTreeParser parser;
    parser.Parse(Text(ConstData(bytes.data(), bytes.size())));
    if (parser.Open() != 0 || parser.Root() == nullptr)
        throw ExceptionPL("Invalid ReplicationServerList File: parsing error\n");
    for (const XMLElementPL& child : parser.Root()->GetElementList()) {
        ReplicationServerListItem item(child);
        if (!m_items.emplace(item.m_ServerID, item).second) {
            m_items.clear();
            throw ExceptionPL("Invalid ReplicationServerList File: duplicate server id\n");
        }
    }
}

void ReplicationServerList::WriteToFile(const FileLocation& location, bool backup) const
{
    // The old file stays in place until the new one is complete on disk.
    if (backup && Exists(location))
        ForceCopyFile(location, BackupLocation(location));
    FileReplacingDataSink sink;
    LineFlattener lines(LineFlattener::crlf, sink(location, location));
    XMLWriterPL writer(lines, XMLWriterPL::Indented);
    writer.BeginDocument(U8("ReplicationServerList"), U8(""));
    for (const auto& entry : m_items)
        entry.second.WriteXML(writer);
    writer.EndDocument();
}

std::set<uint32_t> ReplicationServerList::GetIDs() const
{
    std::set<uint32_t> ids;
    for (const auto& entry : m_items)
        ids.insert(entry.first);
    return ids;
}

const ReplicationServerListItem& ReplicationServerList::GetItem(uint32_t id) const
{
    const auto it = m_items.find(id);
    if (it == m_items.end())
        throw ExceptionPL("ReplicationServerList Error: ID Not Found");
    return it->second;
}

void ReplicationServerList::UpdateServerReplicationStatus(uint32_t id, bool connected)
{
    const auto it = m_items.find(id);
    if (it != m_items.end())
        it->second.UpdateReplicationStatus(connected);
}

void ReplicationServerList::AddServer(uint32_t id, const UStringRef<UTF8>& url, const TimeInterval& refreshInterval,
                                      uint32_t lastUpdateServerID)
{
    if (m_items.count(id))
        return;
    m_items.emplace(id, ReplicationServerListItem(id, url, refreshInterval, Now(), lastUpdateServerID));
}

ReplicationServerList::Clock ReplicationServerList::SetClock(Clock clock)
{
    const Clock previous = g_clock;
    g_clock = clock;
    return previous;
}
