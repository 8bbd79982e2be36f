#pragma once

// ReplicationServerList: the servers of a deployment that replicate with one another, by server ID, kept in
// an XML file with a backup copy "ReplicationServerList.bak" beside it. The relay's own registration list
// holds none; the type serves the ClientRegistrationList interface.
//
//   <?xml version="1.0"?>
//   <ReplicationServerList>
//   	<ReplicationServer ServerID="1" ServerURL="http://a.example.test:52311/" RefreshInterval="..."
//   	    LastUpdateTime="..." LastUpdateServerID="0" Connected="Yes"></ReplicationServer>
//   </ReplicationServerList>
//
// Lines end with CR LF, the last without one. "ServerName" and "ServerPort" are read (for entries without a
// URL) but never written.

#include <cstdint>
#include <map>
#include <set>

#include "platform/FileLocation.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"
#include "text/time/TimeInterval.h"

class XMLElementPL;
class XMLWriterPL;

class ReplicationServerListItem {
public:
    // Connected; the URL kept as given.
    ReplicationServerListItem(uint32_t serverID, const UStringRef<UTF8>& url, const TimeInterval& refreshInterval,
                              Instant lastUpdateTime, uint32_t lastUpdateServerID);
    // One "ReplicationServer" element; an entry read always has a URL ending in "/".
    explicit ReplicationServerListItem(const XMLElementPL& element);

    // Name and port from the URL (port 80 when it names none); the URL parser's errors for a URL without host.
    void ExtractNameAndPort();
    void WriteXML(XMLWriterPL& writer) const;
    void UpdateReplicationStatus(bool connected) { m_Connected = connected; }

    uint32_t m_ServerID;
    CopiedUString<UTF8> m_ServerURL;
    CopiedUString<UTF8> m_ServerName;
    uint32_t m_ServerPort;
    TimeInterval m_RefreshInterval;
    Instant m_LastUpdateTime;
    uint32_t m_LastUpdateServerID;
    bool m_Connected;
};

class ReplicationServerList {
public:
    using Clock = Instant (*)();

    ReplicationServerList() = default;
    explicit ReplicationServerList(const FileLocation& location);

    void ReadFromDisk(const FileLocation& location);
    // Replaces the content by the file's; a missing file is restored from the backup first, and both missing
    // give an empty list. Broken XML or a repeated ID empties the list and throws ExceptionPL.
    void ReadFromFile();
    // Replaces the file whole through a temporary file, so that a failed write leaves the old file; with
    // backup set, the old file is first copied to the backup location.
    void WriteToFile(const FileLocation& location, bool backup) const;
    void WriteToFile() const { WriteToFile(m_location, true); }
    void FlushToDisk() const { WriteToFile(); }
    FileLocation BackupLocation(const FileLocation& location) const;

    std::set<uint32_t> GetIDs() const;
    bool ExistsItem(uint32_t id) const { return m_items.count(id) != 0; }
    // ExceptionPL "ReplicationServerList Error: ID Not Found" when the ID is not listed.
    const ReplicationServerListItem& GetItem(uint32_t id) const;
    void UpdateServerReplicationStatus(uint32_t id, bool connected);
    // Adds a connected entry updated now; a listed ID keeps its entry unchanged. The file is not written.
    void AddServer(uint32_t id, const UStringRef<UTF8>& url, const TimeInterval& refreshInterval,
                   uint32_t lastUpdateServerID);

    // The time AddServer stamps; tests install their own.
    static Clock SetClock(Clock clock);

private:
    FileLocation m_location;
    std::map<uint32_t, ReplicationServerListItem> m_items;
};
