#include "downloadplugins/DownloadPluginProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/MilliSecondSleep.h"
#include "crypto/OpenSSLHashValueJSON.h"
#include "downloadplugins/DownloadPluginFileChecks.h"
#include "downloadplugins/DownloadPluginStatus.h"
#include "downloadplugins/DownloadPluginText.h"
#include "formats/JSONSerialize.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileRetryLog.h"
#include "platform/TemporaryFiles.h"
#include "platform/TextFiles.h"
#include "text/Local8Bit.h"
#include "text/UStringBuilder.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

using downloadplugin::Std;
using downloadplugin::View;

class DownloadPluginBaseProcess::Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

class DownloadPluginBaseProcess::OwnedArgumentFile {
public:
    explicit OwnedArgumentFile(const FileLocation& location) : location(location) {}
    ~OwnedArgumentFile()
    {
        try {
            DisposeByRemovingFile::Dispose(location);
        } catch (...) {
            // A destructor cannot report it; the file stays in the temporary folder.
        }
    }
    OwnedArgumentFile(const OwnedArgumentFile&) = delete;
    OwnedArgumentFile& operator=(const OwnedArgumentFile&) = delete;
    FileLocation location;
};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class Pipe {
public:
    Pipe()
    {
        if (::pipe2(ends, O_CLOEXEC) != 0) throw ExceptionPL(U8("Failed to create pipe"));
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void CloseRead() { Close(ends[0]); }
    void CloseWrite() { Close(ends[1]); }
    int Read() const { return ends[0]; }
    int Write() const { return ends[1]; }
    int TakeWrite()
    {
        const int fd = ends[1];
        ends[1] = -1;
        return fd;
    }

private:
    static void Close(int& fd)
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int ends[2] = {-1, -1};
};

std::string SystemErrorText(int error)
{
    char buffer[256];
    // The GNU form returns the text, which may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// In the forked child: only calls that are safe between fork and exec.
[[noreturn]] void RunChild(const char* path, char** argv, int input, int go, int failure, const int* unused,
                           int unusedCount)
{
    // The go pipe ends only when no writer is left, this process's copy included.
    for (int i = 0; i < unusedCount; ++i)
        if (unused[i] >= 0) ::close(unused[i]);
    if (input >= 0) {
        if (::dup2(input, 0) < 0) {
            const int error = errno;
            (void)!::write(failure, &error, sizeof error);
            ::_exit(127);
        }
    }
    char ready = 0;
    while (::read(go, &ready, 1) < 0 && errno == EINTR) {
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal : {SIGPIPE, SIGALRM, SIGTERM, SIGINT, SIGCHLD}) ::sigaction(signal, &standard, nullptr);
    // Every inherited descriptor above 2 ends at exec; the failure pipe already does.
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd)
            if (fd != failure) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execv(path, argv);
    const int error = errno;
    (void)!::write(failure, &error, sizeof error);
    ::_exit(127);
}

// 1 exited (reaped now or elsewhere), 0 still running, -1 another error.
int PollChild(pid_t pid, int pidfd)
{
    for (;;) {
        if (pidfd >= 0) {
            siginfo_t info {};
            if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0)
                return info.si_pid == 0 ? 0 : 1;
        } else {
            const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
            if (result == pid) return 1;
            if (result == 0) return 0;
        }
        if (errno == EINTR) continue;
        return errno == ECHILD ? 1 : -1;
    }
}

// The child's pidfd, or -1 where the kernel has none.
int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

void DisposeArgvByFree::Dispose(char**& argv)
{
    for (char** entry = argv; *entry != nullptr; ++entry) std::free(*entry);
    std::free(argv);
    argv = nullptr;
}

void DownloadPluginBaseProcess::DisposeByRemovingFile::Dispose(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0) return;
    DeleteFileWithRetry(location, FileRetryLog());
}

const char* DownloadPluginBaseProcess::SkipBlank(const char* at, const char* end)
{
    while (at != end && IsBlank(*at)) ++at;
    return at;
}

const char* DownloadPluginBaseProcess::SkipArg(const char* at, const char* end)
{
    bool quoted = false;
    while (at != end) {
        if (*at == '\\' && at + 1 != end && at[1] == '"') {
            at += 2;
            continue;
        }
        if (*at == '"')
            quoted = !quoted;
        else if (!quoted && IsBlank(*at))
            break;
        ++at;
    }
    return at;
}

