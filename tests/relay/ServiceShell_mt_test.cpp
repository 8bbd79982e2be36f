#include "relay/SystemService.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "StubProcess.h"
#include "relay/ServiceType.h"

using namespace stub;

namespace {

const char* const stopLine = " - KIV Relay received stop request";

// The log lines that end with the stop line (each starts with the time and the thread's name).
size_t StopLinesIn(const std::string& log)
{
    size_t count = 0;
    for (size_t at = log.find(stopLine); at != std::string::npos; at = log.find(stopLine, at + 1)) ++count;
    return count;
}

size_t Stops(const std::string& dir)
{
    return CountLines(ReadFile(dir + "/stops"), "stop");
}

TEST(ServiceShell, ForegroundOnlyForTheExactArgumentAnywhere)
{
    struct Case {
        std::vector<const char*> argv;
        bool foreground;
    } cases[] = {
        {{"KIVRelay", "-noservice"}, true},
        {{"KIVRelay", "a", "-noservice", "b"}, true},
        {{"-noservice"}, true},
        {{"KIVRelay"}, false},
        {{"KIVRelay", "--noservice"}, false},
        {{"KIVRelay", "-NoService"}, false},
        {{"KIVRelay", "-noservice=1"}, false},
        {{"KIVRelay", "-noservice "}, false},
        {{"KIVRelay", "noservice"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunsInForeground(static_cast<int>(c.argv.size()), c.argv.data()), c.foreground) << c.argv.back();
    }
    const char* one[] = {"-noservice"};
    EXPECT_FALSE(RunsInForeground(0, one));
    EXPECT_FALSE(RunsInForeground(-1, one));
}

// The same table in real processes: the foreground program is the started process, a daemon is not.
TEST(ServiceShell, ArgumentsDecideBetweenForegroundAndDaemon)
{
    BecomeSubreaper();
    struct Case {
        std::vector<std::string> argv;
        bool foreground;
    } cases[] = {
        {{"KIVRelay", "-noservice"}, true},
        {{"KIVRelay", "x", "-noservice"}, true},
        {{"-noservice", "x"}, true},
        {{"KIVRelay", "--noservice"}, false},
        {{"KIVRelay", "-NOSERVICE"}, false},
        {{"KIVRelay", "-noservice=yes"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        TempDir dir;
        Launch launch;
        launch.argv = c.argv;
        launch.dir = dir.Path();
        Process process(launch);
        if (!c.foreground) {
            EXPECT_EQ(WaitExit(process.Pid()), 0);
        }
        auto report = WaitForReport(dir.Path());
        ASSERT_FALSE(report.empty());
        const pid_t service = std::stoi(report["pid"]);
        EXPECT_EQ(service == process.Pid(), c.foreground);
        // The first child leads the daemon's session; once it has gone, the daemon is this process's child.
        if (!c.foreground) {
            EXPECT_EQ(WaitExit(std::stoi(report["sid"])), 0);
        }
        kill(service, SIGTERM);
        EXPECT_EQ(WaitExit(service), 0);
    }
}

TEST(ServiceShell, DaemonLeavesSessionTerminalDirectoryAndDescriptorsBehind)
{
    BecomeSubreaper();
    TempDir dir;
    for (bool foreground : {true, false}) {
        SCOPED_TRACE(foreground ? "foreground" : "daemon");
        const std::string runDir = dir / (foreground ? "fg" : "bg");
        ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
        Launch launch;
        launch.argv = foreground ? std::vector<std::string>{"KIVRelay", "-noservice"}
                                 : std::vector<std::string>{"KIVRelay"};
        launch.dir = runDir;
        launch.workDir = runDir;
        launch.withTerminal = true;
        launch.inheritedFile = runDir + "/inherited";
        Process process(launch);
        if (!foreground) {
            EXPECT_EQ(WaitExit(process.Pid()), 0);
        }
        auto report = WaitForReport(runDir);
        ASSERT_FALSE(report.empty());
        const pid_t service = std::stoi(report["pid"]);
        const pid_t session = std::stoi(report["sid"]);
        bool inheritedOpen = false;
        bool terminalOpen = false;
        for (const auto& [key, target] : report) {
            if (key.rfind("fd", 0) != 0) continue;
            inheritedOpen |= target == launch.inheritedFile;
            terminalOpen |= target.rfind("/dev/pts/", 0) == 0;
        }
        if (foreground) {
            // The control: what the daemon must lose is there without daemonising.
            EXPECT_EQ(service, process.Pid());
            EXPECT_EQ(report["tty"], "1");
            EXPECT_EQ(report["cwd"], runDir);
            EXPECT_TRUE(inheritedOpen);
            EXPECT_TRUE(terminalOpen);
        } else {
            EXPECT_NE(service, process.Pid());
            EXPECT_NE(session, service) << "the service process must not lead its session";
            EXPECT_NE(session, getsid(0));
            EXPECT_EQ(report["tty"], "0");
            EXPECT_EQ(report["cwd"], "/");
            for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(report[fd], "/dev/null") << fd;
            EXPECT_FALSE(inheritedOpen);
            EXPECT_FALSE(terminalOpen);
        }
        if (!foreground) {
            EXPECT_EQ(WaitExit(session), 0);
        }
        kill(service, SIGTERM);
        EXPECT_EQ(WaitExit(service), 0);
        EXPECT_EQ(StopLinesIn(ReadFile(runDir + "/relay.log")), 1u);
    }
}

TEST(ServiceShell, TermAndIntRunTheStopCommandEachTimeWhilePipeAndAlarmAreHarmless)
{
    TempDir dir;
    Launch launch;
    launch.mode = "linger";
    launch.dir = dir.Path();
    Process process(launch);
    auto report = WaitForReport(dir.Path());
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report["epipe"], "1") << "a write to a closed pipe fails instead of ending the process";

    kill(process.Pid(), SIGPIPE);
    kill(process.Pid(), SIGALRM);
    kill(process.Pid(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return Stops(dir.Path()) == 1; }));
    kill(process.Pid(), SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return Stops(dir.Path()) == 2; }));
    kill(process.Pid(), SIGPIPE);
    kill(process.Pid(), SIGALRM);

