// The program the service-shell tests start: the real shell and stop command around a stub run function.
//
// Environment: KIV_STUB_DIR (absolute; the program writes "report", "stops" and "relay.log" there),
// KIV_STUB_MODE (below; "wait" when unset) and, for "lock", KIV_STUB_STORAGE (the storage directory).
//   wait      report, then wait for the stop event; exit 0
//   linger    as wait, then go on running until KIV_STUB_DIR/release exists
//   children  start 50 children that all end at the same moment, report, then wait
//   lock      take the single-instance lock ("locked=1" in the report), then wait; exit 1 when refused
//   lock-unset  ask for the lock with no storage location ever set; exit 3 when that is the refusal
//   fail      a failed start-up: exit 1
//   throw     an exception leaves the run function
// The report is written whole (renamed into place), so a test that sees it sees all of it.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "logging/LogFileStatusUpdater.h"
#include "logging/LogFileStatusUpdaterLogWriter.h"
#include "logging/LogManager.h"
#include "platform/NewHandler.h"
#include "platform/StoragePath.h"
#include "relay/PlatformInitialization.h"
#include "relay/StopCommand.h"
#include "relay/SystemService.h"

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string InDir(const char* name)
{
    return Env("KIV_STUB_DIR") + "/" + name;
}

std::string LinkTarget(const std::string& link)
{
    char target[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<size_t>(size)) : "?";
}

bool HasControllingTerminal()
{
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) return false;
    close(fd);
    return true;
}

// Whether a write to a pipe without a reader fails with EPIPE (and the process goes on).
bool WriteToClosedPipeFails()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    close(ends[0]);
    const char byte = 'x';
    const bool failed = write(ends[1], &byte, 1) == -1 && errno == EPIPE;
    close(ends[1]);
    return failed;
}

void WriteReport(const std::string& extra)
{
    std::string report;
    report += "pid=" + std::to_string(getpid()) + "\n";
    report += "ppid=" + std::to_string(getppid()) + "\n";
    report += "sid=" + std::to_string(getsid(0)) + "\n";
    report += "pgid=" + std::to_string(getpgrp()) + "\n";
    report += std::string("tty=") + (HasControllingTerminal() ? "1" : "0") + "\n";
    char cwd[PATH_MAX];
    report += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    report += std::string("epipe=") + (WriteToClosedPipeFails() ? "1" : "0") + "\n";
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds)) continue;
            report += std::string("fd") + entry->d_name + "=" +
                      LinkTarget(std::string("/proc/self/fd/") + entry->d_name) + "\n";
        }
        closedir(fds);
    }
    report += extra;
    const std::string temporary = InDir("report.tmp");
    {
        std::ofstream out(temporary, std::ios::binary);
        out << report;
    }
    rename(temporary.c_str(), InDir("report").c_str());
}

void WaitForStop()
{
    UnixPlatform::WaitForSingleEvent(stopEvent, FileWriteLock::forever);
}

// Fifty children blocked on one pipe; closing its write end ends them all at once.
std::string StartChildrenThatEndTogether()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int started = 0;
    for (; started < 50; ++started) {
        const pid_t child = fork();
        if (child == -1) break;
        if (child == 0) {
            close(ends[1]);
            char byte;
            while (read(ends[0], &byte, 1) == -1 && errno == EINTR) {
            }
            _exit(0);
        }
    }
    close(ends[0]);
    close(ends[1]);
    return "children=" + std::to_string(started) + "\n";
}

int Run()
{
    const std::string mode = Env("KIV_STUB_MODE").empty() ? "wait" : Env("KIV_STUB_MODE");
    LogFileStatusUpdater logFile(Ref(InDir("relay.log")), 0, 10);
    LogWriterThread loggingThread;
    LogWriterLink logWriter(
        std::make_unique<LogFileStatusUpdaterLogWriter>(logFile, false, false, [] { return LogFileSettings(); }));

    if (mode == "fail") return 1;
    if (mode == "throw") throw std::runtime_error("stub start-up failed");
    if (mode == "lock-unset") {
        try {
            GetInstanceLock();
        } catch (const UnsetStorageLocation&) {
            return 3;
        }
        return 0;
    }
    if (mode == "lock") {
        PlatformInitialize(FileLocation(Ref(Env("KIV_STUB_STORAGE"))));
        try {
            const OnlyInstanceLock lock = GetInstanceLock();
            WriteReport("locked=1\n");
            WaitForStop();
            return 0;
        } catch (const ServiceAlreadyRunning&) {
            return 1;
        }
    }
    WriteReport(mode == "children" ? StartChildrenThatEndTogether() : "");
    WaitForStop();
    if (mode == "linger") {
        struct stat info;
        while (stat(InDir("release").c_str(), &info) != 0) usleep(10000);
    }
    return 0;
}

// The real stop command, each run recorded as one line of "stops".
void StopAndRecord()
{
    Stop();
    const int fd = open(InDir("stops").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd == -1) return;
    if (write(fd, "stop\n", 5) != 5) {
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    SetNewHandler();
    SystemService service(U8("KIVRelay"), U8("KIV Relay"), &Run, &StopAndRecord);
    return service.RegisterService(argc, argv);
}
