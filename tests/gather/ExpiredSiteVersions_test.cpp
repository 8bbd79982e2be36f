// Trimming a single-version site's mirror folders in a real content folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "GatherTestSupport.h"
#include "gather/ExpiredSiteVersions.h"
#include "gather/MirrorFolders.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"

using namespace gathertest;

namespace {

// Works in the folder "c" under Root(), which SetUp can create only after GatherTest::SetUp has
// run.
class ExpiredVersionsTest : public GatherTest {
protected:
    void Folder(const std::string& name)
    {
        // mkdir fails on an existing name, so a test must not make the same folder twice. The file
        // put inside means that removal has to be recursive.
        ASSERT_EQ(::mkdir((Root() + "/c/" + name).c_str(), 0755), 0);
        WriteFile(Root() + "/c/" + name + "/__sdirlist", "x");
    }
    std::set<std::string> Names()
    {
        std::set<std::string> names;
        for (FileLoop loop(Content(), U8(""), true); loop.Unfinished(); ++loop)
            names.insert(Str(loop->Name().NameURef()));
        return names;
    }
    FileLocation Content() { return FileLocation(Ref(Root() + "/c")); }
    void SetUp() override
    {
        GatherTest::SetUp();
        ASSERT_EQ(::mkdir((Root() + "/c").c_str(), 0755), 0);
    }
};

std::string M(uint32_t site, uint32_t version)
{
    return "trennavarmirror_" + std::to_string(site) + "_" + std::to_string(version);
}

}  // namespace

TEST_F(ExpiredVersionsTest, TheWindowOfVersionsToKeep)
{
    // The lowest version kept is current - keep + 1: 10 with keep 7 leaves 4 to 10, so 3 goes, and
    // 11 goes too because it lies above current. For current 2 and keep 7 that would fall below
    // zero, and the window starts at 0.
    const struct {
        uint32_t current, keep;
        std::set<uint32_t> present, left;
    } cases[] = {
        {10, 7, {0, 3, 4, 7, 10, 11}, {4, 7, 10}},
        {2, 7, {0, 1, 2, 3, 9}, {0, 1, 2}},
        {5, 1, {3, 4, 5, 6}, {5}},
        {5, 0, {4, 5}, {5}},  // 0 keeps the folder just installed
        {4294967295u, 2, {0, 4294967294u, 4294967295u}, {4294967294u, 4294967295u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " keep " + std::to_string(c.keep));
        for (uint32_t v : c.present) Folder(M(1, v));
        RemoveExpiredSiteVersions(Content(), 1, c.current, c.keep);
        std::set<std::string> expected;
        for (uint32_t v : c.left) expected.insert(M(1, v));
        EXPECT_EQ(Names(), expected);
        // Leftovers would make mkdir fail or show up in the next row's Names().
        for (const std::string& name : Names()) ForceDeleteRecursive(Content().Child(Ref(name)));
    }
}

TEST_F(ExpiredVersionsTest, OtherSitesOddNamesAndLockedFoldersStay)
{
    Folder(M(1, 1));
    Folder(M(1, 9));
    Folder(M(12, 1));
    Folder("trennavarmirror_1_");
    Folder("trennavarmirror_1_7a");
    Folder("trennavarmirror_1_99999999999");
    Folder("manymirror_1_1_5");
    WriteFile(Root() + "/c/" + M(1, 2), "a plain file");
    Folder(M(1, 3));
    MirrorDirectoryLockToken gathering;
    gathering.AcquireLock(Content().Child(Ref(M(1, 3))));

    // With current 9 and keep 1, versions 1, 2 and 3 of site 1 are all outside the window, yet
    // only folder 1 goes: 2 is a plain file and 3 is locked. Site 12 checks that the site number
    // is compared whole, not as a prefix.
    RemoveExpiredSiteVersions(Content(), 1, 9, 1);
    EXPECT_EQ(Names(), (std::set<std::string>{M(1, 2), M(1, 3), M(1, 9), M(12, 1), "manymirror_1_1_5",
                                               "trennavarmirror_1_", "trennavarmirror_1_7a",
                                               "trennavarmirror_1_99999999999"}));
}
