#include "platform/TemporaryFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"
#include "platform/FileOperations.h"

using namespace filetest;

namespace {

// The temporary directory is built once per process, so the whole executable runs under one KIV_ROOT.
class TemporaryRoot : public testing::Environment {
public:
    void SetUp() override
    {
        root.reset(new TempDir);
        setenv("KIV_ROOT", root->Path().c_str(), 1);
    }
    void TearDown() override { root.reset(); }
    static std::unique_ptr<TempDir> root;
};
std::unique_ptr<TempDir> TemporaryRoot::root;
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new TemporaryRoot);

std::string Root() { return TemporaryRoot::root->Path(); }

}  // namespace

TEST(TemporaryFiles, TheTemporaryDirectoryIsBelowTheRoot)
{
    EXPECT_EQ(PathOf(TemporaryFileDirLocation()), Root() + "/var/tmp");
    EXPECT_TRUE(Exists(Root() + "/var/tmp"));
    EXPECT_EQ(PathOf(UISessionDefaultDirectory(U8(""))), Root() + "/var/tmp/KIV/ClientUI");
    EXPECT_EQ(PathOf(UISessionDefaultDirectory(U8("name"))), Root() + "/var/tmp/KIV/ClientUI/.name");
}

TEST(TemporaryFiles, UniqueNames)
{
    const FileLocation file = CreateUniqueFileLocation(TemporaryFileDirLocation(), U8("tavrix"));
    const std::string path = PathOf(file);
    EXPECT_EQ(path.substr(0, path.size() - 6), Root() + "/var/tmp/tavrix");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadFileBytes(path), "");
    const FileLocation directory = CreateUniqueDirLocation(TemporaryFileDirLocation(), U8("dir"));
    EXPECT_EQ(ModeOf(PathOf(directory)), 0700u);
    EXPECT_NE(PathOf(CreateUniqueFileLocation(U8("x"))), PathOf(CreateUniqueFileLocation(U8("x"))));

    TempDir here;
    EXPECT_EQ(PathOf(CreateUniqueFileLocationWithHint(here.Location(), U8("h"))).substr(0, here.Path().size() + 2),
              here.Path() + "/h");
    WriteFile(here / "near", "x");
    EXPECT_EQ(PathOf(CreateUniqueFileLocationWithHint(here.Location("near"), U8("n"))).substr(0, here.Path().size() + 2),
              here.Path() + "/n");
    EXPECT_THROW(CreateUniqueFileLocation(FileLocation(), U8("x")), EmptyFileLocationError);

    const std::string longHint(1100, 'h');
    for (int kind = 0; kind < 2; ++kind) {
        try {
            if (kind == 0)
                CreateUniqueFileLocation(here.Location(), Ref(longHint));
            else
                CreateUniqueDirLocation(here.Location(), Ref(longHint));
            ADD_FAILURE();
        } catch (const CreateUniqueFileLocationFailed& e) {
            EXPECT_EQ(e.GetCode(), kind);
        }
    }
    const FileLocation underRoot = CreateUniqueFileLocation(Loc(here.Path() + "/"), U8("r"));
    EXPECT_TRUE(Exists(PathOf(underRoot)));
}

