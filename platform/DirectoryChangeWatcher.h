#pragma once
// DirectoryChangeWatcher: whether anything in one directory changed since it last looked, by the latest
// modification time among the directory itself (entries added, removed or moved) and its entries (files
// rewritten in place; a link counts with its target's time). Subdirectories are not descended into. Times have
// the file system's stat resolution (whole seconds here).
//
// The file-URL conversions that belong with it (MakeFileURL, MakeDirectoryURL, ResolveFileURL) need the URL
// layer, so they are in formats/FileURL.h.

#include "platform/FileLocation.h"
#include "text/time/Instant.h"
#include "text/time/TimeInterval.h"

namespace UnixPlatform {

class DirectoryChangeWatcher {
public:
    // Takes the first look; the interval has no effect. A missing directory throws its file error.
    DirectoryChangeWatcher(const ::FileLocation& directory, const TimeInterval& interval);

    Instant GetLastModification() const;
    // Whether the directory changed since the last look; the change is consumed.
    bool ConsumeChange();

private:
    ::FileLocation directory;
    Instant lastModification;
};

}  // namespace UnixPlatform

using UnixPlatform::DirectoryChangeWatcher;
