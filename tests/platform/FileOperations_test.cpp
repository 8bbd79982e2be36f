/*
 * Runs the file operations against a real temporary directory and checks both the resulting files
 * and the type and contents of the exceptions. Plain operations refuse an existing target or a
 * missing source, while the Force variants tolerate some of these cases, and the tests pin down
 * which. The UnixPlatform functions are also called directly where their errors differ from those
 * of the outer layer. Retry tests replace or record the pauses between attempts, so the schedule
 * can be checked as numbers. Some cases need a second file system or an unprivileged process, and
 * the former are skipped where there is none.
 */
#include "platform/FileOperations.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"

using namespace filetest;

namespace {

// The test framework builds a new fixture object for each test, so each starts with its own
// directory and may reuse simple names such as "f" or "d".
class FileOperations : public testing::Test {
protected:
    TempDir dir;
};

// Removes a directory tree made outside the test's own directory when the scope ends, however it ends.
class RemoveTreeAtExit {
public:
    explicit RemoveTreeAtExit(std::string where) : path(std::move(where)) {}
    // FTW_DEPTH visits the entries of a directory before the directory itself, which remove()
    // needs because it deletes only empty ones. FTW_PHYS reports links as links, so nothing behind
    // them is touched. A nonzero result of remove() ends the walk, and a tree that is already gone
    // makes nftw fail at once, which is ignored.
    ~RemoveTreeAtExit()
    {
        nftw(path.c_str(), [](const char* entry, const struct stat*, int, FTW*) { return ::remove(entry); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    // A copy would run the removal a second time, possibly while the first object's scope still
    // uses the tree.
    RemoveTreeAtExit(const RemoveTreeAtExit&) = delete;
    RemoveTreeAtExit& operator=(const RemoveTreeAtExit&) = delete;

private:
    std::string path;
};

}  // namespace

TEST_F(FileOperations, CreateFileModes)
{
    CreateFile(dir.Location("custom"), FileCreatingInfo{0644});
    EXPECT_EQ(ModeOf(dir / "custom"), 0644u);
    EXPECT_EQ(ReadFileBytes(dir / "custom"), "");
    CreateFile(dir.Location("default"));
    // Without a given mode the file gets 0666 less the umask: with a umask of 022 that is 0644.
    EXPECT_EQ(ModeOf(dir / "default"), 0666u & ~CurrentUmask());
    // The link's target does not exist, but the name itself is taken. Creation must report that
    // and not make a file at the far end of the link.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_THROW(CreateFile(dir.Location("dangling")), FileFoundError);
    // The outer function checks for an empty location itself. The platform function below it has
    // no such check in its contract and reports a failed creation instead.
    EXPECT_THROW(CreateFile(FileLocation()), EmptyFileLocationError);
    EXPECT_THROW(UnixPlatform::CreateFile(FileLocation(), FileCreatingInfo{}), FileCreateFailed);
    CreateDirectory(dir.Location("d"), DirectoryCreatingInfo{0700});
    EXPECT_EQ(ModeOf(dir / "d"), 0700u);
    EXPECT_THROW(CreateDirectory(dir.Location("d")), DirectoryFoundError);
}

TEST_F(FileOperations, CreateFileNeverWritesThroughALinkAndSetsTheExactMode)
{
    WriteFile(dir / "target", "precious");
    chmod((dir / "target").c_str(), 0640);
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "absent").c_str(), (dir / "dangling").c_str()), 0);
    // Both kinds of link matter: following the first would change an existing file, following the
    // second would create "absent". Two modes are tried with each, 0600 and the usual 0666.
    for (const char* name : {"link", "dangling"}) {
        for (mode_t mode : {mode_t(0600), mode_t(0666)}) {
            try {
                UnixPlatform::CreateFile(dir.Location(name), FileCreatingInfo{mode});
                ADD_FAILURE() << name;
            } catch (const FileFoundError& e) {
                // The refusal carries code 0, not EEXIST, so callers must go by the exception
                // type.
                EXPECT_EQ(e.GetCode(), 0);
            }
        }
    }
    EXPECT_EQ(ReadFileBytes(dir / "target"), "precious");
    EXPECT_EQ(ModeOf(dir / "target"), 0640u);
    EXPECT_FALSE(Exists(dir / "absent"));

