/*
 * Turns a site's numbers into the path of its mirror folder and keeps the process's set of folders
 * in use. A token hands its location to the one MirrorDirectoryLock. A folder stays taken through
 * its entry in that set, while the access lock is held just for the moment of an insert, an erase
 * or a lookup. Nothing here touches the disk.
 */
#include "gather/MirrorFolders.h"

#include "core/AsciiNumerals.h"
#include "text/EncodingCast.h"
#include "text/ExceptionPL.h"
#include "text/MakeUString.h"

namespace {

UStringRef<UTF8> Decimal(const USAsciiStringOfCapacity<10>& digits) { return EncodingCast<UTF8>(ConstData(digits)); }

}  // namespace

UStringRef<UTF8> MirrorDirectoryPrefix() { return U8("trennavarmirror_"); }
UStringRef<UTF8> ManyMirrorDirectoryPrefix() { return U8("manymirror_"); }

FileLocation MakeMirroredSiteLocation(const FileLocation& base, uint32_t siteID, uint32_t version,
                                      ConstManyVersionRef manyVersion)
{
    // Site 12 at version 7 without a many-version gives "trennavarmirror_12_7"; with one, the
    // other prefix is used and the CRC in decimal follows as a third number.
    const bool single = manyVersion == ConstManyVersionRef();
    AutoUString<UTF8> name = MakeUString(single ? MirrorDirectoryPrefix() : ManyMirrorDirectoryPrefix());
    name += Decimal(MakeAsciiDecimalNumeral(siteID));
    name += U8("_");
    name += Decimal(MakeAsciiDecimalNumeral(version));
    if (!single) {
        name += U8("_");
        name += Decimal(MakeAsciiDecimalNumeral(CRC(manyVersion)));
    }
    return base.Child(name);
}

// A function-local static: its initialisation is thread-safe, so two first calls make one object.
MirrorDirectoryLock& MirrorDirectoryLock::The()
{
    static MirrorDirectoryLock lock;
    return lock;
}

void MirrorDirectoryLock::AcquireLock(const FileLocation& location)
{
    AccessLocker hold(m_lock);
    // The insert is test and claim in one step under the lock, so of two threads asking for one
    // folder exactly one gets it.
    if (!m_locked.insert(location).second)
        throw ExceptionPL(U8("MirrorDirectoryLock: Cannot acquire lock... already locked"));
}

void MirrorDirectoryLock::ReleaseLock(const FileLocation& location)
{
    AccessLocker hold(m_lock);
    m_locked.erase(location);
}

bool MirrorDirectoryLock::IsLocked(const FileLocation& location)
{
    AccessLocker hold(m_lock);
    return m_locked.count(location) != 0;
}

MirrorDirectoryLockToken::~MirrorDirectoryLockToken()
{
    if (m_locked) {
        MirrorDirectoryLock::The().ReleaseLock(m_location);
        m_locked = false;
    }
}

void MirrorDirectoryLockToken::AcquireLock(const FileLocation& location)
{
    if (m_locked)
        throw ExceptionPL(U8("MirrorDirectoryLockToken: AcquireLock called when it is already locked"));
    // m_locked is set last: if the claim throws, the destructor must not erase the other holder's
    // entry.
    m_location = location;
    MirrorDirectoryLock::The().AcquireLock(location);
    m_locked = true;
}
