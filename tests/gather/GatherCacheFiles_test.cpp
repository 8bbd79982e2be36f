// The per-site cache of file lists and the shared content store, with real lists and folders under a
// KIV_ROOT in a temporary directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "GatherTestSupport.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/ManyVersionSHA1.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherCacheFiles.h"
#include "gather/GatherOptionsManager.h"
#include "gather/MirrorFolders.h"
#include "platform/FileLoop.h"

using namespace gathertest;

namespace {

const char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

ManyVersion Parts(std::initializer_list<uint32_t> parts)
{
    ManyVersion v;
    uint32_t i = 0;
    for (uint32_t p : parts) v.parts[i++] = p;
    return v;
}

std::string H(std::initializer_list<uint32_t> parts) { return Str(ManyVersionToSHA1(Parts(parts))); }

std::string Path(const FileLocation& location) { return Str(location.PathRef()); }

// A site file list of the version and many-version whose entries carry the hash-addressed names.
std::string List(uint32_t version, const std::string& manyVersion, const std::vector<std::string>& haNames)
{
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"==b==\"\r\nversion: " +
                       std::to_string(version) + "\r\nsource-versions: " + manyVersion + "\r\n\r\n";
    for (const std::string& name : haNames)
        text += "--==b==\r\n\r\ntype: FILE\r\nname: " + name + ".txt\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\n"
                "url: http://h.example.test/" + name + "\r\nsize: 3\r\nhaurlname: " + name + "\r\n\r\n";
    return text + "--==b==--\r\n";
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (FileLoop loop(FileLocation(Ref(folder)), U8(""), true); loop.Unfinished(); ++loop)
        names.insert(Str(loop->Name().NameURef()));
    return names;
}

void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

class GatherCacheTest : public GatherTest {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }
    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
        content = Path(options.GetContentLocation());
        store = Path(options.GetGatherCacheLocation());
        site = content + "/manydirlists_7";
        MakeFolder(site);
    }
    std::string Mirror(uint32_t siteID, uint32_t version, std::initializer_list<uint32_t> parts)
    {
        return Str(MakeMirroredSiteLocation(FileLocation(Ref(content)), siteID, version, Parts(parts)).Name().NameURef());
    }

    // Lists of 1,1 (version 3), 1,2 (version 4) and 2,0 (version 5) with their companions and mirror folders.
    void Fill()
    {
        WriteFile(site + "/__mdirlist_" + H({1, 1}), List(3, "1,1", {"ha-old"}));
        WriteFile(site + "/__mdirlist_" + H({1, 2}), List(4, "1,2", {"ha-kept"}));
        WriteFile(site + "/__mdirlist_" + H({2}), List(5, "2,0", {"ha-kept"}));
        WriteFile(site + "/__mdirlistc_" + H({1, 1}), "c");
        WriteFile(site + "/__fullsite_" + H({1, 1}), "f");
        WriteFile(site + "/__fullsite_" + H({2}), "f");
        WriteFile(site + "/__diffsite_" + H({1, 1}) + "_to_" + H({2}), "d");
        WriteFile(site + "/__mdirlist_" + H({9}), "not a file list");
        WriteFile(site + "/stray", "s");
        for (const std::string& name : {Mirror(7, 3, {1, 1}), Mirror(7, 4, {1, 2}), Mirror(7, 5, {2}),
                                        Mirror(8, 3, {1, 1}), Mirror(7, 3, {})})
            MakeFolder(content + "/" + name);
        for (const char* name : {"ha-old", "ha-kept", "ha-served", "orphan", ".adding_1_1_x"})
            WriteFile(store + "/" + name, "abc");
        // A single-version site served from the web root still refers to one file.
        MakeFolder(Path(options.GetWWWRootLocation()) + "/qvsites");
        MakeFolder(Path(options.GetWWWRootLocation()) + "/qvsites/s1");
        WriteFile(Path(options.GetWWWRootLocation()) + "/qvsites/s1/__sdirlist", List(1, "", {"ha-served"}));
    }

    GatherOptionsManager options;
    std::string content, store, site;
};

}  // namespace

TEST_F(GatherCacheTest, LocationsAreNamedByTheManyVersionsDigest)
{
    const GatherFileListingCache cache(FileLocation(Ref(site)), options);
    EXPECT_EQ(Path(cache.FileListLocation(Parts({1, 2, 0}))), site + "/__mdirlist_" + H({1, 2}));
    EXPECT_EQ(Path(cache.CompressedFileListLocation(Parts({1, 2}))), site + "/__mdirlistc_" + H({1, 2}));
    EXPECT_EQ(Path(cache.FullSiteLocation(Parts({1}))), site + "/__fullsite_" + H({1}));
    EXPECT_EQ(Path(cache.DiffSiteLocation(Parts({1}), Parts({2}))), site + "/__diffsite_" + H({1}) + "_to_" + H({2}));
    EXPECT_EQ(Path(cache.AllDiffsLocation(Parts({3}))), site + "/__alldiffs_" + H({3}));
    EXPECT_EQ(H({1, 2}).size(), 40u);
}