    // The requested bits exactly, whatever the umask keeps back at creation.
    const mode_t saved = umask(0077);
    // With the umask at 0077 a creation with mode 0644 yields 0600, so the exact bits can be there
    // only if they are set after the file exists. Mode 0 is a real request too and not a sign for
    // the default.
    for (mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0755), mode_t(0700), mode_t(0)}) {
        // to_string writes the mode in decimal, so 0600 becomes "mode384". The names serve only to
        // keep the files apart.
        const std::string name = "mode" + std::to_string(mode);
        CreateFile(dir.Location(name), FileCreatingInfo{mode});
        EXPECT_EQ(ModeOf(dir / name), mode) << name;
    }
    CreateFile(dir.Location("default"));
    EXPECT_EQ(ModeOf(dir / "default"), 0600u);  // 0666 less the umask
    // The umask belongs to the whole process and would otherwise carry over into the tests that
    // run after this one.
    umask(saved);
}

TEST_F(FileOperations, DirectoryTreeAndExistence)
{
    // Missing parents are made on the way, and a tree that is already there is accepted without
    // error.
    CreateDirectoryTree(dir.Location("a/b/c"));
    EXPECT_EQ(ModeOf(dir / "a/b/c"), 0777u & ~CurrentUmask());
    EXPECT_NO_THROW(CreateDirectoryTree(dir.Location("a/b/c")));
    WriteFile(dir / "file", "x");
    try {
        CreateDirectoryTree(dir.Location("file/sub"));
        ADD_FAILURE();
    } catch (const FileFoundError& e) {
        // The error names the component that blocks the way, "file", and not the requested
        // "file/sub".
        EXPECT_EQ(e.FirstPath(), dir / "file");
    }
    // Makes one level only: the parent "x" is missing, so "x/y" fails. Once "x" itself is asked
    // for it is created, and asking again changes nothing.
    EXPECT_THROW(ForceDirectoryExistence(dir.Location("x/y")), FileNotFoundError);
    EXPECT_THROW(ForceDirectoryExistence(dir.Location("file")), FileFoundError);
    ForceDirectoryExistence(dir.Location("x"));
    EXPECT_NO_THROW(ForceDirectoryExistence(dir.Location("x")));
}

TEST_F(FileOperations, RecursiveDeleteNeverFollowsLinks)
{
    // "other" lies outside "victim" and is reachable through two links, one inside the victim and
    // one beside it. Its contents must survive each deletion below.
    CreateDirectoryTree(dir.Location("other/deep"));
    WriteFile(dir / "other/keep", "keep");
    CreateDirectoryTree(dir.Location("victim/sub"));
    WriteFile(dir / "victim/sub/f", "f");
    ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "victim/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "dirlink").c_str()), 0);

    DeleteContents(dir.Location("dirlink"));  // a link to a directory is not emptied
    EXPECT_TRUE(Exists(dir / "other/keep"));

    // The link inside the victim is removed as an entry of its own. Descending into it would
    // delete "other/keep".
    DeleteRecursive(dir.Location("victim"));
    EXPECT_FALSE(Exists(dir / "victim"));
    EXPECT_EQ(ReadFileBytes(dir / "other/keep"), "keep");
    EXPECT_TRUE(Exists(dir / "other/deep"));

    DeleteRecursive(dir.Location("dirlink"));  // only the link goes
    EXPECT_FALSE(Exists(dir / "dirlink"));
    EXPECT_TRUE(Exists(dir / "other/keep"));
    // A missing directory is an error for the plain call and already the wanted state for the
    // forced one.
    EXPECT_THROW(DeleteRecursive(dir.Location("missing")), DirectoryNotFoundError);
    EXPECT_NO_THROW(ForceDeleteRecursive(dir.Location("missing")));
}

