/*
 * Keeps a table from site URL to numeric gather ID, in memory and in an XML file. The constructor
 * loads that file or, failing that, converts the older binary one. Calls that take a URL reduce it
 * to a key with SiteKey, then work under m_lock, which guards both m_map and m_nextID. A change
 * rewrites the whole file before the lock is released. From these calls 0 means no ID: no key
 * could be built, the URL is unknown or the write failed.
 */
#include "gather/URLToGatherIDMap.h"

#include <exception>
#include <string>

#include "core/AsciiNumerals.h"
#include "core/LineFlattener.h"
#include "formats/URLInfo.h"
#include "formats/CheckingTreeParser.h"
#include "formats/XMLTreeParserPL.h"
#include "formats/XMLWriterPL.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileReplacingDataSink.h"
#include "platform/TextFiles.h"
#include "text/EncodingCast.h"
#include "text/IANANamedTextEncoding.h"
#include "text/MakeUString.h"
#include "text/StringAlgorithms.h"

namespace {

bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

uint32_t FirstAttributeNumber(const XMLElementPL& element)
{
    // Takes the first attribute by position and ignores its name, so WriteMapToFile must put the
    // number first.
    if (element.Attributes().empty()) throw MalformedMapFile();
    uint32_t value = 0;
    if (TryReadAsciiDecimalNumeral(EncodingCast<ConstData>(element.Attributes().front().Value().Ref()), value) !=
        ReadNumeralResult::success)
        throw MalformedMapFile();
    return value;
}

uint32_t LittleEndian32(const std::string& bytes, std::size_t at)
{
    // The caller must have checked that four bytes are there. The cast to uint8_t keeps a byte of
    // 0x80 or more from being sign-extended. Bytes 1C 00 00 00 give 28.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

UStringRef<UTF8> Decimal(const USAsciiStringOfCapacity<10>& digits) { return EncodingCast<UTF8>(ConstData(digits)); }

}  // namespace

URLToGatherIDMap::URLToGatherIDMap(const FileLocation& directory)
    : m_file(directory.Child(U8("qvemapfile.xml"))), m_oldFile(directory.Child(U8("qvemapfile")))
{
    LoadMapFromFile();
}

NullOr<CopiedUString<UTF8>> URLToGatherIDMap::SiteKey(const URL& url)
{
    // Query and fragment are not part of the key, so URLs that differ only there share one ID.
    const URLInfo info(url);
    if (!info.HasScheme() || !info.HasAuthority() || !info.HasPath()) return NullOr<CopiedUString<UTF8>>();
    CopiedUString<UTF8> key(info.Scheme());
    key += U8("://");
    const URLEncodedData authority = info.Authority();
    key += UStringRef<UTF8>(authority.begin, authority.end);
    key += info.Path().UText();
    return key;
}

uint32_t URLToGatherIDMap::GetID(const URL& url) const
{
    const NullOr<CopiedUString<UTF8>> key = SiteKey(url);
    if (key.IsNull()) return 0;
    const CriticalSectionTokenPL token = m_lock.GetToken();
    const auto it = m_map.find(*key);
    return it == m_map.end() ? 0 : it->second;
}

uint32_t URLToGatherIDMap::GetOrAddID(const URL& url)
{
    const NullOr<CopiedUString<UTF8>> key = SiteKey(url);
    if (key.IsNull()) return 0;
    const CriticalSectionTokenPL token = m_lock.GetToken();
    const auto it = m_map.find(*key);
    if (it != m_map.end()) return it->second;
    // Lookup, numbering and writing happen under one lock, so two threads adding the same URL
    // cannot give it two IDs.
    const uint32_t id = m_nextID++;
    m_map.emplace(*key, id);
    return WriteMapToFile(token) ? id : 0;
}

uint32_t URLToGatherIDMap::RemoveURL(const URL& url)
{
    const NullOr<CopiedUString<UTF8>> key = SiteKey(url);
    if (key.IsNull()) return 0;
    return RemoveURLString(key->Ref());
}

uint32_t URLToGatherIDMap::RemoveURLString(const UStringRef<UTF8>& key)
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    const auto it = m_map.find(CopiedUString<UTF8>(key));
    if (it == m_map.end()) return 0;
    const uint32_t id = it->second;
    // m_nextID is not lowered, so the removed site's ID is not handed to the next new one.
    m_map.erase(it);
    return WriteMapToFile(token) ? id : 0;
}

AutoUString<UTF8> URLToGatherIDMap::GetURL(uint32_t id) const
{
    // Scans a copy, so the lock is held only while copying. The map is keyed by URL, which makes
    // this a linear search.
    for (const auto& entry : GetMapCopy())
        if (entry.second == id) return MakeUString(entry.first.Ref());
    throw NoSuchGatherSiteID();
}

AutoUString<UTF8> URLToGatherIDMap::GetURLDisplayString(uint32_t id) const
{
    try {
        return GetURL(id);
    } catch (const std::exception&) {
        return MakeUString(U8("No URL for provided ID."));
    }
}

