#include "settings/SettingsFileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int Close(int fd)
{
    // A close interrupted by a signal has released the descriptor on Linux: never retry it.
    return ::close(fd);
}

int FsyncRetrying(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool SyncDirectoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = FsyncRetrying(fd) == 0;
    return Close(fd) == 0 && synced;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::function<bool(int fd)>& write, mode_t newFileMode)
{
    if (path.empty()) return false;
    // A name of its own for every write, in the same directory so that the rename stays atomic: two writers
    // of one file must not truncate or mix each other's half-written content.
    std::string temporary = path + ".tmp.XXXXXX";

    mode_t mode = newFileMode;
    struct stat old;
    if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

    int fd;
    do {
        fd = ::mkostemp(&temporary[0], O_CLOEXEC);  // created 0600, exclusively
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    bool ok = ::fchmod(fd, mode) == 0 && write(fd) && FsyncRetrying(fd) == 0;
    ok = Close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return SyncDirectoryOf(path);
}