TEST_F(FileOperations, ForceNonexistenceAndDeletes)
{
    EXPECT_NO_THROW(ForceNonexistence(dir.Location("missing")));
    CreateDirectoryTree(dir.Location("full"));
    WriteFile(dir / "full/f", "x");
    // The forcing covers a name that is already gone, not a directory with contents: those are
    // kept, and the caller gets the error.
    EXPECT_THROW(ForceNonexistence(dir.Location("full")), FileIOError);  // ENOTEMPTY
    EXPECT_TRUE(Exists(dir / "full/f"));
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ForceNonexistence(dir.Location("dangling"));
    EXPECT_FALSE(Exists(dir / "dangling"));
    EXPECT_THROW(DeleteFile(dir.Location("full")), FileIOError);  // unlink refuses a directory
    // The error type follows what was asked for: a file in the place of a directory counts as a
    // directory not found.
    EXPECT_THROW(DeleteDirectory(dir.Location("full/f")), DirectoryNotFoundError);
    EXPECT_THROW(DeleteFile(dir.Location("missing")), FileNotFoundError);
    EXPECT_THROW(UnixPlatform::DeleteFile(FileLocation()), FileNotFoundError);
}

TEST_F(FileOperations, MoveAndCopy)
{
    WriteFile(dir / "a", "alpha");
    WriteFile(dir / "b", "beta");
    CreateDirectoryTree(dir.Location("d"));
    // A plain move must not overwrite, although rename() by itself would replace the file at "b".
    // Both files are read again to show that neither changed.
    EXPECT_THROW(MoveFile(dir.Location("a"), dir.Location("b")), FileFoundError);
    EXPECT_EQ(ReadFileBytes(dir / "a"), "alpha");
    EXPECT_EQ(ReadFileBytes(dir / "b"), "beta");
    EXPECT_THROW(MoveFile(dir.Location("missing"), dir.Location("c")), FileNotFoundError);
    try {
        // Forcing replaces a file but not a directory. The exception names the target as its first
        // path, so the message points at what is in the way.
        ForceMoveFile(dir.Location("a"), dir.Location("d"));
        ADD_FAILURE();
    } catch (const DirectoryFoundError& e) {
        EXPECT_EQ(e.FirstPath(), dir / "d");
    }
    ForceMoveFile(dir.Location("a"), dir.Location("b"));
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_EQ(ReadFileBytes(dir / "b"), "alpha");
    // Onto nothing: a file, a directory; a missing target folder is the move's error.
    WriteFile(dir / "f", "phi");
    ForceMoveFile(dir.Location("f"), dir.Location("g"));
    EXPECT_FALSE(Exists(dir / "f"));
    EXPECT_EQ(ReadFileBytes(dir / "g"), "phi");
    CreateDirectoryTree(dir.Location("e/inner"));
    ForceMoveFile(dir.Location("e"), dir.Location("e2"));
    EXPECT_FALSE(Exists(dir / "e"));
    EXPECT_TRUE(Exists(dir / "e2/inner"));
    // The exception type tells which side is at fault: a missing target folder gives
    // FileMoveError, a missing source gives FileNotFoundError.
    EXPECT_THROW(ForceMoveFile(dir.Location("g"), dir.Location("nowhere/g")), FileMoveError);
    EXPECT_EQ(ReadFileBytes(dir / "g"), "phi");
    EXPECT_THROW(ForceMoveFile(dir.Location("missing"), dir.Location("h")), FileNotFoundError);
    // "b" has held "alpha" since the forced move above, which is why that text is expected at the
    // new place.
    MoveFile(dir.Location("b"), dir.Location("d/moved"));
    EXPECT_EQ(ReadFileBytes(dir / "d/moved"), "alpha");

    // CopyFile handles files alone, and a directory as its source is reported as a file not found.
    EXPECT_THROW(CopyFile(dir.Location("d"), dir.Location("copy")), FileNotFoundError);
    WriteFile(dir / "other", "other");
    EXPECT_THROW(CopyFile(dir.Location("d/moved"), dir.Location("other")), FileExistsError);
    ForceCopyFile(dir.Location("d/moved"), dir.Location("other"));
    EXPECT_EQ(ReadFileBytes(dir / "other"), "alpha");
    // One odd byte at index 123456 makes the content depend on position. With identical bytes
    // throughout, blocks written in the wrong order would go unnoticed.
    std::string big(200000, 'z');
    big[123456] = 'q';
    WriteFile(dir / "big", big);
    CopyFile(dir.Location("big"), dir.Location("big2"));
    EXPECT_EQ(ReadFileBytes(dir / "big2"), big);
}

