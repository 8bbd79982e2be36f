#include "platform/FileChangeWatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

void Put(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::close(fd), 0);
}

void MakeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// A fresh directory holding a/b/settings.config ("file") with a sibling "other" beside it.
class FileChangeWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kivwatch.XXXXXX";
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        root = pattern;
        MakeDirectory(root + "/a");
        MakeDirectory(root + "/a/b");
        Put(File(), "K = one\n");
        Put(root + "/a/b/other", "x");
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    std::string File() const { return root + "/a/b/settings.config"; }

    // The file's mark; a file here that cannot be watched is a fault (the temporary directory is a local one).
    uint64_t WatchedMark()
    {
        const uint64_t mark = FileChangeWatch::Mark(File());
        if (mark == 0) ADD_FAILURE() << "not watched: " << File();
        return mark;
    }

    std::string root;
};

}  // namespace

// Every way the file or a directory on its way can change gives a new mark at the next look, and the mark then
// stays while nothing else happens.
TEST_F(FileChangeWatchTest, EveryChangeOfTheFileOrItsWayGivesANewMark)
{
    struct Change {
        const char* what;
        std::function<void(const std::string& root, const std::string& file)> make;
    };
    const Change changes[] = {
        {"written in place, same size",
         [](const std::string&, const std::string& file) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "K = two\n", 8, 0), 8);
             ::close(fd);
         }},
        {"replaced by a rename",
         [](const std::string& root, const std::string& file) {
             Put(root + "/new", "K = three\n");
             ASSERT_EQ(::rename((root + "/new").c_str(), file.c_str()), 0);
         }},
        {"touched", [](const std::string&, const std::string& file) { ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0); }},
        {"mode changed", [](const std::string&, const std::string& file) { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }},
        {"truncated", [](const std::string&, const std::string& file) { ASSERT_EQ(::truncate(file.c_str(), 2), 0); }},
        {"removed", [](const std::string&, const std::string& file) { ASSERT_EQ(::unlink(file.c_str()), 0); }},
        {"created again", [](const std::string&, const std::string& file) { Put(file, "K = back\n"); }},
        {"a directory on the way moved away and another put in its place",
         [](const std::string& root, const std::string&) {
             ASSERT_EQ(::rename((root + "/a").c_str(), (root + "/old").c_str()), 0);
             MakeDirectory(root + "/a");
             MakeDirectory(root + "/a/b");
         }},
        // The directories put in place are watched too: the file appearing in them is seen.
        {"created in the new directory", [](const std::string&, const std::string& file) { Put(file, "K = new\n"); }},
        {"written again in the new directory", [](const std::string&, const std::string& file) { Put(file, "K = newer\n"); }},
    };
    uint64_t mark = WatchedMark();
    if (mark == 0) return;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make(root, File());
        const uint64_t after = FileChangeWatch::Mark(File());
        EXPECT_NE(after, 0u);
        EXPECT_NE(after, mark);
        EXPECT_EQ(FileChangeWatch::Mark(File()), after);
        mark = after;
    }
}

// The directories missing on the way are waited for one by one.
TEST_F(FileChangeWatchTest, AFileUnderMissingDirectoriesIsSeenWhenTheyAndItAppear)
{
    const std::string file = root + "/c/d/settings.config";
    uint64_t mark = FileChangeWatch::Mark(file);
    ASSERT_NE(mark, 0u);
    for (const std::string& step : {std::string("/c"), std::string("/c/d"), std::string("/c/d/settings.config")}) {
        SCOPED_TRACE(step);
        if (step.back() == 'g')
            Put(root + step, "K = one\n");
        else
            MakeDirectory(root + step);
        const uint64_t after = FileChangeWatch::Mark(file);
        EXPECT_NE(after, mark);
        mark = after;
    }
}

// What happens beside the file and its way leaves the mark alone; marks of different paths never meet.
TEST_F(FileChangeWatchTest, ChangesBesideTheWayKeepTheMark)
{
    const uint64_t mark = WatchedMark();
    if (mark == 0) return;
    Put(root + "/a/b/other", "changed");
    ASSERT_EQ(::unlink((root + "/a/b/other").c_str()), 0);
    MakeDirectory(root + "/a/sibling");
    Put(root + "/a/sibling/settings.config", "K = elsewhere\n");
    Put(root + "/settings.config", "K = above\n");
    EXPECT_EQ(FileChangeWatch::Mark(File()), mark);
    const std::string paths[2] = {File(), root + "/a/sibling/settings.config"};
    uint64_t marks[2] = {};
    FileChangeWatch::Marks(paths, 2, marks);
    EXPECT_EQ(marks[0], mark);
    EXPECT_NE(marks[1], 0u);
    EXPECT_NE(marks[1], marks[0]);
}