URLToGatherIDMap::Map URLToGatherIDMap::GetMapCopy() const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    return m_map;
}

uint32_t URLToGatherIDMap::NextID() const
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    return m_nextID;
}

// Fills the members straight from the file, with the lock held by the caller. A throw can leave
// some entries behind, which LoadMapFromFile clears.
void URLToGatherIDMap::ReadXMLFile()
{
    const AutoUString<UTF8> text = ReadFileIntoUString(m_file, IANANamedTextEncoding(ConstData("UTF-8")));
    CheckingTreeParser parser;
    parser.Parse(text.Ref());
    const XMLElementPL* root = parser.Root();
    if (parser.Open() != 0 || root == nullptr) throw MalformedMapFile();
    m_nextID = FirstAttributeNumber(*root);
    for (const XMLElementPL& child : root->GetElementList()) {
        const uint32_t id = FirstAttributeNumber(child);
        const CopiedUString<UTF8> key(child.Text());
        // One repeated URL rejects the whole file, while an entry lacking scheme, authority or
        // path is just passed over.
        if (m_map.count(key)) throw MalformedMapFile();
        if (!SiteKey(URL(key.Ref())).IsNull()) m_map.emplace(key, id);
    }
}

void URLToGatherIDMap::LoadMapFromFile()
{
    const CriticalSectionTokenPL token = m_lock.GetToken();
    m_map.clear();
    try {
        ReadXMLFile();
        return;
    } catch (const std::exception&) {
        // A missing XML file ends up here too; the Exists test below tells it from a damaged one.
        m_map.clear();
    }
    // A file that is there but unusable is kept for inspection before a new one replaces it.
    if (Exists(m_file)) {
        try {
            ForceMoveFile(m_file, FileLocation(m_file.PathRef() + U8(".bad")));
        } catch (const std::exception&) {
        }
    }
    ParsePre50MapFile(token);
}

// An old record is a 4-byte length, a 4-byte ID and the URL's bytes. The length counts the 8
// header bytes, so 28 means a 20-byte URL, and a length of 8 ends the list. With no old file the
// map stays empty, the next ID is 1 and an XML file is still written.
bool URLToGatherIDMap::ParsePre50MapFile(const CriticalSectionTokenPL& token)
{
    uint32_t largest = 0;
    try {
        if (Exists(m_oldFile)) {
            const std::string bytes = ReadFileIntoRawString(m_oldFile);
            std::size_t at = 0;
            while (at < bytes.size()) {
                if (bytes.size() - at < 8) throw MalformedMapFile();
                const uint32_t length = LittleEndian32(bytes, at);
                if (length == 8) break;
                if (length < 8 || length > 1024 || bytes.size() - at < length) throw MalformedMapFile();
                const uint32_t id = LittleEndian32(bytes, at + 4);
                if (id > largest) largest = id;
                const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data() + at + 8);
                const CopiedUString<UTF8> key(UStringRef<UTF8>(begin, begin + (length - 8)));
                if (m_map.count(key)) throw MalformedMapFile();
                m_map.emplace(key, id);
                at += length;
            }
        }
    } catch (const std::exception&) {
        // The entries go but largest stays: after IDs 3 and 9 and then a broken record, the next
        // ID is 10, so those numbers are not given out again.
        m_map.clear();
    }
    m_nextID = largest + 1;
    // The old file is removed only once the XML file is written; after a failed write it is still
    // there for the next load.
    if (!WriteMapToFile(token)) return false;
    try {
        ForceNonexistence(m_oldFile);
    } catch (const std::exception&) {
    }
    return true;
}

// The unnamed token makes callers show that they hold m_lock, since m_map and m_nextID are read
// here.
bool URLToGatherIDMap::WriteMapToFile(const CriticalSectionTokenPL&) const
{
    try {
        FileReplacingDataSink sink;
        LineFlattener lines(LineFlattener::crlf, sink(m_file, m_file));
        XMLWriterPL writer(lines, XMLWriterPL::Indented);
        XMLWriterPLAttributeList root;
        root.Append(XMLWriterPLAttribute(CopiedUString<UTF8>(U8("NextID")), CopiedUString<UTF8>(Decimal(MakeAsciiDecimalNumeral(m_nextID)))));
        writer.BeginDocument(U8("URLtoID"), root, NullOr<CopiedUString<UTF8>>());
        for (const auto& entry : m_map) {
            XMLWriterPLAttributeList attributes;
            attributes.Append(XMLWriterPLAttribute(CopiedUString<UTF8>(U8("ID")),
                                                   CopiedUString<UTF8>(Decimal(MakeAsciiDecimalNumeral(entry.second)))));
            writer.BeginElement(U8("UrlToIdPair"), attributes);
            writer.WriteString(entry.first.Ref());
            writer.EndElement();
        }
        writer.EndDocument();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