TEST(TemporaryFiles, FreeNamesComeFromAPrivateDirectory)
{
    const FileLocation free = LocationForTemporaryFile();
    EXPECT_FALSE(Exists(PathOf(free)));
    const std::string parent = PathOf(free.Parent());
    EXPECT_EQ(parent.substr(0, Root().size() + 8), Root() + "/var/tmp");
    EXPECT_NE(parent, Root() + "/var/tmp");
    EXPECT_EQ(ModeOf(parent), 0700u);
    const FileLocation pipe = CreateUniquePipeLocation(U8("p"));
    struct stat st;
    ASSERT_EQ(lstat(PathOf(pipe).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(PathOf(pipe.Parent()), parent);

    TempDir here;
    EXPECT_EQ(PathOf(LocationForTemporaryFile(here.Location()).Parent()), here.Path());
    EXPECT_THROW(LocationForTemporaryFile(FileLocation()), EmptyFileLocationError);

    FileLocation made = Loc("/unchanged");
    EXPECT_TRUE(MakeTemporaryFileLocation(made, U8("")));
    EXPECT_NE(PathOf(made).find("/var/tmp/tavrix"), std::string::npos);
}

TEST(TemporaryFiles, TemporaryFileIsDeletedUnlessCommitted)
{
    TempDir here;
    std::string name;
    {
        TemporaryFile temporary(here.Location());
        name = PathOf(temporary);
        FileWriter(temporary.Path(), 0) << ConstData("gone");
        EXPECT_TRUE(Exists(name));
    }
    EXPECT_FALSE(Exists(name));
    {
        TemporaryFile temporary(here.Location());
        name = PathOf(temporary);
        FileWriter(temporary.Path(), 0) << ConstData("kept");
        temporary.CommitMovingTo(here.Location("target"));
    }
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(ReadFileBytes(here / "target"), "kept");
    {
        TemporaryFile temporary(here.Location());
        FileWriter(temporary.Path(), 0) << ConstData("new");
        temporary.CommitReplacing(here.Location("target"));
    }
    EXPECT_EQ(ReadFileBytes(here / "target"), "new");
    {
        SleepRecorder sleeps;
        TemporaryFile temporary(here.Location());
        name = PathOf(temporary);
        EXPECT_THROW(temporary.CommitMovingTo(here.Location("target")), FileFoundError);
    }
    EXPECT_FALSE(Exists(name));  // a failed commit leaves it to the destructor
    EXPECT_EQ(ReadFileBytes(here / "target"), "new");
}

// A replacement is only durable once its directory is synchronised: one that cannot be (here a directory its
// user may write but not read) makes CommitReplacing fail instead of reporting success.
TEST(TemporaryFiles, CommitReplacingReportsAFailedDirectorySync)
{
    TempDir here;
    chmod(here.Path().c_str(), 0711);
    const std::string sub = here / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    if (IsRoot()) {
        ASSERT_EQ(chown(sub.c_str(), 65534, 65534), 0);
    }
    chmod(sub.c_str(), 0300);
    const int status = RunAsUnprivileged([&] {
        TemporaryFile temporary(Loc(sub));
        FileWriter(temporary.Path(), 0) << ConstData("new");
        try {
            temporary.CommitReplacing(Loc(sub + "/target"));
        } catch (const FilePermissionError& e) {
            return e.GetCode() == EACCES;
        }
        return false;
    });
    EXPECT_EQ(status, 0);
    chmod(sub.c_str(), 0700);
    EXPECT_EQ(ReadFileBytes(sub + "/target"), "new");
}

TEST(TemporaryFiles, TemporaryDirectoryAndSharedLocation)
{
    TempDir here;
    std::string name;
    {
        TemporaryDirectoryLocation directory(here.Location());
        name = PathOf(directory);
        WriteFile(name + "/inside", "x");
    }
    EXPECT_FALSE(Exists(name));
    {
        TemporaryDirectoryLocation directory(here.Location());
        WriteFile(PathOf(directory) + "/inside", "x");
        CreateDirectoryTree(here.Location("final/old"));
        directory.CommitReplacing(here.Location("final"));
    }
    EXPECT_TRUE(Exists(here / "final/inside"));
    EXPECT_FALSE(Exists(here / "final/old"));

    {
        auto* first = new TemporaryFileLocation(here.Location());
        name = PathOf(first->Location());
        auto* second = new TemporaryFileLocation(*first);
        TemporaryFileLocation third(here.Location());
        third = *second;
        delete first;
        EXPECT_TRUE(Exists(name));
        delete second;
        EXPECT_TRUE(Exists(name));
    }
    EXPECT_FALSE(Exists(name));
}

TEST(TemporaryFiles, DateFromName)
{
    uint32_t year = 0, month = 0, day = 0;
    GetDateFromNameInFileLocation(Loc("/logs/20240305.log"), year, month, day);
    EXPECT_EQ(year, 2024u);
    EXPECT_EQ(month, 3u);
    EXPECT_EQ(day, 5u);
    EXPECT_THROW(GetDateFromNameInFileLocation(Loc("/logs/2024030"), year, month, day), IllegalFileName);
    GetDateFromNameInFileLocation(Loc("/x/2024A305"), year, month, day);
    EXPECT_EQ(month, 10u * ('A' - '0') + 3);
}
