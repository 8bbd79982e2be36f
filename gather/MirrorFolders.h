#pragma once

// Mirror folders: each gathered version of a site lives in a folder of its own under the mirrored content
// folder, "trennavarmirror_<site>_<version>" for a single-version site and "manymirror_<site>_<version>_<CRC>"
// for a many-version site. MirrorDirectoryLock keeps one site gather or archive installation at a time in
// a folder, within this process only; it never waits. MirrorDirectoryLockToken is the scope guard that
// holds one folder.

#include <cstdint>
#include <set>

#include "core/ManyVersion.h"
#include "platform/AccessLock.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

// "trennavarmirror_"
UStringRef<UTF8> MirrorDirectoryPrefix();
// "manymirror_"
UStringRef<UTF8> ManyMirrorDirectoryPrefix();

// Computes the location only. A many-version of zeros gives the single-version name.
FileLocation MakeMirroredSiteLocation(const FileLocation& base, uint32_t siteID, uint32_t version,
                                      ConstManyVersionRef manyVersion);

class MirrorDirectoryLock {
public:
    static MirrorDirectoryLock& The();

    // ExceptionPL "MirrorDirectoryLock: Cannot acquire lock... already locked" when the location is held.
    void AcquireLock(const FileLocation& location);
    void ReleaseLock(const FileLocation& location);
    bool IsLocked(const FileLocation& location);

private:
    MirrorDirectoryLock() = default;

    AccessLock m_lock;
    std::set<FileLocation> m_locked;
};

class MirrorDirectoryLockToken {
public:
    MirrorDirectoryLockToken() = default;
    ~MirrorDirectoryLockToken();
    MirrorDirectoryLockToken(const MirrorDirectoryLockToken&) = delete;
    MirrorDirectoryLockToken& operator=(const MirrorDirectoryLockToken&) = delete;

    // ExceptionPL "MirrorDirectoryLockToken: AcquireLock called when it is already locked" on a held token;
    // when the folder is held elsewhere the token stays unlocked and releases nothing.
    void AcquireLock(const FileLocation& location);
    bool IsLocked() const { return m_locked; }

private:
    bool m_locked = false;
    FileLocation m_location;
};
