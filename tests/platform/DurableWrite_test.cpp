#include "platform/DurableWrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DurableWriteTestSupport.h"
#include "FileTestSupport.h"
#include "platform/FileErrors.h"

using namespace durabletest;
using namespace filetest;
using Step = DurableWriteFaults::Step;

// Each step failing in turn, through each way in: the failure is reported, no temporary file stays, and the name
// holds one whole file: the old one while the rename has not happened, the new one after it (a failed directory
// sync cannot take the rename back).
TEST(DurableWrite, EveryFailedStepIsReportedAndLeavesOneWholeFile)
{
    const struct {
        Step step;
        int code;
        bool renamed;
    } kCases[] = {
        {Step::Write, ENOSPC, false},
        {Step::Flush, EIO, false},
        {Step::Rename, EXDEV, false},
        {Step::DirectorySync, EIO, true},
    };
    const std::string oldContent(70000, 'o');
    const std::string newContent(90000, 'n');
    for (const Writer& writer : kWriters) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(writer.name) + ", step " + std::to_string(static_cast<int>(c.step)));
            TempDir dir;
            const std::string path = dir / "state.xml";
            WriteFile(path, oldContent);
            ::chmod(path.c_str(), 0600);

            DurableWriteFaults::FailNextAt(c.step, c.code);
            EXPECT_FALSE(writer.write(path, newContent));
            EXPECT_EQ(ReadFileBytes(path), c.renamed ? newContent : oldContent);
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.xml"});

            // The fault was used up: the next write goes through whole.
            EXPECT_TRUE(writer.write(path, newContent + "!"));
            EXPECT_EQ(ReadFileBytes(path), newContent + "!");
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.xml"});
        }
    }
}

// The error of the failed step reaches the caller: the exception's code, or errno for the descriptor form.
TEST(DurableWrite, TheFailedStepsCodeIsReported)
{
    TempDir dir;
    const std::string path = dir / "f";
    DurableWriteFaults::FailNextAt(Step::Write, ENOSPC);
    try {
        ReplaceFileWhole(Loc(path), ConstData("x", 1));
        ADD_FAILURE() << "no error";
    } catch (const FileIOError& e) {
        EXPECT_EQ(e.GetCode(), ENOSPC);
    }
    DurableWriteFaults::FailNextAt(Step::Flush, EIO);
    errno = 0;
    EXPECT_FALSE(ReplaceFileWhole(path, [](int fd) { return ::write(fd, "y", 1) == 1; }));
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(Exists(path));
}

// A new file gets the requested mode whatever the umask, and has it before a byte is written; a replaced file
// keeps its own unless told otherwise; a writer that fails leaves the old content and nothing else.
TEST(DurableWrite, ModesOfNewAndReplacedFiles)
{
    TempDir dir;
    const std::string fresh = dir / "fresh";
    const mode_t previousMask = ::umask(077);
    mode_t modeWhileWriting = 0;
    EXPECT_TRUE(ReplaceFileWhole(
        fresh,
        [&](int fd) {
            struct stat st;
            ::fstat(fd, &st);
            modeWhileWriting = st.st_mode & 07777;
            return ::write(fd, "x", 1) == 1;
        },
        DurableWriteOptions{0640, true, false}));
    ::umask(previousMask);
    EXPECT_EQ(modeWhileWriting, 0640u);
    EXPECT_EQ(ModeOf(fresh), 0640u);

    ASSERT_EQ(::chmod(fresh.c_str(), 0604), 0);
    EXPECT_TRUE(ReplaceFileWhole(fresh, [](int fd) { return ::write(fd, "yz", 2) == 2; },
                                 DurableWriteOptions{0640, true, false}));
    EXPECT_EQ(ModeOf(fresh), 0604u);
    EXPECT_EQ(ReadFileBytes(fresh), "yz");
    ReplaceFileWhole(Loc(fresh), ConstData("w", 1), DurableWriteOptions{0600, false, false});
    EXPECT_EQ(ModeOf(fresh), 0600u);

    EXPECT_FALSE(ReplaceFileWhole(fresh, [](int fd) { return ::write(fd, "partial", 7) < 0; }));
    EXPECT_EQ(ReadFileBytes(fresh), "w");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"fresh"});
}

// A secret is owner-only whatever the old file allowed, and its bytes are wiped once written or failed.
TEST(DurableWrite, ASecretIsOwnerOnlyAndItsBytesAreWiped)
{
    TempDir dir;
    const std::string path = dir / "key.pem";
    WriteFile(path, "old key");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    SecretBytes secret;
    const std::string key = "-----BEGIN PRIVATE KEY-----";
    secret.bytes.assign(key.begin(), key.end());
    const unsigned char* storage = secret.bytes.data();
    ReplaceSecretFileWhole(Loc(path), secret);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadFileBytes(path), key);
    EXPECT_TRUE(secret.bytes.empty());
    // The room is kept, so the wiped bytes are still the vector's to look at.
    EXPECT_EQ(secret.bytes.data(), storage);
    EXPECT_TRUE(std::all_of(storage, storage + key.size(), [](unsigned char b) { return b == 0; }));

    secret.bytes.assign(key.begin(), key.end());
    DurableWriteFaults::FailNextAt(Step::Write, ENOSPC);
    EXPECT_THROW(ReplaceSecretFileWhole(Loc(path), secret), FileIOError);
    EXPECT_TRUE(secret.bytes.empty());
    EXPECT_TRUE(std::all_of(storage, storage + key.size(), [](unsigned char b) { return b == 0; }));
}

// Only when absent: a file put there first is kept and the write fails as "exists"; with nothing there the
// whole file appears. No temporary file stays either way.
TEST(DurableWrite, OnlyWhenAbsentKeepsAFileAlreadyThere)
{
    TempDir dir;
    const std::string path = dir / "types.txt";
    const DurableWriteOptions once{0644, false, true};
    ReplaceFileWhole(Loc(path), ConstData("first", 5), once);
    EXPECT_EQ(ReadFileBytes(path), "first");
    try {
        ReplaceFileWhole(Loc(path), ConstData("second", 6), once);
        ADD_FAILURE() << "replaced";
    } catch (const FileIOError& e) {
        EXPECT_EQ(e.GetCode(), EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(path), "first");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"types.txt"});
}

// A file finished elsewhere goes over the target whole; a failed directory sync is reported with it in place.
TEST(DurableWrite, MoveIntoPlaceReplacesAndReportsAFailedSync)
{
    TempDir dir;
    const std::string source = dir / "part";
    const std::string target = dir / "done";
    WriteFile(target, "old");
    WriteFile(source, "new");
    MoveIntoPlaceDurably(Loc(source), Loc(target));
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_FALSE(Exists(source));

    WriteFile(source, "newer");
    DurableWriteFaults::FailNextAt(Step::DirectorySync, EIO);
    EXPECT_THROW(MoveIntoPlaceDurably(Loc(source), Loc(target)), FileIOError);
    EXPECT_EQ(ReadFileBytes(target), "newer");
}

