#include "downloadplugins/DownloadPluginFileChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/LogStreamHandler.h"
#include "platform/FileErrors.h"

namespace {

constexpr off_t kMessageLimit = off_t{64} << 20;

std::string Display(const FileLocation& location)
{
    const AutoUString<UTF8> path = location.GetDisplayPath();
    return std::string(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
}

[[noreturn]] void Refuse(const std::string& text)
{
    LogStreamHandler(U8("critical"), U8("")) << text;
    throw DownloadPluginFileRefused(text);
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

bool OwnedAndNotWritableByOthers(uid_t owner, mode_t mode)
{
    return (owner == ::geteuid() || owner == 0) && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string ReadInboxMessage(const FileLocation& message)
{
    const std::string path = message.LibPath();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) Refuse("DownloadPluginManager: Refusing inbox message (a link): " + Display(message));
        ThrowFileError(message, error);
    }
    const Fd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) ThrowFileError(message, errno);
    if (!S_ISREG(info.st_mode))
        Refuse("DownloadPluginManager: Refusing inbox message (not a regular file): " + Display(message));
    if (!OwnedAndNotWritableByOthers(info.st_uid, info.st_mode))
        Refuse("DownloadPluginManager: Refusing inbox message (owner or permissions): " + Display(message));
    if (info.st_size > kMessageLimit)
        Refuse("DownloadPluginManager: Refusing inbox message (too large): " + Display(message));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ThrowFileError(message, errno);
        if (got == 0) break;
        if (static_cast<off_t>(bytes.size() + static_cast<size_t>(got)) > kMessageLimit)
            Refuse("DownloadPluginManager: Refusing inbox message (too large): " + Display(message));
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

void CheckPluginLocation(const FileLocation& program)
{
    const ConstData bytes = program.Bytes();
    if (bytes.IsEmpty() || bytes[0] != '/')
        Refuse("DownloadPluginManager: Refusing plugin with a relative path: " + Display(program));
}

int CheckPluginProgram(const FileLocation& program)
{
    CheckPluginLocation(program);
    struct stat info {};
    if (::lstat(program.LibPath().c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return error;
        Refuse("DownloadPluginManager: Refusing plugin " + Display(program) + ": " + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode))
        Refuse("DownloadPluginManager: Refusing plugin (not a regular file): " + Display(program));
    if (!OwnedAndNotWritableByOthers(info.st_uid, info.st_mode))
        Refuse("DownloadPluginManager: Refusing plugin (owner or permissions): " + Display(program));
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        Refuse("DownloadPluginManager: Refusing plugin (not executable): " + Display(program));
    return 0;
}

bool CheckInbox(const FileLocation& inbox)
{
    struct stat info {};
    const std::string path = inbox.LibPath();
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        LogStreamHandler(U8("critical"), U8(""))
            << "DownloadPluginManager: The inbox is not a folder of the relay's user; plugin messages are refused: "
            << Display(inbox);
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
        LogStreamHandler(U8("critical"), U8(""))
            << "DownloadPluginManager: The inbox cannot be made private; plugin messages are refused: "
            << Display(inbox);
        return false;
    }
    return true;
}
