#include "platform/DirectoryChangeWatcher.h"

#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"

namespace UnixPlatform {

DirectoryChangeWatcher::DirectoryChangeWatcher(const ::FileLocation& where, const TimeInterval&)
    : directory(where), lastModification(GetLastModification())
{
}

Instant DirectoryChangeWatcher::GetLastModification() const
{
    UnixFileInfo info;
    ThrowFileError(directory, info.Set(directory));
    Instant latest = info.ModificationTime();
    FileLoop loop;
    for (loop.Start(directory, false, U8("")); loop.HasEntries(); ++loop) {
        const Instant time = loop.Item().info.ModificationTime();
        if (time > latest) latest = time;
    }
    return latest;
}

bool DirectoryChangeWatcher::ConsumeChange()
{
    const Instant now = GetLastModification();
    if (now == lastModification) return false;
    lastModification = now;
    return true;
}

}  // namespace UnixPlatform
