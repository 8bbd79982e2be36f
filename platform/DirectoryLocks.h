#pragma once
// Locks between processes over data they share on disk. The data's location text followed by ".write" and by
// ".read" names two lock files beside it. A writer holds an exclusive fcntl record lock on the write file and,
// while holding it, waits until no other process holds any lock on the read file; readers of other processes
// hold shared locks on the read file. The locks belong to the process: a process never conflicts with itself,
// closing any descriptor of a lock file releases its locks there, and a holder that dies frees them at once.
// So the tests of a location are used only where this process holds no lock, and a FileWriteLock belongs to one
// thread.
//
// Lock files are created 0600 (O_NOFOLLOW: a link planted at the name is refused, never followed) and never
// deleted.

#include "platform/FileLocation.h"
#include "text/time/TimeInterval.h"

class LockingDataLocation : public FileLocation {
public:
    LockingDataLocation() = default;
    explicit LockingDataLocation(const FileLocation& location) : FileLocation(location) {}

    // Whether another process holds the write lock.
    bool IsDataWriteLocked() const;
    // Whether another process holds any lock on the read file.
    bool IsDataReadLocked() const;

    FileLocation WriteFileLocation() const;
    FileLocation ReadFileLocation() const;

    // The storage location (StoragePath) as a locking location.
    static LockingDataLocation MakeRoot();
    // The location itself when it is a directory, else its parent, with "__DirectoryLock" appended to its text.
    static LockingDataLocation MakeDirectoryLockLocation(const LockingDataLocation& location);
};

class FileWriteLock {
public:
    // The largest TimeInterval: wait for ever.
    static constexpr TimeInterval forever = TimeInterval(INT64_MAX);

    // The clock of the time-outs (monotonic microseconds); tests inject their own.
    using Clock = int64_t (*)();

    FileWriteLock() = default;
    // Stores the location and tries Lock with the time-out; the outcome shows in IsHeld().
    FileWriteLock(const LockingDataLocation& location, const TimeInterval& timeout);
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;
    ~FileWriteLock();

    // True when the lock is held on return; false at the time-out, holding nothing.
    bool Lock(const TimeInterval& timeout);
    // With another location than the stored one: Unlock first and store it.
    bool Lock(const LockingDataLocation& location, const TimeInterval& timeout);
    void Unlock();
    // While held: the lock files' permission bits become 0600.
    void EnsureReadWriteForUserOnly() const;

    bool IsHeld() const { return descriptor.Get() != -1; }

    static Clock SetClock(Clock clock);

    class FileDescriptor {
    public:
        FileDescriptor() = default;
        explicit FileDescriptor(int fd) : fd(fd) {}
        FileDescriptor(const FileDescriptor&) = delete;
        FileDescriptor& operator=(const FileDescriptor&) = delete;
        ~FileDescriptor() { reset(); }
        int Get() const { return fd; }
        int Release()
        {
            const int held = fd;
            fd = -1;
            return held;
        }
        void reset(int next = -1);

    private:
        int fd = -1;
    };

private:
    FileDescriptor descriptor;
    LockingDataLocation location;
};
