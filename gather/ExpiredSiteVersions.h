#pragma once

// Trimming the mirror folders of a single-version site ("trennavarmirror_<site>_<version>") to the window of
// versions to serve: the current version and the ones before it. Folders whose version part is not a 32-bit
// decimal numeral, plain files and folders locked by a running gather stay. A count of 0 keeps one version,
// so the folder just installed is never removed.

#include <cstdint>

#include "platform/FileLocation.h"
#include "text/UStringRef.h"

void RemoveExpiredSiteVersions(const FileLocation& contentFolder, uint32_t siteID, uint32_t currentVersion,
                               uint32_t versionsToKeep);
void RemoveExpiredSiteVersions(const FileLocation& folder, const UStringRef<UTF8>& prefix, uint32_t currentVersion,
                               uint32_t versionsToKeep);
