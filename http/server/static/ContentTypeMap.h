#pragma once

// ContentTypeMap: what the static-file road needs of the extension-to-content-type map, whose table and file
// ("ContentTypeHeaders.txt") live in http/config (ReadContentType), after the server core in the library
// order. The road (StaticFileHandler) makes its one map with MakeContentTypeMap from the configuration's ContentTypeFilePath;
// the relay installs http/config's maker at start-up (InstallReadContentType). Without a maker the map
// knows no type.

#include <memory>

#include "platform/FileLocation.h"
#include "text/UStringRef.h"

class ContentTypeMap {
public:
    virtual ~ContentTypeMap() = default;
    // The content type for the file's extension, or an empty view; the view lives as long as the map, which
    // never changes after it is made, so any thread may look up at the same time.
    virtual UStringRef<UTF8> GetContentType(const FileLocation& file) const = 0;
};

using ContentTypeMapMaker = std::unique_ptr<ContentTypeMap> (*)(const FileLocation& contentTypeFile);

// Installs the maker (null: none) and returns the one it replaces.
ContentTypeMapMaker SetContentTypeMapMaker(ContentTypeMapMaker maker);

std::unique_ptr<ContentTypeMap> MakeContentTypeMap(const FileLocation& contentTypeFile);

// The type a static file goes out with: the map's answer, or "application/octet-stream" when it has none,
// so that no browser is left to guess a type from the bytes of an uploaded file. Sent together with
// "X-Content-Type-Options: nosniff" (cNoSniffHeaderName, cNoSniffHeaderValue); the relay's peers read bytes, not types.
UStringRef<UTF8> StaticFileContentType(const ContentTypeMap& map, const FileLocation& file);
inline constexpr char cNoSniffHeaderName[] = "X-Content-Type-Options";
inline constexpr char cNoSniffHeaderValue[] = "nosniff";