TEST_F(FileOperations, CopyDirectoryContentsStopsAtADanglingLink)
{
    SleepRecorder sleeps;
    CreateDirectoryTree(dir.Location("src/sub"));
    WriteFile(dir / "src/a", "a");
    WriteFile(dir / "src/sub/b", "b");
    // A link that leads to a directory is left out of the copy, neither copied as a link nor
    // followed, so "dst" has no "dirlink".
    ASSERT_EQ(symlink((dir / "src/sub").c_str(), (dir / "src/dirlink").c_str()), 0);
    CopyDirectoryContents(dir.Location("src"), dir.Location("dst"));
    EXPECT_EQ(ReadFileBytes(dir / "dst/a"), "a");
    EXPECT_EQ(ReadFileBytes(dir / "dst/sub/b"), "b");
    EXPECT_FALSE(Exists(dir / "dst/dirlink"));
    // No pause was asked for, so each copy succeeded at its first attempt.
    EXPECT_TRUE(sleeps.Pauses().empty());

    // A dangling link is not skipped like the link to a directory: it is tried as a file and
    // fails. The final check relies on "a" having been copied before "zz" is reached.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "src/zz").c_str()), 0);
    EXPECT_THROW(CopyDirectoryContents(dir.Location("src"), dir.Location("dst2")), FileNotFoundError);
    EXPECT_EQ(sleeps.Pauses().size(), 8u);  // the nine attempts of CopyFileWithRetry
    EXPECT_EQ(ReadFileBytes(dir / "dst2/a"), "a");  // what was copied before stays
}

TEST_F(FileOperations, RetrySchedule)
{
    SleepRecorder sleeps;
    RecordingRetryLog log;
    EXPECT_THROW(DeleteFileWithRetry(dir.Location("missing"), log), FileNotFoundError);
    // The pause doubles from 40 up to 5120. The sum is 40 * (256 - 1) = 10200, and eight pauses
    // lie between nine attempts.
    EXPECT_EQ(sleeps.Pauses(), (std::vector<uint32_t>{40, 80, 160, 320, 640, 1280, 2560, 5120}));
    EXPECT_EQ(sleeps.Total(), 10200u);
    // The log gets one report for the whole run, not one for each attempt.
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_FALSE(log.reports[0].success);
    EXPECT_EQ(log.reports[0].operation, "DeleteFile");
    EXPECT_EQ(log.reports[0].first, dir / "missing");
    EXPECT_EQ(log.reports[0].attempts, 9u);

    // Fails twice, then succeeds: the third attempt reports a late success.
    static int failures;
    failures = 0;
    sleeps.Clear();
    log.reports.clear();
    static std::string target;
    target = dir / "late";
    // Called between attempts. The first two find no file; the second pause creates it, so the
    // third attempt succeeds. The lambda captures nothing, and its counter and target path are
    // therefore static and must be set anew beforehand.
    UnixPlatform::SetFileRetrySleeper([](uint32_t) {
        if (++failures == 2) WriteFile(target, "now");
    });
    MoveFileWithRetry(dir.Location("late"), dir.Location("moved"), log);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_TRUE(log.reports[0].success);
    EXPECT_EQ(log.reports[0].operation, "MoveFile");
    EXPECT_EQ(log.reports[0].second, dir / "moved");
    EXPECT_EQ(log.reports[0].attempts, 3u);

    log.reports.clear();
    // An empty location is a mistake in the call that waiting cannot cure, and it reaches the
    // caller without any retry report.
    EXPECT_THROW(DeleteFileWithRetry(FileLocation(), log), EmptyFileLocationError);
    EXPECT_TRUE(log.reports.empty());
}