TEST_F(GatherCacheTest, CleanupKeepsTheNewestVersionsAndWhatNamesThem)
{
    Fill();
    GatherFileListingCache(FileLocation(Ref(site)), options).Cleanup(FileLocation(Ref(content)), 7, 2);

    EXPECT_EQ(Names(site), (std::set<std::string>{"__mdirlist_" + H({1, 2}), "__mdirlist_" + H({2}),
                                                   "__fullsite_" + H({2}),
                                                   "__diffsite_" + H({1, 1}) + "_to_" + H({2})}));
    const std::set<std::string> folders = Names(content);
    EXPECT_EQ(folders.count(Mirror(7, 3, {1, 1})), 0u);
    for (const std::string& kept : {Mirror(7, 4, {1, 2}), Mirror(7, 5, {2}), Mirror(8, 3, {1, 1}), Mirror(7, 3, {})})
        EXPECT_EQ(folders.count(kept), 1u) << kept;
    // The shared store keeps what a remaining list or a served site names, and a copy on its way in.
    EXPECT_EQ(Names(store), (std::set<std::string>{"ha-kept", "ha-served", ".adding_1_1_x"}));
}

TEST_F(GatherCacheTest, KeepingNoVersionEmptiesTheSite)
{
    Fill();
    GatherFileListingCache(FileLocation(Ref(site)), options).Cleanup(FileLocation(Ref(content)), 7, 0);
    EXPECT_TRUE(Names(site).empty());
    for (const std::string& name : Names(content))
        EXPECT_NE(name.rfind("manymirror_7_", 0), 0u) << name;
    EXPECT_EQ(Names(store), (std::set<std::string>{"ha-served", ".adding_1_1_x"}));
}

TEST_F(GatherCacheTest, TheStoreIsSweptOnlyAfterADeletion)
{
    WriteFile(site + "/__mdirlist_" + H({2}), List(5, "2", {"ha-kept"}));
    WriteFile(store + "/orphan", "abc");
    const GatherFileListingCache cache(FileLocation(Ref(site)), options);
    cache.Cleanup(FileLocation(Ref(content)), 7, 7);
    EXPECT_EQ(Names(store), std::set<std::string>{"orphan"});

    WriteFile(site + "/stray", "s");
    cache.Cleanup(FileLocation(Ref(content)), 7, 7);
    EXPECT_TRUE(Names(store).empty());
    EXPECT_EQ(Names(site), std::set<std::string>{"__mdirlist_" + H({2})});

    MakeFolder(site + "/sub");
    cache.CleanupCorrupted();
    EXPECT_EQ(Names(site), std::set<std::string>{"sub"});
}

TEST_F(GatherCacheTest, AddFilesUnderDigestNamesWithoutReplacing)
{
    const std::string folder = Root() + "/version";
    MakeFolder(folder);
    WriteFile(folder + "/a.txt", "abc");
    WriteFile(folder + "/__maillist", "abcd");
    WriteFile(folder + "/__mdirlist_x", "xyz1");
    WriteFile(folder + "/__sdirlist", "xyz2");
    WriteFile(store + "/" + kAbcSha1 + ".sha1", "already here");

    GatherSHA1Cache cache{FileLocation(Ref(store))};
    cache.AddFiles(FileLocation(Ref(folder)));
    const std::set<std::string> names = Names(store);
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(ReadFile(store + "/" + kAbcSha256 + ".sha256"), "abc");
    EXPECT_EQ(ReadFile(store + "/" + kAbcSha1 + ".sha1"), "already here");
    // "abcd" is the mail list; nothing of the two list files came in, and no temporary name is left.
    EXPECT_EQ(names.count("88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589.sha256"), 1u);
    EXPECT_EQ(names.count("81fe8bfe87576c3ecb22426f8e57847382917acf.sha1"), 1u);

    // Lookup: the hash-addressed name first, else an existing file of an allowed further hash.
    STDFileItem item;
    item.haURLName = U8("ha-1");
    item.hashes.push_back(OpenSSLHashValue(U8("md5")));
    item.hashes.push_back(OpenSSLHashValue(U8("sha256")));
    item.hashes.back().SetData(ConstData("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                                         "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad"));
    EXPECT_EQ(Path(cache.Lookup(item)), store + "/" + kAbcSha256 + ".sha256");
    WriteFile(store + "/ha-1", "abc");
    EXPECT_EQ(Path(cache.Lookup(item)), store + "/ha-1");
    item.haURLName = U8("ha-2");
    item.hashes.pop_back();
    EXPECT_EQ(Path(cache.Lookup(item)), store + "/ha-2");  // nothing there: the first choice
}
