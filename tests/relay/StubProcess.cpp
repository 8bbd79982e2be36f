/*
 * Starts a program that sits beside the test binary as a real child and observes it through /proc,
 * files and waitpid. The Process constructor prepares the strings and an optional pseudo-terminal,
 * forks, and hands the child to ExecStub, which sets up descriptors, environment and signals
 * before execv. Pids enter a shared set at the fork and when a report is read; WaitExit takes a
 * pid out once it has reaped it, and those left are killed when the test program exits. Waits are
 * polling loops on a monotonic clock.
 */
#include "StubProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace stub {

namespace {

// Built beside the test programs.
std::string StubProgram()
{
    char self[PATH_MAX];
    // readlink adds no terminator, so the returned size alone fixes where the string ends.
    const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) throw std::runtime_error("/proc/self/exe");
    std::string path(self, static_cast<size_t>(size));
    return path.substr(0, path.rfind('/') + 1) + "kiv_service_shell_stub";
}

void Pause()
{
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
}

// Callers compare whole seconds with ">", so a limit of 30 passes once the difference reads 31,
// which is between just over 30 and 31 real seconds.
int64_t Seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

void RemoveTree(const std::string& path)
{
    struct stat info;
    // lstat does not follow a symbolic link, so a link inside the tree is itself unlinked and its
    // target stays.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// In the child, between fork and exec: only plain system calls.
[[noreturn]] void ExecStub(const Launch& launch, const char* program, const char* terminalName, char* const* argv)
{
    if (launch.withTerminal) {
        // Leading the session, the started process sends SIGHUP to its group when it ends, which its first
        // child may not have left yet; a shell that starts a daemon leads the session in its place.
        signal(SIGHUP, SIG_IGN);
        setsid();
        // A session leader without a terminal acquires the first one it opens.
        const int fd = open(terminalName, O_RDWR);
        // _exit skips the static destructors copied from the parent; with exit, the child's copy
        // of the pid set would kill its siblings. The codes 120 to 123 and 127 tell which step
        // failed.
        if (fd == -1) _exit(120);
    }
    if (!launch.inheritedFile.empty()) {
        const int fd = open(launch.inheritedFile.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd == -1 || dup2(fd, launch.inheritedFd) == -1) _exit(121);
    }
    if (!launch.stderrFile.empty()) {
        const int fd = open(launch.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd == -1 || dup2(fd, 2) == -1) _exit(122);
    }
    // Changed only after the files above are opened, so that their relative paths resolve against
    // the test's own directory.
    if (!launch.workDir.empty() && chdir(launch.workDir.c_str()) != 0) _exit(123);
    umask(launch.umask);
    setenv("KIV_ROOT", launch.dir.c_str(), 1);
    setenv("KIV_STUB_DIR", launch.dir.c_str(), 1);
    setenv("KIV_STUB_MODE", launch.mode.c_str(), 1);
    setenv("KIV_STUB_STORAGE", launch.storage.c_str(), 1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.pendingTerm) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // SIGTERM must be blocked before it is raised, or it would end the child here. The mask
        // and the pending signal both survive execv.
        sigprocmask(SIG_BLOCK, &term, nullptr);
        raise(SIGTERM);
    }
    execv(program, argv);
    _exit(127);
}

// Every stub process started or reported and not yet seen to end; a test that fails part-way must not leave
// one running (it would hold the test runner's output pipe). Killed when the test program ends.
class Leftovers {
public:
    ~Leftovers()
    {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            // Reaps a child; for a pid that is not a child it returns at once with an error.
            waitpid(pid, nullptr, 0);
        }
    }
    std::set<pid_t> pids;
};

Leftovers& Running()
{
    static Leftovers running;
    return running;
}

}  // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kiv-shell-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    // The stub's report names real paths; keep the test's comparisons free of links.
    char real[PATH_MAX];
    path = realpath(pattern.c_str(), real) ? real : pattern;
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

Process::Process(const Launch& launch)
{
    std::string terminalName;
    if (launch.withTerminal) {
        // O_NOCTTY keeps the test process from taking this as its own terminal, and O_CLOEXEC
        // keeps the master out of the started program.
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal == -1 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
            throw std::runtime_error("pseudo-terminal");
        terminalName = ptsname(terminal);
    }
    const std::string program = StubProgram();
    std::vector<char*> argv;
    for (const std::string& argument : launch.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == -1) throw std::runtime_error("fork");
    if (pid > 0) Running().pids.insert(pid);
    if (pid == 0) ExecStub(launch, program.c_str(), terminalName.c_str(), argv.data());
}

Process::~Process()
{
    if (terminal != -1) close(terminal);
}

// Exit status 3 gives 3 and death by SIGTERM (15) gives 1015, which no exit status can reach.
// Reaping happens once: a second call for the same pid gets -1 without waiting, as does a pid that
// is not a child.
int WaitExit(pid_t pid, int limitSeconds)
{
    const int64_t start = Seconds();
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            Running().pids.erase(pid);
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
        }
        if (ended == -1) return -1;
        if (Seconds() - start > limitSeconds) return -1;
        Pause();
    }
}

// The condition is tested before the clock, so it is tried at least once even with a limit of 0.
bool WaitUntil(const std::function<bool()>& condition, int limitSeconds)
{
    const int64_t start = Seconds();
    while (!condition()) {
        if (Seconds() - start > limitSeconds) return false;
        Pause();
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> WaitForReport(const std::string& dir, int limitSeconds)
{
    std::map<std::string, std::string> report;
    const std::string path = dir + "/report";
    if (!WaitUntil([&] { return access(path.c_str(), F_OK) == 0; }, limitSeconds)) return report;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A daemon's pid is not the one forked here, so it is taken from the report. The test's own
    // pid and session are left out because the set is killed at exit, and a program that stays in
    // the test's session could report that session's leader.
    for (const char* key : {"pid", "sid"}) {
        const pid_t pid = std::atoi(report[key].c_str());
        if (pid > 0 && pid != getpid() && pid != getsid(0)) Running().pids.insert(pid);
    }
    return report;
}

size_t CountLines(const std::string& text, const std::string& line)
{
    std::istringstream lines(text);
    std::string current;
    size_t count = 0;
    while (std::getline(lines, current)) count += current == line;
    return count;
}

std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        // A process may end during the scan; its file then reads as empty, has no ')' and is
        // skipped.
        const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

// Has to run before a daemon is orphaned; otherwise another process adopts it and WaitExit cannot
// reap it.
void BecomeSubreaper()
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("PR_SET_CHILD_SUBREAPER");
}

}  // namespace stub
