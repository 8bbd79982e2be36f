#include "platform/DurableWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/FileErrors.h"
#include "platform/FileOperations.h"
#include "platform/TemporaryFiles.h"

namespace {

std::atomic<int> g_failStep{0};
std::atomic<int> g_failCode{0};

// True (errno set) when a test asked this step of the next write to fail; the request is used up.
bool Injected(DurableWriteFaults::Step step)
{
    int expected = static_cast<int>(step);
    if (expected == 0 || !g_failStep.compare_exchange_strong(expected, 0)) return false;
    errno = g_failCode.load();
    return true;
}

std::atomic<uint64_t> g_fileSyncs{0};
std::atomic<uint64_t> g_directorySyncs{0};

int FsyncRetrying(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Zero, or the errno of the failed step.
int OneDirectorySync(const std::string& directory)
{
    if (Injected(DurableWriteFaults::Step::DirectorySync)) return errno;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const bool synced = FsyncRetrying(fd) == 0;
    const int error = errno;
    // A close interrupted by a signal has released the descriptor on Linux: never retry it.
    const bool closed = ::close(fd) == 0;
    if (synced) g_directorySyncs.fetch_add(1, std::memory_order_relaxed);
    return !synced ? error : closed ? 0 : errno;
}

// Forces the directory to disk after a rename in it, so that the name survives a crash. Each writer forces it
// itself: the journal already commits together the forced writes that arrive while one commit runs.
bool SyncDirectory(const std::string& directory)
{
    const int error = OneDirectorySync(directory);
    errno = error;
    return error == 0;
}

bool SyncDirectoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return SyncDirectory(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)));
}

bool WriteAllBytes(int fd, ConstData data)
{
    const char* at = data.Chars();
    size_t left = data.Length();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool Replace(const std::string& path, const std::function<bool(int fd)>& write, const DurableWriteOptions& options,
             bool secret)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string temporary = path + ".tmp.XXXXXX";
    mode_t mode = secret ? 0600 : options.newFileMode;
    struct stat old;
    if (!secret && options.keepExistingMode && ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

    int fd;
    do {
        fd = ::mkostemp(&temporary[0], O_CLOEXEC);  // made 0600, exclusively
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    bool ok = (mode == 0600 || ::fchmod(fd, mode) == 0) && write(fd) &&
              !Injected(DurableWriteFaults::Step::Write) && !Injected(DurableWriteFaults::Step::Flush) &&
              FsyncRetrying(fd) == 0;
    int error = errno;
    if (ok) g_fileSyncs.fetch_add(1, std::memory_order_relaxed);
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        if (Injected(DurableWriteFaults::Step::Rename))
            ok = false;
        else if (options.onlyWhenAbsent)
            ok = ::link(temporary.c_str(), path.c_str()) == 0;
        else
            ok = ::rename(temporary.c_str(), path.c_str()) == 0;
        error = errno;
        if (ok && options.onlyWhenAbsent) ::unlink(temporary.c_str());
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return SyncDirectoryOf(path);
}

}  // namespace

bool ReplaceFileWhole(const std::string& path, const std::function<bool(int fd)>& write,
                      const DurableWriteOptions& options)
{
    return Replace(path, write, options, false);
}

void ReplaceFileWhole(const FileLocation& target, ConstData data, const DurableWriteOptions& options)
{
    target.RequireNonEmpty();
    if (!Replace(target.LibPath(), [data](int fd) { return WriteAllBytes(fd, data); }, options, false))
        ThrowFileError(target, errno);
}

void ReplaceSecretFileWhole(const FileLocation& target, SecretBytes& secret)
{
    target.RequireNonEmpty();
    const ConstData data = secret.Data();
    const bool ok = Replace(target.LibPath(), [data](int fd) { return WriteAllBytes(fd, data); }, {}, true);
    const int error = errno;
    secret.Wipe();
    if (!ok) ThrowFileError(target, error);
}

void MoveIntoPlaceDurably(const FileLocation& source, const FileLocation& target)
{
    ForceMoveFile(source, target);
    if (!SyncDirectoryOf(target.LibPath())) ThrowFileError(target.Parent(), errno);
}

void MoveIntoPlaceDurably(FileWritingPath& written, const FileLocation& source, const FileLocation& target)
{
    if (Injected(DurableWriteFaults::Step::Write) || Injected(DurableWriteFaults::Step::Flush))
        ThrowFileError(source, errno);
    if (written.IsOpen()) {
        written.Flush();
        g_fileSyncs.fetch_add(1, std::memory_order_relaxed);
    }
    written.Close();
    if (Injected(DurableWriteFaults::Step::Rename)) ThrowFileError(target, errno);
    MoveIntoPlaceDurably(source, target);
}

ForcedWriteCounts ForcedWrites()
{
    return {g_fileSyncs.load(std::memory_order_relaxed), g_directorySyncs.load(std::memory_order_relaxed)};
}

namespace DurableWriteFaults {
void FailNextAt(Step step, int code)
{
    g_failCode = code;
    g_failStep = static_cast<int>(step);
}
}  // namespace DurableWriteFaults