TEST_F(FileOperations, PermissionBitsAndFreeSpace)
{
    WriteFile(dir / "f", "x");
    chmod((dir / "f").c_str(), 0644);
    // Read-only clears the write bits, 0644 to 0444. Switching it off does not bring back the
    // earlier mode but gives 0666 less the umask, which under a umask of 002 is 0664.
    SetFileReadOnly(dir.Location("f"), true);
    EXPECT_EQ(ModeOf(dir / "f"), 0444u);
    SetFileReadOnly(dir.Location("f"), false);
    EXPECT_EQ(ModeOf(dir / "f"), 0666u & ~CurrentUmask());
    // Execute permission is granted to user, group and others as far as the umask allows, but
    // taken away from all three.
    SetFileExecutable(dir.Location("f"), true);
    EXPECT_EQ(ModeOf(dir / "f") & 0111u, 0111u & ~CurrentUmask());
    SetFileExecutable(dir.Location("f"), false);
    EXPECT_EQ(ModeOf(dir / "f") & 0111u, 0u);
    EXPECT_EQ(ProcessUmask(), CurrentUmask());

    // All bits set stands for an unknown amount. A caller that compares it with a needed size sees
    // plenty of room, so the two checks that follow make sure a real directory yields a real
    // figure.
    EXPECT_EQ(CalculateFreeSpace(dir.Location("missing")), ~uint64_t(0));
    EXPECT_GT(CalculateFreeSpace(dir.Location()), 0u);
    EXPECT_LT(CalculateFreeSpace(dir.Location()), ~uint64_t(0));
}

TEST_F(FileOperations, PermissionDeniedIsFilePermissionError)
{
    // The other user must be able to pass through the test's directory, so that the refusal comes
    // from "locked", whose mode 0555 has no write bit. The process itself may run as root, for
    // whom these bits do not count, hence the separate unprivileged one.
    chmod(dir.Path().c_str(), 0755);
    CreateDirectoryTree(dir.Location("locked"));
    chmod((dir / "locked").c_str(), 0555);
    const int status = RunAsUnprivileged([&] {
        try {
            CreateFile(dir.Location("locked/new"));
        } catch (const FilePermissionError& e) {
            return e.GetCode() == EACCES;
        }
        return false;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(FileOperations, MoveAcrossFileSystems)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/dev/shm/kivfiletest.XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "no second file system";
    const std::string other = pattern;
    // Declared before the checks that can leave the test early, so the tree is removed after a
    // skip or a failed assertion as well.
    const RemoveTreeAtExit cleanup(other);
    struct stat here, there;
    stat(dir.Path().c_str(), &here);
    stat(other.c_str(), &there);
    // Within one file system a plain rename would do, and the path that copies and then deletes
    // would not be tested.
    if (here.st_dev == there.st_dev) GTEST_SKIP() << "same file system";
    WriteFile(dir / "file", "moved bytes");
    // rename() cannot cross file systems and fails with EXDEV, so the bytes have to be copied and
    // the source removed afterwards.
    MoveFile(dir.Location("file"), Loc(other + "/file"));
    EXPECT_FALSE(Exists(dir / "file"));
    EXPECT_EQ(ReadFileBytes(other + "/file"), "moved bytes");

    CreateDirectoryTree(dir.Location("tree/sub"));
    WriteFile(dir / "tree/sub/leaf", "leaf");
    MoveFile(dir.Location("tree"), Loc(other + "/tree"));
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_EQ(ReadFileBytes(other + "/tree/sub/leaf"), "leaf");

    // A pipe can be neither renamed nor copied across: that is a failure, not a silent success.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    try {
        MoveFile(dir.Location("pipe"), Loc(other + "/pipe"));
        ADD_FAILURE();
    } catch (const FileMoveError& e) {
        // The caller sees the code of the failed rename. The pipe stays at its old name, and
        // nothing is left behind at the new one.
        EXPECT_EQ(e.GetCode(), EXDEV);
    }
    EXPECT_TRUE(Exists(dir / "pipe"));
    EXPECT_FALSE(Exists(other + "/pipe"));
    DeleteRecursive(Loc(other));
}

TEST_F(FileOperations, ForcedMoveThatFailsKeepsTheTarget)
{
    // Others may enter the directory but not write to it, and renaming needs write permission on
    // the directory, not on the files. The forced move thus fails with EACCES, and both files must
    // keep their contents, the target included.
    chmod(dir.Path().c_str(), 0755);
    WriteFile(dir / "new", "new");
    WriteFile(dir / "old", "old");
    EXPECT_EQ(RunAsUnprivileged([&] {
                  try {
                      ForceMoveFile(dir.Location("new"), dir.Location("old"));
                  } catch (const FileMoveError& e) {
                      return e.GetCode() == EACCES;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(ReadFileBytes(dir / "old"), "old");
    EXPECT_EQ(ReadFileBytes(dir / "new"), "new");
}
