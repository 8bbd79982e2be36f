#pragma once

// ReadContentType: the HTTP server's map from file name extensions (with their ".") to MIME content
// types: the built-in table of 447 extensions (ContentTypeTable.h), plus, when it is given the location of
// a content-type file ("ContentTypeHeaders.txt"), that file's extensions not yet known. When nothing exists
// at the location, the file is written from the table, one "{extension} , {type}\n" line per entry in byte
// order of extension; the text is made whole in a temporary file beside it and only then linked into place,
// so a failed write never leaves a partial file. The map changes only in the constructor: lookups may run
// on any thread at once, and the views they return live as long as the object.
//
// Lookups are exact (byte-wise, case-sensitive) on the text from the last "." of the whole path.
// Problems with the file are logged through the server logger's Debug and never fail construction.
//
// It is the writing pool's ContentTypeMap (http/server/static/ContentTypeMap.h); InstallReadContentType makes
// the pool build one.

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/server/static/ContentTypeMap.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

class ReadContentType : public ContentTypeMap {
public:
    explicit ReadContentType(const FileLocation& contentTypeFile);
    // The index views the map's own strings.
    ReadContentType(const ReadContentType&) = delete;
    ReadContentType& operator=(const ReadContentType&) = delete;

    UStringRef<UTF8> GetContentType(const FileLocation& file) const override;
    // The text from the last "." through the end (the whole text when there is none).
    static AutoUString<UTF8> ExtType(const UStringRef<UTF8>& path);

    std::size_t Size() const { return m_map.size(); }

private:
    void PopulateContentTypeMap();
    void CreateFileContentTypeMap();
    void PopulateContentTypeMapFromFile();

    std::map<std::string, std::string> m_map;
    // The map's entries by their extensions' views, for look-ups that copy nothing.
    std::unordered_map<std::string_view, std::string_view> m_index;
    FileLocation m_contentTypeFile;
};

// Makes the writing pool of every server built afterwards use a ReadContentType.
void InstallReadContentType();
