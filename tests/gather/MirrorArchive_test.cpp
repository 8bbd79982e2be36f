// Mirror archives from the inbox: the manifest, the install of a new or repaired version, older archives left
// alone, archives whose list or files do not verify, and a site that cannot be marked busy.

#include <gtest/gtest.h>

#include "SignedSiteFixture.h"
#include "gather/MirrorArchive.h"

using namespace gathertest;
using namespace signedsite;

namespace {

std::string ManifestText(uint32_t version, const std::string& tail = "")
{
    return "1\r\n" + std::to_string(version) + tail + "\r\n" + kSite;  // no final break
}

class MirrorArchiveTest : public SiteGatherTest {
protected:
    void SetUp() override
    {
        SiteGatherTest::SetUp();
        Shell("mkdir -p '" + Root() + "/unpack'");
    }
    // The archive as a relay's mirror folder holds it: the signed list and the listed files.
    std::vector<File> Content(uint32_t version, const std::string& tail = "")
    {
        const std::vector<File> files = {{"a.txt", "v" + std::to_string(version)}};
        std::vector<File> content = files;
        content.push_back({"Manifest", ManifestText(version, tail)});
        content.push_back({"__sdirlistc", SignedList(version, files)});
        return content;
    }
    void Process(const std::vector<File>& content)
    {
        const std::string archive = Root() + "/archive_1";
        WriteFile(archive, Archive(content));
        const UnixPlatform::Event stop;
        ProcessMirrorArchive(FileLocation(Ref(archive)), options, *state, *map, stop);
    }
    void Install(uint32_t version, const std::string& tail = "") { Process(Content(version, tail)); }
};

}  // namespace

TEST(ArchiveManifestText, Lines)
{
    const struct {
        std::string text;
        uint32_t id, version, firstPart;
        std::string url;
    } cases[] = {
        {"1\r\n12,1,2,3\r\nhttp://h/s", 1, 12, 1, "http://h/s"},
        {"7\n12\rhttp://h/s\r\nignored", 7, 12, 0, "http://h/s"},
        {" 4\t\r\nabc\r\nu", 4, 0, 0, "u"},
        {"x\r\n12a\r\n", 0, 0, 0, ""},
        {"1\r\n4294967296\r\nu", 1, 0, 0, "u"},
    };
    for (const auto& c : cases) {
        const ArchiveManifest manifest = ReadArchiveManifest(c.text);
        EXPECT_EQ(manifest.id, c.id) << c.text;
        EXPECT_EQ(manifest.version, c.version) << c.text;
        EXPECT_EQ(manifest.manyVersion.parts[0], c.firstPart) << c.text;
        EXPECT_EQ(manifest.gatherURL, c.url) << c.text;
    }
    EXPECT_EQ(ReadArchiveManifest("1\r\n12,1,2,3\r\nu").manyVersion.parts[2], 3u);
}

TEST_F(MirrorArchiveTest, InstallsNewVersionsOnly)
{
    CapturedLog log;
    Install(12, ",1,2,3");
    const uint32_t id = map->GetID(URL(Ref(kSite)));
    ASSERT_NE(id, 0u);
    const std::string folder = Folder(id, 12);
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "v12");
    EXPECT_EQ(ReadFile(folder + "/Manifest"), ManifestText(12, ",1,2,3"));
    EXPECT_EQ(folder.substr(folder.rfind('/') + 1), "trennavarmirror_" + std::to_string(id) + "_12");
    EXPECT_EQ(StatusMessage(id), "complete");
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 12u);
    EXPECT_EQ(state->GetCurrentManyVersionOfSite(URL(Ref(kSite)), Requester()).parts[2], 3u);

    // Older, and the same version of a site that did not fail: nothing changes.
    WriteFile(folder + "/a.txt", "kept");
    Install(11);
    Install(12);
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "kept");
    EXPECT_FALSE(Exists(Folder(id, 11)));
    EXPECT_EQ(log.CountStartingWith("debug: Archive for site: " + kSite + " version: 11 not processed."), 1u);

    // The same version after a failure repairs the folder: plain files go, sub-folders stay.
    state->FailedSiteGather(id, VersionOrCRC(), U8("broken"), Requester());
    WriteFile(folder + "/stray", "x");
    Shell("mkdir -p '" + folder + "/sub'");
    Install(12);
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "v12");
    EXPECT_FALSE(Exists(folder + "/stray"));
    EXPECT_TRUE(Exists(folder + "/sub"));
    EXPECT_EQ(StatusMessage(id), "complete");
}

