#include "site/SiteFileTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "platform/FileErrors.h"
#include "platform/FileOperations.h"
#include "platform/FileRetryLog.h"
#include "platform/RetrySystemCalls.h"

void RequireNoLinkBelow(const FileLocation& folder, const FileLocation& location)
{
    const ConstData base = folder.Bytes();
    const ConstData whole = location.Bytes();
    if (!whole.StartsWith(base) || whole.Length() <= base.Length())
        return;
    const std::string path(whole.Chars(), whole.Length());
    for (size_t end = base.Length() + 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/')
            continue;
        struct stat st;
        if (::lstat(path.substr(0, end).c_str(), &st) != 0)
            return;
        if (S_ISLNK(st.st_mode))
            throw SymbolicLinkInSiteFolder();
    }
}

namespace {

const FileLocation& CheckedTarget(const FileLocation& folder, const FileLocation& target)
{
    RequireNoLinkBelow(folder, target);
    // A folder where the file goes stays there: refused now, before the content is written and before the
    // retrying move would pause 10 s over a failure that no pause can change.
    struct stat st;
    if (::lstat(target.LibPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw DirectoryFoundError(target, 0);
    return target;
}

// Six characters of the kind mkstemp uses.
std::string RandomSuffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string suffix(6, 'A');
    for (char& c : suffix) c = letters[pick(generator)];
    return suffix;
}

}  // namespace

mode_t NewSiteFileMode()
{
    return 0666 & ~ProcessUmask();
}

SiteFileTarget::SiteFileTarget(const FileLocation& folder, const FileLocation& target)
    : SiteFileTarget(folder, target, NewSiteFileMode())
{
}

SiteFileTarget::SiteFileTarget(const FileLocation& folder, const FileLocation& target, mode_t newFileMode)
    : m_target(CheckedTarget(folder, target)), m_mode(newFileMode)
{
    // Best without a name at all: no entry to make and rename away, nothing left behind by a crash.
    if (m_path.OpenUnnamed(m_target.Parent(), m_target)) return;
    OpenNamedTemporary(false);
}

void SiteFileTarget::OpenNamedTemporary(bool linkUnnamed)
{
    // Created in one step (O_EXCL), named as the other temporaries ("tavrix" and six characters).
    const std::string directory = m_target.Parent().LibPath() + "/tavrix";
    for (int attempt = 0;; ++attempt) {
        FileLocation candidate((directory + RandomSuffix()).c_str());
        bool made = false;
        try {
            made = linkUnnamed ? m_path.LinkAs(candidate) : (m_path.OpenNew(candidate), true);
        } catch (const FileExistsError&) {
        }
        if (made) {
            m_temporary = std::move(candidate);
            return;
        }
        if (attempt >= 100) throw CreateUniqueFileLocationFailed(0);
    }
}

SiteFileTarget::~SiteFileTarget()
{
    if (m_finished) return;
    try {
        Abandon();
    } catch (...) {
    }
}

void SiteFileTarget::SetModificationTime(Instant instant)
{
    // Set through the open file, before the move: no lookup of the path, and a failure leaves the target alone.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(instant.Microseconds() / 1000000), 0}};
    if (::futimens(m_path.Descriptor(), times) == 0) return;
    const int error = errno;
    if (error == ENOENT) throw FileNotFoundError(m_target, error);
    if (error == EACCES) throw FilePermissionError(m_target, error);
    throw FileIOError(m_target, error);
}

void SiteFileTarget::MoveIntoPlace()
{
    if (m_path.IsOpen()) {
        if (::fchmod(m_path.Descriptor(), m_mode) != 0)
            ThrowFileError(m_temporary.IsEmpty() ? m_target : m_temporary, errno);
        if (m_temporary.IsEmpty()) {
            // The unnamed file takes the target's name, whole, when nothing has it yet; over an existing
            // target it goes through a temporary name and a rename, so the old file stays until replaced.
            if (m_path.LinkAs(m_target)) {
                m_finished = true;
                m_path.Close();
                return;
            }
            OpenNamedTemporary(true);
        }
        m_path.Close();
    } else {
        UnixPlatform::Chmod(m_temporary, static_cast<uint32_t>(m_mode));
    }
    ForceMoveFileWithRetry(m_temporary, m_target, FileRetryLog());
    m_finished = true;
}

void SiteFileTarget::Commit()
{
    // The new content is on disk before the old file goes, so a crash leaves one of the two whole.
    if (m_path.IsOpen()) m_path.Flush();
    MoveIntoPlace();
    SyncParentDirectory(m_target);
}

void SiteFileTarget::CommitUnsynced()
{
    MoveIntoPlace();
}

void SiteFileTarget::Abandon()
{
    if (m_path.IsOpen()) m_path.Close();
    m_finished = true;
    if (!m_temporary.IsEmpty()) DeleteFile(m_temporary);  // an unnamed file went with its descriptor
}

void SiteFileSync::Add(const FileLocation& file)
{
    const FileLocation directory = file.Parent();
    if (m_directoryPaths.insert(directory.LibPath()).second) m_directories.push_back(directory);
}

void SiteFileSync::Sync()
{
    // One syncfs per file system writes every dirty inode and block in a batch; an fsync per file would
    // write each file's inode on its own.
    std::set<dev_t> synced;
    for (const FileLocation& directory : m_directories) {
        const int fd = UnixPlatform::RETRY_open(directory.LibPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd == -1) ThrowFileError(directory, errno);
        struct stat info {};
        int result = ::fstat(fd, &info);
        if (result == 0 && synced.insert(info.st_dev).second) result = ::syncfs(fd);
        const int error = errno;
        UnixPlatform::RETRY_close(fd);
        if (result == -1) ThrowFileError(directory, error);
    }
    m_directories.clear();
    m_directoryPaths.clear();
}
