/*
 * Builds the map from extension to content type and answers look-ups from it. The constructor
 * loads the built-in table, then either writes that table out, when no file is found at the given
 * location, or merges the file's lines into the map, where entries already present win. Only after
 * that is the index of views built, since it points into the map's strings. Look-ups use the index
 * alone.
 */
#include "http/config/ReadContentType.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/Ascii.h"
#include "http/config/ContentTypeTable.h"
#include "http/server/HTTPServerLogger.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/DurableWrite.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/TextFiles.h"
#include "text/Local8Bit.h"
#include "text/MakeUString.h"

namespace {

UStringRef<UTF8> View(const std::string& text)
{
    // The view borrows the string's bytes, so it must not outlive the string.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(b, b + text.size());
}

std::string Text(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

void Debug(const std::string& text) { HTTPServerLogger::s_logger->Debug(View(text)); }

// A fixed ASCII set: the locale has no influence, and no byte of a multi-byte UTF-8 character can
// match.
bool IsAsciiWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trimmed(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && IsAsciiWhiteSpace(text[b])) ++b;
    while (e > b && IsAsciiWhiteSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// The non-empty pieces of the line cut at every ",", each trimmed.
std::vector<std::string> Pieces(const std::string& line)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        const std::string piece =
            Trimmed(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Dropping empty pieces means ".a,, text/plain" still gives two pieces, while a blank line
        // or a lone "," gives none.
        if (!piece.empty()) pieces.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// Lines ended by CR, LF or CR LF, without their endings; a last line without an ending counts.
std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // CR LF is one ending. Without this skip the LF would add an empty line, which the
            // file's reader logs as an error.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}


}  // namespace

ReadContentType::ReadContentType(const FileLocation& contentTypeFile) : m_contentTypeFile(contentTypeFile)
{
    PopulateContentTypeMap();
    if (!m_contentTypeFile.IsEmpty()) {
        try {
            UnixPlatform::UnixFileInfo info;
            if (info.Set(m_contentTypeFile) != 0)
                CreateFileContentTypeMap();
            else
                PopulateContentTypeMapFromFile();
        } catch (...) {
            // A throw from either branch ends here, and construction goes on with the entries
            // gathered so far.
            Debug("Creation of ContentTypeHeaders.txt failed: " + Text(MakeDiagnosticMessage().Ref()));
        }
    }
    // The map is complete: its entries stay where they are from now on.
    m_index.reserve(m_map.size());
    for (const auto& entry : m_map) m_index.emplace(entry.first, entry.second);
}

void ReadContentType::PopulateContentTypeMap()
{
    // Assignment lets a later duplicate in the table replace an earlier one, unlike entries from
    // the file, which never replace anything.
    for (unsigned i = 0; i < cBuiltInContentTypeCount; ++i)
        m_map[cBuiltInContentTypes[i].extension] = cBuiltInContentTypes[i].type;
}

void ReadContentType::CreateFileContentTypeMap()
{
    std::string text;
    // A line such as ".txt , text/plain" reads back as the same pair, because Pieces trims the
    // blanks around the comma.
    for (const auto& entry : m_map) text += entry.first + " , " + entry.second + "\n";

    // link() puts the file in place only while nothing is there: a file written meanwhile is kept, and the name
    // holds either nothing or the whole text.
    ReplaceFileWhole(m_contentTypeFile, ConstData(text.data(), text.size()),
                     DurableWriteOptions{static_cast<mode_t>(0666 & ~ProcessUmask()), false, true});
}

void ReadContentType::PopulateContentTypeMapFromFile()
{
    const std::string bytes = ReadFileIntoRawString(m_contentTypeFile);
    for (const std::string& raw : Lines(bytes)) {
        const AutoUString<UTF8> decoded =
            UnixPlatform::ToUTF8(UStringRef<Local8Bit>(raw.data(), raw.data() + raw.size()));
        const std::vector<std::string> pieces = Pieces(Text(decoded.Ref()));
        if (pieces.empty()) {
            Debug("Error occurred while reading ContentTypeHeaders.txt");
            continue;
        }
        // This test comes before the count of pieces, so a malformed line for a known extension is
        // passed over without a log entry. It also makes the first of two file lines for the same
        // extension win.
        if (m_map.count(pieces[0])) continue;
        if (pieces.size() != 2) {
            Debug("Error occurred while reading ContentTypeHeaders.txt");
            continue;
        }
        m_map.emplace(pieces[0], pieces[1]);
    }
}

// Scans backwards and stops at the first "." met. "a/b.tar.gz" gives ".gz", and "a.d/readme" gives
// ".d/readme", since a slash does not end the scan.
AutoUString<UTF8> ReadContentType::ExtType(const UStringRef<UTF8>& path)
{
    const unsigned char* b = path.begin();
    const unsigned char* e = path.end();
    for (const unsigned char* p = e; p != b;) {
        --p;
        if (*p == '.') return MakeUString(UStringRef<UTF8>(p, e));
    }
    return MakeUString(path);
}

UStringRef<UTF8> ReadContentType::GetContentType(const FileLocation& file) const
{
    // ExtType's text, as a view into the path.
    const UStringRef<UTF8> path = file.PathRef();
    const unsigned char* begin = path.begin();
    const unsigned char* const end = path.end();
    for (const unsigned char* p = end; p != path.begin();) {
        if (*--p == '.') {
            begin = p;
            break;
        }
    }
    // Without a "." the key is the whole path, because begin was never moved. An unknown key gives
    // an empty view, and a found one a view into the map's own string.
    const auto found = m_index.find(std::string_view(reinterpret_cast<const char*>(begin), end - begin));
    if (found == m_index.end()) return U8("");
    const unsigned char* type = reinterpret_cast<const unsigned char*>(found->second.data());
    return UStringRef<UTF8>(type, type + found->second.size());
}

namespace {

// Each call builds a new object, so the file is read or created again for every map made.
std::unique_ptr<ContentTypeMap> MakeReadContentType(const FileLocation& contentTypeFile)
{
    return std::make_unique<ReadContentType>(contentTypeFile);
}

}  // namespace

void InstallReadContentType() { SetContentTypeMapMaker(MakeReadContentType); }