char* DownloadPluginBaseProcess::CopyStringRemovingMarks(const char* begin, const char* end)
{
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(end - begin) + 1));
    if (copy == nullptr) return nullptr;
    char* out = copy;
    for (const char* at = begin; at != end; ++at) {
        if (*at == '\\' && at + 1 != end && at[1] == '"') {
            *out++ = '"';
            ++at;
        } else if (*at != '"') {
            *out++ = *at;
        }
    }
    *out = '\0';
    return copy;
}

Owned<char**, DisposeArgvByFree> DownloadPluginBaseProcess::ComputeArgv(const std::string& path,
                                                                        const std::string& arguments)
{
    const char* const begin = arguments.data();
    const char* const end = begin + arguments.size();
    std::vector<std::pair<const char*, const char*>> found;
    for (const char* at = SkipBlank(begin, end); at != end; at = SkipBlank(at, end)) {
        const char* const stop = SkipArg(at, end);
        found.emplace_back(at, stop);
        at = stop;
    }
    char** argv = static_cast<char**>(std::calloc(found.size() + 2, sizeof(char*)));
    if (argv == nullptr) throw ExceptionPL(U8("Out of memory processing argv"));
    Owned<char**, DisposeArgvByFree> owned(argv);
    // The path is copied whole, never split or unquoted.
    argv[0] = ::strdup(path.c_str());
    if (argv[0] == nullptr) throw ExceptionPL(U8("Out of memory processing argv"));
    for (size_t i = 0; i < found.size(); ++i) {
        argv[i + 1] = CopyStringRemovingMarks(found[i].first, found[i].second);
        if (argv[i + 1] == nullptr) throw ExceptionPL(U8("Out of memory processing argv"));
    }
    return owned;
}

