#include "platform/DirectoryChangeWatcher.h"

#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"
#include "platform/FileOperations.h"

using namespace filetest;

namespace {
void SetTime(const std::string& path, time_t seconds)
{
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    utimes(path.c_str(), times);
}
}  // namespace

TEST(DirectoryChangeWatcher, SeesRewritesAndRemovals)
{
    TempDir dir;
    WriteFile(dir / "a", "a");
    CreateDirectoryTree(dir.Location("sub"));
    WriteFile(dir / "sub/inner", "i");
    SetTime(dir / "a", 1000);
    SetTime(dir / "sub/inner", 1000);
    SetTime(dir / "sub", 1000);
    SetTime(dir.Path(), 1000);
    DirectoryChangeWatcher watcher(dir.Location(), TimeInterval(60 * 1000000LL));
    EXPECT_FALSE(watcher.ConsumeChange());

    SetTime(dir / "a", 2000);
    EXPECT_TRUE(watcher.ConsumeChange());
    EXPECT_FALSE(watcher.ConsumeChange());

    SetTime(dir / "sub/inner", 5000);  // inside a subdirectory: not seen
    EXPECT_FALSE(watcher.ConsumeChange());

    unlink((dir / "a").c_str());  // the directory's own time moves to now
    EXPECT_TRUE(watcher.ConsumeChange());
    EXPECT_THROW(DirectoryChangeWatcher(dir.Location("missing"), TimeInterval()), FileNotFoundError);
}
