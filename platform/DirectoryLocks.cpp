#include "platform/DirectoryLocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/RetrySystemCalls.h"
#include "platform/StoragePath.h"

namespace {

int64_t MonotonicMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::atomic<FileWriteLock::Clock> lockClock{&MonotonicMicroseconds};

// Between attempts on a lock someone else holds: a free lock is still taken at the first attempt.
void Pause()
{
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
}

FileLocation WithSuffix(const FileLocation& location, const char* suffix)
{
    const UStringRef<UTF8> path = location.PathRef();
    std::string text(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
    text += suffix;
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    return FileLocation(UStringRef<UTF8>(b, b + text.size()));
}

struct flock WholeFile(short type)
{
    struct flock request{};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    return request;
}

// Lock files are the owner's alone (0600), and a link planted at a lock file's name is refused, never followed.
int OpenLockFile(const FileLocation& lockFile)
{
    const int fd = UnixPlatform::RETRY_open3(lockFile.LibPath().c_str(),
                                             O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) FileErrors::ThrowOpenError(lockFile, errno);
    return fd;
}

// Whether another process holds a lock that keeps a lock of this type from being placed.
bool IsLockedAgainst(const FileLocation& lockFile, short type)
{
    FileWriteLock::FileDescriptor fd(OpenLockFile(lockFile));
    struct flock request = WholeFile(type);
    if (UnixPlatform::RETRY_fcntl(fd.Get(), F_GETLK, &request) == -1) {
        const int error = errno;
        fd.reset();
        FileErrors::ThrowLockError(lockFile, error);
    }
    return request.l_type != F_UNLCK;
}

}  // namespace

void FileWriteLock::FileDescriptor::reset(int next)
{
    if (fd != -1) UnixPlatform::RETRY_close(fd);
    fd = next;
}

FileLocation LockingDataLocation::WriteFileLocation() const
{
    return WithSuffix(*this, ".write");
}

FileLocation LockingDataLocation::ReadFileLocation() const
{
    return WithSuffix(*this, ".read");
}

bool LockingDataLocation::IsDataWriteLocked() const
{
    return IsLockedAgainst(WriteFileLocation(), F_RDLCK);
}

bool LockingDataLocation::IsDataReadLocked() const
{
    return IsLockedAgainst(ReadFileLocation(), F_WRLCK);
}

LockingDataLocation LockingDataLocation::MakeRoot()
{
    return LockingDataLocation(StoragePath::GetStorageLocation());
}

LockingDataLocation LockingDataLocation::MakeDirectoryLockLocation(const LockingDataLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    info.Set(location);
    const bool isDirectory = (info.state == 0 || info.state == 1) && S_ISDIR(info.target.st_mode);
    const FileLocation directory = isDirectory ? FileLocation(location) : location.Parent();
    return LockingDataLocation(WithSuffix(directory, "__DirectoryLock"));
}

FileWriteLock::Clock FileWriteLock::SetClock(Clock clock)
{
    return lockClock.exchange(clock ? clock : &MonotonicMicroseconds);
}

FileWriteLock::FileWriteLock(const LockingDataLocation& where, const TimeInterval& timeout) : location(where)
{
    Lock(timeout);
}

FileWriteLock::~FileWriteLock()
{
    try {
        Unlock();
    } catch (...) {
    }
}

bool FileWriteLock::Lock(const LockingDataLocation& where, const TimeInterval& timeout)
{
    if (where.Compare(location) != 0) {
        Unlock();
        location = where;
    }
    return Lock(timeout);
}

bool FileWriteLock::Lock(const TimeInterval& timeout)
{
    if (IsHeld()) return true;
    const FileLocation writeFile = location.WriteFileLocation();
    const FileLocation readFile = location.ReadFileLocation();
    FileDescriptor writeFd(OpenLockFile(writeFile));
    FileDescriptor readFd(OpenLockFile(readFile));

    const bool waitForever = timeout >= forever;
    const Clock clock = lockClock.load();
    const int64_t start = clock();
    // A clock that went back counts as the time being up, as one that passed the deadline does.
    auto timeIsUp = [&] {
        if (waitForever) return false;
        const int64_t now = clock();
        return now < start || now - start > timeout.Microseconds();
    };

    // Phase 1: the write file's exclusive lock.
    for (;;) {
        struct flock request = WholeFile(F_WRLCK);
        if (UnixPlatform::RETRY_fcntl(writeFd.Get(), F_SETLK, &request) != -1) break;
        const int error = errno;
        if (timeIsUp()) return false;
        if (error != EAGAIN && error != EACCES) FileErrors::ThrowLockError(writeFile, error);
        Pause();
    }
    // Phase 2: wait until no other process holds a lock on the read file.
    for (;;) {
        struct flock request = WholeFile(F_WRLCK);
        if (UnixPlatform::RETRY_fcntl(readFd.Get(), F_GETLK, &request) == -1) {
            const int error = errno;
            if (error == EAGAIN) continue;
            if (timeIsUp()) return false;
            if (error == EACCES) continue;
            FileErrors::ThrowLockError(readFile, error);
        }
        if (request.l_type == F_UNLCK) break;
        if (timeIsUp()) return false;
        Pause();
    }
    descriptor.reset(writeFd.Release());
    return true;
}

void FileWriteLock::Unlock()
{
    if (!IsHeld()) return;
    FileDescriptor held(descriptor.Release());
    for (;;) {
        struct flock request = WholeFile(F_UNLCK);
        if (UnixPlatform::RETRY_fcntl(held.Get(), F_SETLK, &request) != -1) return;
        const int error = errno;
        if (error == EAGAIN || error == EACCES) continue;
        held.reset();
        FileErrors::ThrowLockError(location.WriteFileLocation(), error);
    }
}

void FileWriteLock::EnsureReadWriteForUserOnly() const
{
    if (!IsHeld()) return;
    UnixPlatform::Chmod(location.WriteFileLocation(), 0600);
    UnixPlatform::Chmod(location.ReadFileLocation(), 0600);
}
