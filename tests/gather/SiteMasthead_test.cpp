// Finding the masthead that signs a site among the collection, the named file and the three folders, with
// mastheads made from the development PKI.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "GatherTestSupport.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherOptionsManager.h"
#include "gather/SiteMasthead.h"
#include "platform/FileOperations.h"
#include "site/MastheadCollection.h"

using namespace gathertest;

namespace {

const char kActionURL[] = "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite";
const char kCustomURL[] = "http://relay.example.test:52311/cgi-bin/kivgather.exe/CustomSite_Patches?x=1";
const char kOperatorURL[] = "http://relay.example.test:52311/cgi-bin/kivgather.exe/opsite3";

std::string Source(const std::string& path)
{
    const char* source = std::getenv("KIV_SOURCE_DIR");
    return std::string(source ? source : KIV_SOURCE_DIR) + "/" + path;
}

std::string Path(const FileLocation& location) { return Str(location.PathRef()); }

class SiteMastheadTest : public GatherTest {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        made = ::testing::TempDir() + "/kiv-gather-masthead.aywm";
        const std::string command = "'" + Source("tools/pki/make-dev-masthead.sh") + "' '" + made + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
        SetTriple(true, "KIVRelay", "GatherMirror", "ClientActionSiteFolder", Root() + "/client/__KIVData/actionsite");
        ::unsetenv("KIVClientActionMastheadPath");
        MastheadCollection::The().MakeEmpty();
        const GatherOptionsManager options;
        action = Path(options.GetClientActionSiteFolder());
        global = Path(options.GetClientActionSiteFolder().Parent()) + "/__Global";
        gatherDB = Path(options.GetGatherDBDataPath()) + "/gather";
        for (const std::string& folder : {action, global, gatherDB})
            CreateDirectoryTree(FileLocation(Ref(folder)));
    }
    void TearDown() override
    {
        MastheadCollection::The().MakeEmpty();
        GatherTest::TearDown();
    }
    static void Put(const std::string& path) { WriteFile(path, ReadFile(made)); }
    static bool Found(const char* url)
    {
        try {
            const MastheadItem item = GetMastheadFromURL(URL(Ref(url)));
            return Str(item.headers.GatherURL()) == kActionURL;
        } catch (const NoMastheadMatchesURL&) {
            return false;
        }
    }

    static std::string made;
    std::string action, global, gatherDB;
};

std::string SiteMastheadTest::made;

}  // namespace

TEST_F(SiteMastheadTest, TheFoldersAndTheirPatterns)
{
    const struct {
        const char* folder;  // "action", "global" or "db"
        const char* name;
        const char* url;
        bool found;
    } cases[] = {
        {"action", "x.aywm", kActionURL, true},
        {"action", "x.aywm", kCustomURL, true},    // a custom site is signed by its action site's masthead
        {"action", "x.aywm", kOperatorURL, true},
        {"action", "x.ywm", kActionURL, false},
        {"global", "x.ywm", kActionURL, true},
        {"global", "x.aywm", kActionURL, true},
        {"db", "x.aywm", kActionURL, true},
        {"db", "x.ywm", kActionURL, false},
        {"action", "x.aywm", "http://relay.example.test:52311/cgi-bin/kivgather.exe/OtherSite", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.name + " " + c.url);
        const std::string folder = c.folder == std::string("action") ? action
                                   : c.folder == std::string("global") ? global
                                                                       : gatherDB;
        Put(folder + "/" + c.name);
        EXPECT_EQ(Found(c.url), c.found);
        ::unlink((folder + "/" + c.name).c_str());
        MastheadCollection::The().MakeEmpty();
    }
}

TEST_F(SiteMastheadTest, ADamagedFileDoesNotEndTheSearchAndLoadedMastheadsStay)
{
    WriteFile(action + "/a.aywm", "not a masthead");
    Put(action + "/b.aywm");
    EXPECT_TRUE(Found(kCustomURL));
    ::unlink((action + "/b.aywm").c_str());
    EXPECT_TRUE(Found(kActionURL));  // from the collection now

    MastheadCollection::The().MakeEmpty();
    EXPECT_FALSE(Found(kActionURL));
    // The file named by the environment comes before the folders.
    Put(Root() + "/named.afxm");
    ::setenv("KIVClientActionMastheadPath", (Root() + "/named.afxm").c_str(), 1);
    EXPECT_TRUE(Found(kActionURL));
    ::unsetenv("KIVClientActionMastheadPath");
}
