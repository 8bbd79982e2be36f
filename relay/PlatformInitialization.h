#pragma once
// The relay's storage location and its single-instance lock. At most one relay works on one storage directory:
// the relay body calls PlatformInitialize with its storage directory and then GetInstanceLock, once, before it
// opens or changes any stored data, and keeps the handle until the process ends.
//
// The lock is an fcntl write lock on ".KIVServiceRunning.write" (beside ".KIVServiceRunning.read") in the
// storage directory, held on an open descriptor: it ends with the process, also when that is killed, and lock
// files left on disk never block a new relay. Lock files are the owner's alone (0600) and are never followed
// through a link (platform/DirectoryLocks.h). A process never sees its own fcntl locks, and closing any
// descriptor of the write file drops them: nothing else in the process opens that file while the lock is held.

#include <memory>

#include "platform/DirectoryLocks.h"
#include "platform/FileLocation.h"

// Thrown by GetInstanceLock when another relay holds the lock or it cannot be taken; carries nothing.
class ServiceAlreadyRunning {};

// The holder of the single-instance lock, process-wide; not held until GetInstanceLock succeeds.
extern FileWriteLock KIVServiceRunningLock;

// Copies share one count; the last one to go runs the release function (which must not be null).
class OnlyInstanceLock {
public:
    explicit OnlyInstanceLock(void (*release)());

private:
    std::shared_ptr<void> m_release;
};

// Makes the directory the process-wide storage location; true for any location, also one that is missing.
bool PlatformInitialize(FileLocation storageDirectory);

// ".KIVServiceRunning" in the storage location (UnsetStorageLocation when none is set).
LockingDataLocation MakeKIVServiceRunningLocation();

// Takes the lock. Another process holding it: "KIVService is already running.\n" on standard error and
// ServiceAlreadyRunning. Taking it failing: "Unable to acquire KIVServiceRunningLock lock.\n" and
// ServiceAlreadyRunning. A test that cannot open the write file or fails otherwise throws its file error
// (a missing storage directory shows up here); no storage location throws UnsetStorageLocation.
OnlyInstanceLock GetInstanceLock();

// Releases the lock when it is held; the lock files stay.
void ReleaseSingleInstanceLock();
