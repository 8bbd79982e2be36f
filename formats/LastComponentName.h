#pragma once
// The decoded last segment of a URL's path: the file name a URL points at, as site file lists look entries
// up. It is peer-supplied text: it becomes a path only through the safe sub-location function
// (platform/MakeSafeSubLocation.h), never by joining it to a directory.

#include "core/DebuggableException.h"
#include "formats/URL.h"
#include "formats/URLInfo.h"
#include "text/AutoUString.h"

// The URL has no path, or its path no segment.
class URLHasNoLastComponent : public DebuggableException {};

// The whole segment with its escapes decoded (malformed ones kept), unchecked UTF-8.
AutoUString<UTF8> LastComponentName(const URL& url);
AutoUString<UTF8> LastComponentName(const URLInfo& info);
