#include "relay/PlatformInitialization.h"

#include <cstdio>

#include "platform/StoragePath.h"

FileWriteLock KIVServiceRunningLock;

namespace {

void WriteToStandardError(const char* line)
{
    std::fputs(line, stderr);
    std::fflush(stderr);
}

}  // namespace

OnlyInstanceLock::OnlyInstanceLock(void (*release)())
    : m_release(nullptr, [release](void*) {
          try {
              release();
          } catch (...) {
              // A lock that cannot be removed ends with the process.
          }
      })
{
}

bool PlatformInitialize(FileLocation storageDirectory)
{
    StoragePath::SetStorageLocation(storageDirectory);
    return true;
}

LockingDataLocation MakeKIVServiceRunningLocation()
{
    return LockingDataLocation(StoragePath::GetStorageLocation().Child(U8(".KIVServiceRunning")));
}

OnlyInstanceLock GetInstanceLock()
{
    const LockingDataLocation location = MakeKIVServiceRunningLocation();
    if (location.IsDataWriteLocked()) {
        WriteToStandardError("KIVService is already running.\n");
        throw ServiceAlreadyRunning();
    }
    try {
        // Without a time limit this returns only once the lock is held.
        KIVServiceRunningLock.Lock(location, FileWriteLock::forever);
    } catch (...) {
        WriteToStandardError("Unable to acquire KIVServiceRunningLock lock.\n");
        throw ServiceAlreadyRunning();
    }
    return OnlyInstanceLock(&ReleaseSingleInstanceLock);
}

void ReleaseSingleInstanceLock()
{
    KIVServiceRunningLock.Unlock();
}