TEST_F(MirrorArchiveTest, RefusedArchives)
{
    // A manifest without a gather URL numbers nothing.
    const std::string archive = Root() + "/archive_2";
    WriteFile(archive, Archive({{"Manifest", "1\r\n3\r\n"}}));
    const UnixPlatform::Event stop;
    EXPECT_THROW(ProcessMirrorArchive(FileLocation(Ref(archive)), options, *state, *map, stop), UnableToGenerateSiteID);
    // Not an archive at all.
    WriteFile(archive, "not an archive");
    EXPECT_ANY_THROW(ProcessMirrorArchive(FileLocation(Ref(archive)), options, *state, *map, stop));
    EXPECT_EQ(map->GetID(URL(Ref(kSite))), 0u);
}

TEST_F(MirrorArchiveTest, UnverifiedContentIsRefused)
{
    const std::vector<File> files = {{"a.txt", "v12"}};
    const std::string manifest = ManifestText(12);
    const struct {
        const char* what;
        std::vector<File> content;
    } cases[] = {
        {"no list", {{"a.txt", "v12"}, {"Manifest", manifest}}},
        {"unsigned list", {{"a.txt", "v12"}, {"Manifest", manifest}, {"__sdirlistc", SignedList(12, files, "", false)}}},
        {"signer without rights",
         {{"a.txt", "v12"}, {"Manifest", manifest}, {"__sdirlistc", SignedList(12, files, "", true, "client")}}},
        {"list of another version", {{"a.txt", "v12"}, {"Manifest", manifest}, {"__sdirlistc", SignedList(11, files)}}},
        {"changed file", {{"a.txt", "v13"}, {"Manifest", manifest}, {"__sdirlistc", SignedList(12, files)}}},
        {"missing file", {{"Manifest", manifest}, {"__sdirlistc", SignedList(12, files)}}},
    };
    for (const auto& c : cases) {
        EXPECT_ANY_THROW(Process(c.content)) << c.what;
        EXPECT_EQ(map->GetID(URL(Ref(kSite))), 0u) << c.what;
    }
    // The plain list verifies as well as the compressed one.
    Process({{"a.txt", "v12"}, {"Manifest", manifest}, {"__sdirlist", ReadFile(work + "/list.signed")}});
    const uint32_t id = map->GetID(URL(Ref(kSite)));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(ReadFile(Folder(id, 12) + "/a.txt"), "v12");
}

TEST_F(MirrorArchiveTest, InboxWritableByOthersIsRefused)
{
    Shell("chmod 0777 '" + Root() + "'");
    EXPECT_ANY_THROW(Install(12));
    Shell("chmod 0700 '" + Root() + "'");
    EXPECT_EQ(map->GetID(URL(Ref(kSite))), 0u);
    Install(12);
    EXPECT_NE(map->GetID(URL(Ref(kSite))), 0u);
}

TEST_F(MirrorArchiveTest, SiteBeingGatheredFailsUntouched)
{
    Install(12);
    const uint32_t id = map->GetID(URL(Ref(kSite)));
    state->QueueSiteGatherRequest(URL(Ref(kSite)), VersionOrCRC(), 0, false, Requester());
    std::unique_ptr<SiteGatherParams> running = state->PopSiteGatherRequest();
    ASSERT_TRUE(running);
    ASSERT_EQ(StatusMessage(id), "pending");
    GatherState::SetLockRetryPause(1);
    EXPECT_ANY_THROW(Install(13));
    GatherState::SetLockRetryPause(1000);
    EXPECT_FALSE(Exists(Folder(id, 13)));
    EXPECT_EQ(ReadFile(Folder(id, 12) + "/a.txt"), "v12");
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 12u);
}
