#include "platform/DirectoryLocks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileOperations.h"
#include "platform/StoragePath.h"

using namespace filetest;

namespace {

// A child that holds a lock on a lock file until it is killed; the pipe says when it holds it.
class LockHolder {
public:
    LockHolder(const std::string& file, short type)
    {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock request{};
            request.l_type = type;
            request.l_whence = SEEK_SET;
            if (fd == -1 || fcntl(fd, F_SETLK, &request) == -1) _exit(1);
            const char byte = 'x';
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        ok = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() { Kill(); }
    void Kill()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    bool ok = false;

private:
    pid_t pid = -1;
};

// Answers in another process, since a process never sees its own locks.
int InChild(const std::function<bool()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        bool result = false;
        try {
            result = body();
        } catch (...) {
        }
        _exit(result ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each call is one second later, so a ten-second wait is up after a few attempts without anybody waiting.
int64_t FastClock()
{
    static int64_t now = 0;
    return now += 1000000;
}

class DirectoryLocks : public testing::Test {
protected:
    TempDir dir;
    LockingDataLocation data{dir.Location("data")};
};

}  // namespace

TEST_F(DirectoryLocks, LockCreatesPrivateLockFiles)
{
    FileWriteLock lock;
    EXPECT_TRUE(lock.Lock(data, TimeInterval(10 * 1000000)));
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(ModeOf(dir / "data.write"), 0600u);
    EXPECT_EQ(ModeOf(dir / "data.read"), 0600u);
    EXPECT_TRUE(lock.Lock(TimeInterval(0)));  // held already
    EXPECT_EQ(InChild([&] { return data.IsDataWriteLocked(); }), 0);
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(InChild([&] { return !data.IsDataWriteLocked(); }), 0);
    lock.Unlock();  // not held: nothing
}

TEST_F(DirectoryLocks, ASecondProcessCannotTakeTheWriteLock)
{
    LockHolder holder(dir / "data.write", F_WRLCK);
    ASSERT_TRUE(holder.ok);
    EXPECT_TRUE(data.IsDataWriteLocked());
    FileWriteLock::SetClock(&FastClock);
    FileWriteLock lock(data, TimeInterval(10 * 1000000));
    FileWriteLock::SetClock(nullptr);
    EXPECT_FALSE(lock.IsHeld());

    FileWriteLock shortWait;
    EXPECT_FALSE(shortWait.Lock(data, TimeInterval(50 * 1000)));  // the real clock: gives up after 50 ms
    EXPECT_FALSE(shortWait.IsHeld());

    holder.Kill();  // a killed holder frees the lock at once
    EXPECT_FALSE(data.IsDataWriteLocked());
    EXPECT_TRUE(lock.Lock(FileWriteLock::forever));
}

TEST_F(DirectoryLocks, AReaderKeepsTheWriterWaiting)
{
    LockHolder reader(dir / "data.read", F_RDLCK);
    ASSERT_TRUE(reader.ok);
    EXPECT_TRUE(data.IsDataReadLocked());
    FileWriteLock::SetClock(&FastClock);
    FileWriteLock lock;
    EXPECT_FALSE(lock.Lock(data, TimeInterval(10 * 1000000)));
    FileWriteLock::SetClock(nullptr);
    EXPECT_EQ(InChild([&] { return !data.IsDataWriteLocked(); }), 0);  // given up: the write lock is released
    reader.Kill();
    EXPECT_TRUE(lock.Lock(data, TimeInterval(10 * 1000000)));
}

TEST_F(DirectoryLocks, TestsCreateMissingFiles)
{
    EXPECT_FALSE(data.IsDataReadLocked());
    EXPECT_EQ(ModeOf(dir / "data.read"), 0600u);
    EXPECT_FALSE(data.IsDataWriteLocked());
    EXPECT_EQ(ModeOf(dir / "data.write"), 0600u);
}

TEST_F(DirectoryLocks, LinksAtLockNamesAreRefused)
{
    WriteFile(dir / "elsewhere", "precious");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "data.write").c_str()), 0);
    FileWriteLock lock;
    testing::internal::CaptureStderr();
    EXPECT_THROW(lock.Lock(data, TimeInterval(0)), FileIOError);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere"), "precious");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "data.read").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_THROW(data.IsDataWriteLocked(), FileIOError);
    EXPECT_THROW(data.IsDataReadLocked(), FileIOError);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFileBytes(dir / "elsewhere"), "precious");
}

TEST_F(DirectoryLocks, PermissionsAndLocations)
{
    FileWriteLock lock(data, TimeInterval(0));
    ASSERT_TRUE(lock.IsHeld());
    chmod((dir / "data.write").c_str(), 0644);
    lock.EnsureReadWriteForUserOnly();
    EXPECT_EQ(ModeOf(dir / "data.write"), 0600u);

    WriteFile(dir / "plain", "x");
    EXPECT_EQ(PathOf(LockingDataLocation::MakeDirectoryLockLocation(LockingDataLocation(dir.Location("plain")))),
              dir.Path() + "__DirectoryLock");
    CreateDirectoryTree(dir.Location("sub"));
    EXPECT_EQ(PathOf(LockingDataLocation::MakeDirectoryLockLocation(LockingDataLocation(dir.Location("sub")))),
              dir / "sub__DirectoryLock");
    StoragePath::SetStorageLocation(dir.Location());
    EXPECT_EQ(PathOf(LockingDataLocation::MakeRoot()), dir.Path());
}