// A path the watch cannot follow is examined at every use: mark 0.
TEST_F(FileChangeWatchTest, PathsThatCannotBeWatchedHaveMarkZero)
{
    ASSERT_EQ(::symlink((root + "/a").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(File().c_str(), (root + "/a/b/linked.config").c_str()), 0);
    for (const std::string& path : {std::string(), root + "/link/b/settings.config", root + "/a/b/linked.config",
                                    std::string("relative/settings.config"), root + "/a/../a/b/settings.config",
                                    root + "/a/b/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileChangeWatch::Mark(path), 0u);
    }
    // A watched file replaced by a link is no longer watched.
    if (WatchedMark() == 0) return;
    ASSERT_EQ(::rename((root + "/a/b/linked.config").c_str(), File().c_str()), 0);
    EXPECT_EQ(FileChangeWatch::Mark(File()), 0u);
}

// One poll of the notifications answers for every path asked together.
TEST_F(FileChangeWatchTest, OnePollForSeveralPaths)
{
    const std::string paths[3] = {File(), root + "/a/b/other", std::string()};
    uint64_t marks[3] = {};
    const uint64_t before = FileChangeWatch::Polls();
    FileChangeWatch::Marks(paths, 3, marks);
    FileChangeWatch::Marks(paths, 3, marks);
    EXPECT_EQ(FileChangeWatch::Polls() - before, 2u);
    EXPECT_EQ(marks[2], 0u);
}

// A look within a question's scope stands on a poll begun after the question was asked, which has taken every
// change made before it; a poll begun before the question, or one older than the bound, is not stood on.
TEST_F(FileChangeWatchTest, AQuestionStandsOnlyOnAPollBegunAfterIt)
{
    uint64_t mark = WatchedMark();
    if (mark == 0) return;
    const auto pollByAnotherThread = [this] {
        std::thread([this] { FileChangeWatch::Mark(root + "/a/b/other"); }).join();
    };
    struct Case {
        const char* what;
        bool pollAfterQuestion;
        bool pastTheBound;
        uint64_t polls;
    };
    const Case cases[] = {
        {"the last poll began before the question", false, false, 1},
        {"another thread polled after the question", true, false, 0},
        {"that poll is older than the bound", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last poll before the change, as a look outside any question makes it.
        pollByAnotherThread();
        Put(File(), std::string("K = ") + c.what + "\n");
        const int64_t asked = FileChangeWatch::Moment();
        if (c.pollAfterQuestion) pollByAnotherThread();
        if (c.pastTheBound) ::usleep(2 * FileChangeWatch::kSharedPollNanoseconds / 1000);
        const FileChangeWatch::SharedPolls question(asked);
        const FileChangeWatch::Counts before = FileChangeWatch::CountsNow();
        const uint64_t seen = FileChangeWatch::Mark(File());
        const FileChangeWatch::Counts after = FileChangeWatch::CountsNow();
        EXPECT_NE(seen, mark) << "the change made before the question is not seen";
        EXPECT_EQ(after.polls - before.polls, c.polls);
        EXPECT_EQ(after.sharedPolls - before.sharedPolls, 1 - c.polls);
        mark = seen;
    }
    // Outside the scope every look polls again.
    const uint64_t polls = FileChangeWatch::Polls();
    FileChangeWatch::Mark(File());
    EXPECT_EQ(FileChangeWatch::Polls() - polls, 1u);
}

// A child forked without exec shares the parent's notification queue: a change it makes and looks at is still seen
// by the parent.
TEST_F(FileChangeWatchTest, AForkedChildTakesNoNotificationFromItsParent)
{
    const uint64_t mark = WatchedMark();
    if (mark == 0) return;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uint64_t before = FileChangeWatch::Mark(File());
        const int fd = ::open(File().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const bool wrote = fd >= 0 && ::write(fd, "x", 1) == 1;
        if (fd >= 0) ::close(fd);
        const uint64_t after = FileChangeWatch::Mark(File());
        ::_exit(wrote && before != 0 && after != before ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(FileChangeWatch::Mark(File()), mark);
}

// Asks for the path's mark until it differs from `mark`, for up to ten seconds (the bound is one): the new mark.
uint64_t NewMarkWithin10s(const std::string& path, uint64_t mark)
{
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = FileChangeWatch::Mark(path);
        if (now != mark) return now;
        ::usleep(10000);
    }
    return mark;
}

// Changes no notification of ours reports, made through another path to the same file: seen by the status the
// watch takes at least once a second, and only by it (the count of changes found by status moves).
TEST_F(FileChangeWatchTest, ChangesThroughAnotherPathAreSeenByTheOnceASecondStatus)
{
    MakeDirectory(root + "/elsewhere");
    const std::string link = root + "/elsewhere/hard.config";
    ASSERT_EQ(::link(File().c_str(), link.c_str()), 0);
    uint64_t mark = WatchedMark();
    if (mark == 0) return;
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        // Of another size each time: a status tells apart writes within one tick of the file clock by size alone.
        {"written through a hard link in another directory",
         [&] {
             const int fd = ::open(link.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "K = two!\n", 9, 0), 9);
             ::close(fd);
         }},
        {"truncated through the hard link", [&] { ASSERT_EQ(::truncate(link.c_str(), 3), 0); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const FileChangeWatch::Counts before = FileChangeWatch::CountsNow();
        change.make();
        const uint64_t after = NewMarkWithin10s(File(), mark);
        EXPECT_NE(after, mark) << "not seen within ten seconds";
        const FileChangeWatch::Counts seen = FileChangeWatch::CountsNow();
        EXPECT_EQ(seen.foundByStatus - before.foundByStatus, 1u) << "seen by the status, not by a notification";
        // The status looks are bounded by the clock: one a second at most, however often the path was asked.
        EXPECT_LE(seen.statusLooks - before.statusLooks, seen.polls - before.polls);
        EXPECT_EQ(FileChangeWatch::Mark(File()), after);
        mark = after;
    }
}

// A file that is itself a mount point notifies nothing in its directory: it is not watched (mark 0, examined at
// every use) while mounted, and watched again after the unmount. Run in a child with a private mount namespace.
TEST_F(FileChangeWatchTest, AFileMountedOntoItsPlaceIsExaminedAtEveryUse)
{
    Put(root + "/source.config", "K = mounted\n");
    const uint64_t mark = WatchedMark();
    if (mark == 0) return;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const auto say = [&](const std::string& text) {
            if (::write(pipeFds[1], text.data(), text.size()) < 0) ::_exit(3);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            say("skip: no private mount namespace here: " + std::string(std::strerror(errno)));
            ::_exit(2);
        }
        const uint64_t before = FileChangeWatch::Mark(File());
        if (::mount((root + "/source.config").c_str(), File().c_str(), nullptr, MS_BIND, nullptr) != 0) {
            say("skip: bind mounts not permitted: " + std::string(std::strerror(errno)));
            ::_exit(2);
        }
        std::string failures;
        if (before == 0) failures += "not watched before the mount; ";
        if (FileChangeWatch::Mark(File()) != 0) failures += "a mount point still watched; ";
        const uint64_t umountBefore = FileChangeWatch::Mark(root + "/a/b/other");
        if (::umount(File().c_str()) != 0) failures += "umount failed; ";
        const uint64_t unmounted = FileChangeWatch::Mark(File());
        if (unmounted == 0 || unmounted == before) failures += "not watched again after the unmount; ";
        if (FileChangeWatch::Mark(root + "/a/b/other") == umountBefore) failures += "a mount left marks alone; ";
        say(failures);
        ::_exit(failures.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

// A followed folder reports the names that come and go in it, and loses them all when it or a directory on its
// way is replaced.
TEST_F(FileChangeWatchTest, AFolderReportsItsNamesAndIsLostWithItsWay)
{
    using Report = FileChangeWatch::FolderEntries::Report;
    const std::string folder = root + "/a/b";
    FileChangeWatch::FolderEntries entries(folder);
    std::vector<std::string> names;
    ASSERT_EQ(entries.Changes(names), Report::fresh);
    ASSERT_EQ(entries.Changes(names), Report::followed);
    EXPECT_TRUE(names.empty());
    Put(folder + "/new", "x");
    ASSERT_EQ(::unlink((folder + "/other").c_str()), 0);
    Put(File(), "K = rewritten in place\n");  // no name comes or goes
    ASSERT_EQ(entries.Changes(names), Report::followed);
    EXPECT_EQ(names, (std::vector<std::string>{"new", "other"}));
    names.clear();
    ASSERT_EQ(::rename((root + "/a").c_str(), (root + "/old").c_str()), 0);
    MakeDirectory(root + "/a");
    MakeDirectory(folder);
    EXPECT_EQ(entries.Changes(names), Report::fresh) << "a parent renamed and made again";
    Put(folder + "/later", "x");
    EXPECT_EQ(entries.Changes(names), Report::followed);
    EXPECT_EQ(names, std::vector<std::string>{"later"});
    EXPECT_EQ(FileChangeWatch::FolderEntries("").Changes(names), Report::unwatched);
}
