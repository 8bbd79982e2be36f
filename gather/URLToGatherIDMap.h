#pragma once

// URLToGatherIDMap: the one place where site IDs are handed out. A site's key is its gather URL's scheme,
// "://", authority and path as written (no query, no fragment); IDs come from a counter that never goes
// down, 0 is never an ID. The map lives in "qvemapfile.xml" in the given directory, rewritten whole (and
// atomically) on every change; the older binary "qvemapfile" is read once and then removed. A damaged map
// file is kept beside as "qvemapfile.xml.bad" before a fresh one replaces it.
//
// Lock order: a caller holding the gather state's lock may call in; the map never calls out.

#include <cstdint>
#include <map>

#include "core/CriticalSectionPL.h"
#include "core/DebuggableException.h"
#include "core/NullOr.h"
#include "formats/URL.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"

class MalformedMapFile : public DebuggableException {};
class NoSuchGatherSiteID : public DebuggableException {};

class URLToGatherIDMap {
public:
    using Map = std::map<CopiedUString<UTF8>, uint32_t>;

    explicit URLToGatherIDMap(const FileLocation& directory);
    URLToGatherIDMap(const URLToGatherIDMap&) = delete;
    URLToGatherIDMap& operator=(const URLToGatherIDMap&) = delete;

    // Null for a URL without a scheme, an authority or a path.
    static NullOr<CopiedUString<UTF8>> SiteKey(const URL& url);

    uint32_t GetID(const URL& url) const;
    // 0 without a key, or for a new key whose write failed (the pair then stays in memory).
    uint32_t GetOrAddID(const URL& url);
    uint32_t RemoveURL(const URL& url);
    // The removed ID, or 0 when the key is unknown or the write failed.
    uint32_t RemoveURLString(const UStringRef<UTF8>& key);
    // NoSuchGatherSiteID when no key carries the ID.
    AutoUString<UTF8> GetURL(uint32_t id) const;
    // "No URL for provided ID." when GetURL fails.
    AutoUString<UTF8> GetURLDisplayString(uint32_t id) const;
    Map GetMapCopy() const;
    uint32_t NextID() const;

    CriticalSectionTokenPL GetToken() const { return m_lock.GetToken(); }
    void LoadMapFromFile();
    bool ParsePre50MapFile(const CriticalSectionTokenPL& token);
    bool WriteMapToFile(const CriticalSectionTokenPL& token) const;

private:
    void ReadXMLFile();

    CriticalSectionPL m_lock;
    Map m_map;
    uint32_t m_nextID = 1;
    FileLocation m_file;
    FileLocation m_oldFile;
};
