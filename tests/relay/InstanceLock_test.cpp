#include "relay/PlatformInitialization.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "StubProcess.h"
#include "platform/FileErrors.h"

using namespace stub;

namespace {

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

mode_t ModeOf(const std::string& path)
{
    struct stat info{};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Runs body in a forked child (whose locks this process can see) and gives its exit status.
int InChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    return WaitExit(child);
}

Launch LockLaunch(const std::string& dir, const std::string& storage, const std::string& mode = "lock")
{
    Launch launch;
    launch.mode = mode;
    launch.dir = dir;
    launch.storage = storage;
    launch.stderrFile = dir + "/stderr";
    launch.umask = 0;  // the lock files' modes are then the program's own
    return launch;
}

TEST(InstanceLock, OneRelayPerStorageDirectoryAcrossProcesses)
{
    TempDir root;
    const std::string storage = root / "storage";
    const std::string other = root / "other";
    for (const std::string& d : {storage, other, root / "a", root / "b", root / "c", root / "d"})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);

    Process first(LockLaunch(root / "a", storage));
    ASSERT_EQ(WaitForReport(root / "a")["locked"], "1");
    EXPECT_EQ(ModeOf(storage + "/.KIVServiceRunning.write"), 0600u);
    EXPECT_EQ(ModeOf(storage + "/.KIVServiceRunning.read"), 0600u);

    Process second(LockLaunch(root / "b", storage));
    EXPECT_EQ(WaitExit(second.Pid()), 1);
    EXPECT_EQ(ReadFile(root / "b/stderr"), "KIVService is already running.\n");
    EXPECT_EQ(ModeOf(storage + "/.KIVServiceRunning.write"), 0600u);

    // Killed, the holder frees the lock with its process; the files it leaves block nobody.
    kill(first.Pid(), SIGKILL);
    EXPECT_EQ(WaitExit(first.Pid()), 1000 + SIGKILL);
    Process third(LockLaunch(root / "c", storage));
    EXPECT_EQ(WaitForReport(root / "c")["locked"], "1");

    Process elsewhere(LockLaunch(root / "d", other));
    EXPECT_EQ(WaitForReport(root / "d")["locked"], "1");

    for (const Process* p : {&third, &elsewhere}) {
        kill(p->Pid(), SIGTERM);
        EXPECT_EQ(WaitExit(p->Pid()), 0);
    }
    EXPECT_EQ(ReadFile(root / "c/stderr"), "");
    EXPECT_EQ(ReadFile(root / "d/stderr"), "");
}

TEST(InstanceLock, HeldUntilReleasedAndSeenByOtherProcesses)
{
    TempDir storage;
    EXPECT_TRUE(PlatformInitialize(FileLocation(Ref(storage.Path()))));
    const LockingDataLocation location = MakeKIVServiceRunningLocation();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(location.PathRef().begin()), location.PathRef().SizeInUnits()),
              storage / ".KIVServiceRunning");
    auto seenLockedFromAnotherProcess = [&] { return InChild([&] { return location.IsDataWriteLocked() ? 1 : 0; }); };

    {
        const OnlyInstanceLock lock = GetInstanceLock();
        EXPECT_TRUE(KIVServiceRunningLock.IsHeld());
        EXPECT_EQ(seenLockedFromAnotherProcess(), 1);
        // Another process asking for it is refused.
        EXPECT_EQ(InChild([] {
                      try {
                          GetInstanceLock();
                      } catch (const ServiceAlreadyRunning&) {
                          return 7;
                      }
                      return 0;
                  }),
                  7);
        {
            const OnlyInstanceLock copy = lock;
        }
        EXPECT_EQ(seenLockedFromAnotherProcess(), 1) << "a copy going must not release the lock";
    }
    EXPECT_FALSE(KIVServiceRunningLock.IsHeld());
    EXPECT_EQ(seenLockedFromAnotherProcess(), 0);
    ReleaseSingleInstanceLock();  // nothing held: nothing to do
}

TEST(InstanceLock, ErrorsOfTheLockStep)
{
    // No storage location yet: asked in a program of its own, since the location is process-wide and a test run
    // before this one in the same process (or an earlier repeat of it) leaves one set.
    TempDir dir;
    Process unset(LockLaunch(dir.Path(), "", "lock-unset"));
    EXPECT_EQ(WaitExit(unset.Pid()), 3) << ReadFile(dir / "stderr");

    const std::string missing = dir / "missing";
    EXPECT_TRUE(PlatformInitialize(FileLocation(Ref(missing))));
    EXPECT_THROW(GetInstanceLock(), FileIOError);
    EXPECT_FALSE(KIVServiceRunningLock.IsHeld());
}

}  // namespace