    {
        const std::string release = dir / "release";
        FILE* file = fopen(release.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fclose(file);
    }
    EXPECT_EQ(WaitExit(process.Pid()), 0);
    EXPECT_EQ(Stops(dir.Path()), 2u);
    EXPECT_EQ(StopLinesIn(ReadFile(dir / "relay.log")), 2u);
}

TEST(ServiceShell, StopSignalThatCameBeforeTheRunFunctionStillStopsIt)
{
    TempDir dir;
    Launch launch;
    launch.dir = dir.Path();
    launch.pendingTerm = true;
    Process process(launch);
    EXPECT_EQ(WaitExit(process.Pid()), 0);
    EXPECT_EQ(Stops(dir.Path()), 1u);
}

TEST(ServiceShell, EveryChildThatEndsIsReaped)
{
    TempDir dir;
    Launch launch;
    launch.mode = "children";
    launch.dir = dir.Path();
    Process process(launch);
    auto report = WaitForReport(dir.Path());
    ASSERT_EQ(report["children"], "50");
    EXPECT_TRUE(WaitUntil([&] { return ChildrenOf(process.Pid()).empty(); }))
        << ChildrenOf(process.Pid()).size() << " children left unreaped";
    kill(process.Pid(), SIGTERM);
    EXPECT_EQ(WaitExit(process.Pid()), 0);
}

TEST(ServiceShell, ExitStatusIsZeroOnlyAfterAnOrderlyStop)
{
    TempDir dir;
    {
        Launch launch;
        launch.mode = "fail";
        launch.dir = dir.Path();
        Process process(launch);
        EXPECT_EQ(WaitExit(process.Pid()), 1);
    }
    {
        Launch launch;
        launch.mode = "throw";
        launch.dir = dir.Path();
        launch.stderrFile = dir / "stderr";
        Process process(launch);
        EXPECT_EQ(WaitExit(process.Pid()), 1);
        EXPECT_EQ(ReadFile(dir / "stderr"), "KIVRelay: stub start-up failed\n");
    }
}

TEST(ServiceShell, TheRelayIsNeverTheRootServer)
{
    EXPECT_FALSE(IsKIVRootServer());
    EXPECT_EQ(GetKIVServiceType(), 1);
}

}  // namespace
