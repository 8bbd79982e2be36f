#pragma once
// Starting the service-shell stub program (ServiceShellStubMain.cpp) as a real process and watching it from
// outside: its report, its stop records, its log, its children, its exit status. Waits poll with generous
// limits; nothing here measures time.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stub {

// A fresh directory (mkdtemp under TMPDIR or /tmp), removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

struct Launch {
    std::vector<std::string> argv{"KIVRelay", "-noservice"};  // argv[0] included
    std::string mode = "wait";
    std::string dir;        // KIV_STUB_DIR and KIV_ROOT
    std::string storage;    // KIV_STUB_STORAGE
    std::string stderrFile; // standard error goes here when not empty
    std::string workDir;    // the working directory it starts in, when not empty
    // SIGTERM blocked and already pending when the program starts.
    bool pendingTerm = false;
    // Started as a session leader whose controlling terminal is a new pseudo-terminal.
    bool withTerminal = false;
    // A file left open at this descriptor (no close-on-exec).
    std::string inheritedFile;
    int inheritedFd = 9;
    mode_t umask = 022;
};

// The started process; its pseudo-terminal's master is kept open while the object lives.
class Process {
public:
    explicit Process(const Launch& launch);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    int terminal = -1;
};

// The exit status (WIFEXITED), 1000 + signal number when killed, -1 when it has not ended within the limit.
// The process must be a child of this one (the test process is made a subreaper for daemons).
int WaitExit(pid_t pid, int limitSeconds = 30);

// Polls for the report file; empty when it did not appear within the limit.
std::map<std::string, std::string> WaitForReport(const std::string& dir, int limitSeconds = 30);

// Polls until the predicate holds; false at the limit.
bool WaitUntil(const std::function<bool()>& condition, int limitSeconds = 30);

std::string ReadFile(const std::string& path);
// The lines of text that equal line.
size_t CountLines(const std::string& text, const std::string& line);
// The live and zombie processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid);
// Makes orphaned descendants children of this process.
void BecomeSubreaper();

}  // namespace stub
