/*
 * Opens files for writing and writes to them at their end, at a position or as a stream. The
 * openers that take a name differ only in the flags they give Open, which records the location
 * before anything can fail, because ThrowWritingError names it. Stream data goes from FileDataSink
 * through its writer to the UnixPlatform writer, which keeps the position and borrows the
 * descriptor from the path, so the path must stay open until the stream ends.
 */
#include "platform/FileWriting.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/CheckedArithmetic.h"
#include "platform/FileErrors.h"
#include "platform/FileRetry.h"
#include "platform/RetrySystemCalls.h"

namespace UnixPlatform {

void FileWritingPath::ThrowWritingError(int32_t code) const
{
    switch (code) {
    case EEXIST:
        throw FileExistsError(location, code);
    case ENOSPC:
        throw FileDiskFullError(location, code);
    default:
        ThrowFileError(location, code);
    }
    // Keeps the promise of [[noreturn]] should the default case ever come back from its call.
    throw FileIOError(location, code);
}

void FileWritingPath::Open(const ::FileLocation& where, int flags)
{
    Close();
    location = where;
    endUnseekable = false;
    if (where.IsEmpty()) throw EmptyFileLocationError();
    const int fd = RETRY_open3(where.LibPath().c_str(), flags | O_RDWR | O_CLOEXEC, 0666);
    if (fd == -1) ThrowWritingError(errno);
    descriptor = fd;
}

void FileWritingPath::OpenExisting(const ::FileLocation& where)
{
    Open(where, 0);
}

void FileWritingPath::OpenNew(const ::FileLocation& where)
{
    Open(where, O_CREAT | O_EXCL);
}

void FileWritingPath::OpenExistingOrNew(const ::FileLocation& where)
{
    Open(where, O_CREAT);
}

void FileWritingPath::OpenNewOrAsNew(const ::FileLocation& where)
{
    Open(where, O_CREAT | O_TRUNC);
}

void FileWritingPath::OpenAppending(const ::FileLocation& where)
{
    Open(where, O_CREAT | O_APPEND);
}

void FileWritingPath::Append(ConstData data)
{
    if (!IsOpen()) throw FileNotOpenError(location, 0);
    const unsigned char* p = data.begin();
    size_t left = data.Length();
    while (left != 0) {
        // No offset is given: O_APPEND makes the kernel find the end at each write. After a short
        // write, say 6 bytes of 10, the other 4 go to the end as it is then, so another process's
        // bytes may lie between.
        const ssize_t n = ::write(descriptor, p, left);
        if (n == -1) {
            if (errno == EINTR) continue;
            ThrowWritingError(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

namespace {

// Naming an unnamed file goes through its /proc/self/fd link (linkat with AT_EMPTY_PATH needs a privilege).
bool CanNameUnnamedFiles()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Set once and not cleared again: one refusal sends later calls for every folder down the caller's
// usual road. Relaxed order is enough, as the flag guards no other data and a late reader merely
// makes one more failing open.
std::atomic<bool> unnamedUnsupported{false};

}  // namespace

bool FileWritingPath::OpenUnnamed(const ::FileLocation& folder, const ::FileLocation& shownAs)
{
    Close();
    if (folder.IsEmpty() || unnamedUnsupported.load(std::memory_order_relaxed) || !CanNameUnnamedFiles())
        return false;
    const int fd = RETRY_open3(folder.LibPath().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd == -1) {
        // The kernel or the file system has no unnamed files: not worth asking again for every file.
        if (errno == EOPNOTSUPP || errno == EISDIR) unnamedUnsupported.store(true, std::memory_order_relaxed);
        return false;
    }
    location = shownAs;
    endUnseekable = false;
    descriptor = fd;
    return true;
}

bool FileWritingPath::LinkAs(const ::FileLocation& name)
{
    if (!IsOpen()) throw FileNotOpenError(name, 0);
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open file and
    // not the entry itself. linkat does not replace an existing name, which makes EEXIST an
    // ordinary answer here.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.LibPath().c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    const int error = errno;
    if (error == EEXIST) return false;
    ThrowWritingError(error);
}

void FileWritingPath::Flush() const
{
    if (::fsync(descriptor) == -1) ThrowWritingError(errno);
}

void FileWritingPath::FlushOnBrokenFilesystemsWithRetry(const ::FileLocation& where, const FileRetryLog& log) const
{
    RunFileRetry(kShortFileRetry, U8("FlushOnBrokenFilesystems"), &where, nullptr, log,
                 [this] { FlushOnBrokenFilesystems(); });
}

void FileWritingPath::SetLength(uint64_t length)
{
    if (length > static_cast<uint64_t>(INT64_MAX)) ThrowWritingError(EINVAL);
    // A length of 0 always takes this branch, so length - 1 below cannot wrap around.
    if (Length() >= length) {
        int result;
        do {
            result = ::ftruncate(descriptor, static_cast<off_t>(length));
        } while (result == -1 && errno == EINTR);
        if (result == -1) ThrowWritingError(errno);
        return;
    }
    const unsigned char zero = 0;
    for (;;) {
        // One zero byte at the last offset extends the file, and the gap before it reads as zeros:
        // growing 10 bytes to 4096 writes only at offset 4095. The seek is repeated with each
        // attempt and moves the descriptor's own offset.
        if (Seek64(descriptor, static_cast<int64_t>(length - 1), SEEK_SET) == -1) ThrowWritingError(errno);
        const ssize_t n = ::write(descriptor, &zero, 1);
        if (n == 1) return;
        if (n == -1 && errno != EINTR) ThrowWritingError(errno);
    }
}

FileWriter& FileWriter::operator<<(ConstData data)
{
    // Empty data returns before the open check, so it succeeds even on a writer that was not
    // started.
    if (data.Length() == 0) return *this;
    if (!path || !path->IsOpen()) throw FileNotOpenError(path ? path->Location() : ::FileLocation(), 0);
    auto fail = [this](int code) {
        if (code == EINVAL) throw FileSeekError(path->Location(), code);
        path->ThrowWritingError(code);
    };
    const unsigned char* p = data.begin();
    size_t left = data.Length();
    bool positioned = true;  // until the descriptor turns out not to seek
    while (left != 0) {
        // Tested on each pass because position grows; beyond INT64_MAX the cast to a signed offset
        // would turn negative.
        if (position > static_cast<uint64_t>(INT64_MAX)) fail(EINVAL);
        // A positioned write spares the seek; a descriptor that cannot seek takes the old road and its errors.
        ssize_t n = -1;
        if (positioned) {
            n = ::pwrite(path->Descriptor(), p, left, static_cast<off_t>(position));
            if (n == -1 && errno == ESPIPE) positioned = false;
        }
        // Not an else: after ESPIPE the same pass goes on here, so the n and errno tested below
        // belong to this write and not to the refused pwrite.
        if (!positioned) {
            if (Seek64(path->Descriptor(), static_cast<int64_t>(position), SEEK_SET) == -1) fail(errno);
            n = ::write(path->Descriptor(), p, left);
        }
        if (n == -1) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
        // Counts only what was written. From position 100, a write of 6 bytes out of 10 leaves 4
        // for position 106, and after an exception the position still tells how far the data got.
        position += static_cast<uint64_t>(n);
    }
    return *this;
}

}  // namespace UnixPlatform

void FileDataSink::Start()
{
    // The call operator must have set the path first. A second Start goes back to the same offset
    // and writes over the earlier stream.
    writer.Start(*path, offset);
}

void FileDataSink::Receive(ConstData data)
{
    writer << data;
}

void FileDataSink::ReceiveEnd()
{
    if (flushMode == FlushOnEnd) path->Flush();
}