void DownloadPluginBaseProcess::StartProcess(const FileLocation& program, const UStringRef<UTF8>& argument,
                                             const UnixDownloadPluginBaseProcessFailureHandler& failure,
                                             bool inputPipe)
{
    const int missing = CheckPluginProgram(program);
    if (missing != 0) {
        failure(View(SystemErrorText(missing)));
        return;
    }
    const std::string path = program.LibPath();
    const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(argument);
    const std::string arguments(reinterpret_cast<const char*>(local.begin()), local.SizeInUnits());
    const Owned<char**, DisposeArgvByFree> argv = ComputeArgv(path, arguments);

    std::unique_ptr<Pipe> input;
    if (inputPipe) input = std::make_unique<Pipe>();
    Pipe go;
    Pipe failed;
    const pid_t pid = ::fork();
    if (pid < 0) throw ExceptionPL(U8("Failed to create plugin process"));
    if (pid == 0) {
        const int unused[] = {go.Write(), failed.Read(), input ? input->Write() : -1};
        RunChild(path.c_str(), argv.Get(), input ? input->Read() : -1, go.Read(), failed.Write(), unused, 3);
    }

    go.CloseRead();
    failed.CloseWrite();
    // Taken while the child waits for the go byte, so it cannot name another process.
    const int pidfd = OpenPidfd(pid);
    m_pid = pid;
    m_pidfd = std::make_shared<Descriptor>(pidfd);
    go.CloseWrite();
    if (input) {
        input->CloseRead();
        m_input = std::make_shared<Descriptor>(input->TakeWrite());
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(failed.Read(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof error)) return;  // exec succeeded

    // The child exits right after its report; reap it unless the relay's SIGCHLD handling does. Bounded, so
    // the gather thread never hangs on it.
    for (int poll = 0; poll < 3000 && PollChild(pid, pidfd) == 0; ++poll) MilliSecondSleep(10);
    m_pid = 0;
    m_input.reset();
    failure(View(SystemErrorText(error)));
}

void DownloadPluginBaseProcess::Kill()
{
    if (m_pid == 0) return;
    if (m_pidfd && m_pidfd->fd >= 0)
        ::syscall(SYS_pidfd_send_signal, m_pidfd->fd, SIGTERM, nullptr, 0);
    else
        ::kill(m_pid, SIGTERM);
    m_pid = 0;
}

bool DownloadPluginBaseProcess::Running() const
{
    if (m_pid == 0) return false;
    return PollChild(m_pid, m_pidfd ? m_pidfd->fd : -1) == 0;
}

bool DownloadPluginBaseProcess::Wait(const volatile int& stop, uint32_t n) const
{
    if (m_pid == 0) return true;
    for (uint32_t poll = 0; poll <= n; ++poll) {
        const int state = PollChild(m_pid, m_pidfd ? m_pidfd->fd : -1);
        if (state == 1) return true;
        if (state < 0 || stop != 0) return false;
        if (poll < n) MilliSecondSleep(1000);
    }
    return false;
}

bool DownloadPluginBaseProcess::Notify(const UStringRef<UTF8>& text) const
{
    if (!m_input || m_input->fd < 0) return false;
    std::string line = Std(text);
    line += '\n';
    ssize_t written = 0;
    do {
        written = ::write(m_input->fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(line.size());
}

const FileLocation& DownloadPluginBaseProcess::ArgumentFile() const
{
    static const FileLocation none;
    return m_argumentFile ? m_argumentFile->location : none;
}

DownloadPluginProcess::DownloadPluginProcess(const FileLocation& argumentFile)
{
    m_argumentFile = std::make_shared<OwnedArgumentFile>(argumentFile);
}

AutoUString<UTF8> DownloadPluginArgumentText(int64_t batchID, const DownloadPluginDownloads& downloads,
                                             const FileLocation& inbox)
{
    UStringBuilder<UTF8> builder;
    JSONWriter ar(builder);
    ar.BeginDocument();
    BeginObject(ar);
    JSONSerialize(ar, "id", batchID);
    JSONSerialize(ar, "inbox", inbox);
    ar.AddKey(U8("downloads"));
    ar.BeginArray();
    for (const auto& [id, download] : downloads) {
        const DownloadRequestTarget& target = download.first;
        BeginObject(ar);
        JSONSerialize(ar, "id", id);
        JSONSerialize(ar, "file", download.second);
        JSONSerialize(ar, "url", target.GetURL());
        const NullOr<OpenSSLHashValue> hash = FirstHash(target);
        if (hash.IsNull()) {
            ar.AddKey(U8("sha1"));
            ar.WriteNull();
        } else {
            JSONSerialize(ar, hash.Value().GetAlgorithmName().Ref(), hash.Value());
        }
        JSONSerialize(ar, "size", target.GetSize());
        EndObject(ar);
    }
    ar.EndArray();
    EndObject(ar);
    ar.EndDocument();
    return builder.Finish();
}

DownloadPluginProcess DownloadPluginProcess::StartProcess(const FileLocation& program, int64_t batchID,
                                                          const DownloadPluginDownloads& downloads,
                                                          const FileLocation& inbox)
{
    DownloadPluginProcess process(CreateUniqueFileLocation(U8("tavrix")));
    const FileLocation& argumentFile = process.ArgumentFile();
    {
        FileWritingPath file(argumentFile, FileWritingPath::OpenNewFileOrAsNewFile());
        WriteUStringToFile(DownloadPluginArgumentText(batchID, downloads, inbox).Ref(), file);
    }
    const std::string argument = "--downloads=\"" + Std(argumentFile.PathRef()) + "\"";
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << "DownloadPluginProcess: About to run plugin " << program.PathRef()
                                              << " with argument " << View(argument);
    const UnixDownloadPluginProcessFailureHandler failure(batchID, downloads, inbox);
    process.DownloadPluginBaseProcess::StartProcess(program, View(argument), failure, false);
    return process;
}

void UnixDownloadPluginProcessFailureHandler::operator()(const UStringRef<UTF8>& error) const
{
    std::string message = "Failed to launch download plugin";
    if (error.SizeInUnits() != 0) message += ": " + Std(error);
    std::vector<DownloadPluginStatus> statuses;
    for (const auto& entry : m_downloads)
        statuses.emplace_back(entry.first, false, NullOr<CopiedUString<UTF8>>(CopiedUString<UTF8>(View(message))));
    UStringBuilder<UTF8> builder;
    JSONWriter ar(builder);
    ar.BeginDocument();
    BeginObject(ar);
    JSONSerialize(ar, "message", U8("status"));
    JSONSerialize(ar, "id", m_batchID);
    JSONSerialize(ar, "status", statuses);
    EndObject(ar);
    ar.EndDocument();
    const FileLocation target = m_inbox.Child(View("plugin_" + std::to_string(m_batchID)));
    TemporaryFile file(target);
    WriteUStringToFile(builder.Finish().Ref(), file.Path());
    file.CommitMovingTo(target);
}
