/*
 * Takes a snapshot of a path with lstat and, for a link, stat, and answers type and time questions
 * from it. The snapshot's state decides whether its fields mean anything: 3 makes the type tests
 * throw, 2 makes them answer false. FileItem keeps the snapshot it was given, while the
 * FileLocation tests take a new one on each call. Checksum and IsReadOnly go to the disk instead.
 */
#include "platform/FileItem.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/FileErrors.h"
#include "platform/FileReading.h"
#include "platform/FileRetry.h"

namespace UnixPlatform {

UnixFileInfo::UnixFileInfo() : state(3)
{
    // Clears padding bytes as well as fields; operator== compares the records with memcmp.
    std::memset(&target, 0, sizeof target);
    std::memset(&own, 0, sizeof own);
}

int32_t UnixFileInfo::Set(const ::FileLocation& location)
{
    std::string path;
    try {
        path = location.LibPath();
    } catch (...) {
        *this = UnixFileInfo();
        return EINVAL;
    }
    if (::lstat64(path.c_str(), &own) != 0) {
        const int error = errno;
        *this = UnixFileInfo();
        return error;
    }
    if (S_ISLNK(own.st_mode)) {
        // Any failure here gives state 2, not just a missing target: a loop of links counts as
        // dangling too.
        if (::stat64(path.c_str(), &target) != 0) {
            const int error = errno;
            // Nothing from an earlier Set may remain, because target is all zero in state 2.
            std::memset(&target, 0, sizeof target);
            state = 2;
            return error;
        }
        state = 1;
        return 0;
    }
    target = own;
    state = 0;
    return 0;
}

Instant UnixFileInfo::ModificationTime() const
{
    return Instant(static_cast<int64_t>(target.st_mtime) * 1000000);
}

Instant UnixFileInfo::AccessTime() const
{
    return Instant(static_cast<int64_t>(target.st_atime) * 1000000);
}

void UnixFileInfo::SetModificationTime(Instant instant)
{
    target.st_mtime = static_cast<time_t>(instant.Microseconds() / 1000000);
}

bool operator==(const UnixFileInfo& a, const UnixFileInfo& b)
{
    if (a.state == 3 || b.state == 3) return false;
    return a.state == b.state && std::memcmp(&a.target, &b.target, sizeof a.target) == 0 &&
           std::memcmp(&a.own, &b.own, sizeof a.own) == 0;
}

bool FileItem::IsFile() const
{
    if (info.state == 3) throw FileItemError(location, 0);
    if (info.state == 2) return false;
    return S_ISREG(info.target.st_mode);
}

bool FileItem::IsDirectory() const
{
    if (info.state == 3) throw FileItemError(location, 0);
    if (info.state == 2) return false;
    return S_ISDIR(info.target.st_mode);
}

Instant FileItem::ModificationTime() const
{
    if (info.state == 3) throw FileItemError(location, 0);
    return info.ModificationTime();
}

void FileItem::SetModificationTime(Instant instant)
{
    if (info.state == 3) throw InvalidStats();
    // The record is updated first because the array below is filled from it, so after a failed
    // utimes it already holds the new time. Fractions are cut: 7900000 microseconds sets 7 s.
    // utimes follows links, which matches the use of target here.
    info.SetModificationTime(instant);
    timeval times[2];
    times[0].tv_sec = info.target.st_atime;
    times[0].tv_usec = 0;
    times[1].tv_sec = info.target.st_mtime;
    times[1].tv_usec = 0;
    if (::utimes(location.LibPath().c_str(), times) != 0) {
        const int error = errno;
        if (error == ENOENT) throw FileNotFoundError(location, error);
        if (error == EACCES) throw FilePermissionError(location, error);
        throw FileIOError(location, error);
    }
}

void FileItem::HandleGetError(int32_t errorNumber, bool ignoreDangling) const
{
    if (MustReportError(ignoreDangling)) ThrowFileError(location, errorNumber);
}

// The disk tests of a location, built on the file information.

bool FileLocation::IsFile() const
{
    UnixFileInfo info;
    info.Set(::FileLocation(*this));
    if (info.state == 3) throw InvalidStats();
    if (info.state == 2) return false;
    return S_ISREG(info.target.st_mode);
}

bool FileLocation::IsDirectory() const
{
    UnixFileInfo info;
    info.Set(::FileLocation(*this));
    if (info.state == 3) throw InvalidStats();
    if (info.state == 2) return false;
    return S_ISDIR(info.target.st_mode);
}

bool FileLocation::IsReadOnly() const
{
    if (IsEmpty()) throw EmptyFileLocationError();
    if (::access(LibPath().c_str(), W_OK) == 0) return false;
    const int error = errno;
    // Only a refusal or a read-only file system counts as read-only; a missing path throws
    // FileNotFoundError.
    if (error == EACCES || error == EROFS) return true;
    ThrowFileError(*this, error);
    return false;
}

}  // namespace UnixPlatform

FileItem::FileItem(const FileLocation& where)
{
    location = where;
    info.state = 3;
    // A missing path gives state 3 and a dangling link state 2; with false passed, neither is
    // excused. A result of 0 passes through without a throw.
    HandleGetError(info.Set(location), false);
}

namespace {
std::atomic<FileChecksumReceiverMaker> checksumMaker{nullptr};
}  // namespace

FileChecksumReceiverMaker SetFileChecksumReceiverMaker(FileChecksumReceiverMaker maker)
{
    return checksumMaker.exchange(maker);
}

uint32_t FileItem::Checksum() const
{
    const FileChecksumReceiverMaker maker = checksumMaker.load();
    if (!maker) throw FileChecksumUnavailable();
    const std::unique_ptr<FileChecksumReceiver> receiver = maker();
    ReadFile(location, *receiver, 0, nullptr);
    // The receiver is made anew on each call, so no earlier file's register carries over. With a
    // register starting at 0xFFFFFFFF, an empty file gives 0.
    return ~receiver->Register();
}

void FileItem::SetModificationTimeWithRetry(Instant instant, const FileRetryLog& log)
{
    // Each attempt runs the whole method again, which does no harm because it sets an absolute
    // time.
    RunFileRetry(kShortFileRetry, U8("SetModificationTime"), &location, nullptr, log,
                 [this, instant] { SetModificationTime(instant); });
}
