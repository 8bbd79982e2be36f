// "qvsites" through a real server on 127.0.0.1: site files with their content types and ranges, the HTML
// error answers for other methods, paths that would leave the web root, a segment percent-encoded in the
// site content encoding, and answers given on the server thread whatever the thread limit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "PlugInsTestSupport.h"
#include "http/config/ReadContentType.h"
#include "plugins/SiteFileDownloadPlugIn.h"
#include "settings/ConfigurationNumber.h"
#include "text/ProcessEncodings.h"

using namespace pluginstest;

namespace {

class SiteFileDownloadPlugInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InstallReadContentType();
        ASSERT_TRUE(InitializeICU().IsSuccess());
        InitializeEncoding("windows-1252", false);
    }

    void SetUp() override
    {
        www = root.Path() + "/www";
        root.Write("www/qvsites/site1/list.xml", "<list/>");
        root.Write("www/qvsites/site1/data.bin", bytes);
        root.Write("www/qvsites/caf\xC3\xA9.txt", "latin");
        root.Write("www/caf\xC3\xA9.txt", "static");
        root.Write("secret.txt", "outside");
        ASSERT_EQ(::symlink((root.Path() + "/secret.txt").c_str(), (www + "/qvsites/link.txt").c_str()), 0);
        ASSERT_EQ(::symlink("site1/list.xml", (www + "/qvsites/inside.xml").c_str()), 0);
    }

    void Start()
    {
        registry.Register(std::make_unique<SiteFileDownloadPlugIn>());
        server = std::make_unique<PlugInServer>(www, registry);
    }
    Reply Get(const std::string& path, const std::string& options = "")
    {
        return Curl("--path-as-is " + options + " '" + server->Url(path) + "'");
    }

    KivRoot root;
    std::string www;
    const std::string bytes = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10) + std::string(5000, 'z');
    HTTPPlugInRegistry registry;
    std::unique_ptr<PlugInServer> server;
};

TEST_F(SiteFileDownloadPlugInTest, ServesSiteFilesAsStaticFilesAre)
{
    Start();
    Reply reply = Get("qvsites/site1/list.xml");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<list/>");
    EXPECT_EQ(reply.Header("Content-Type"), "text/xml");
    EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "");

    reply = Get("qvsites/site1/data.bin");
    EXPECT_EQ(reply.body, bytes);
    reply = Get("qvsites/site1/data.bin", "-H 'Range: bytes=2-5'");
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, bytes.substr(2, 4));
    EXPECT_EQ(reply.Header("Content-Range"), "bytes 2-5/5010");

    EXPECT_EQ(Get("qvsites/inside.xml").body, "<list/>");
    EXPECT_EQ(Get("qvsites/site1/none.xml").status, 404);
    EXPECT_EQ(Get("qvsites/site1").status, 404);
}

TEST_F(SiteFileDownloadPlugInTest, OtherMethodsGetTheServersHTMLErrors)
{
    Start();
    struct {
        const char* options;
        int status;
    } cases[] = {{"-X POST -d x=1", 405}, {"-X PUT -d x=1", 405}, {"-X DELETE", 405}, {"-I", 501}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Reply reply = Get("qvsites/site1/list.xml", c.options);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8");
        EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "");
        EXPECT_EQ(reply.body.find("<list/>"), std::string::npos);
    }
}

TEST_F(SiteFileDownloadPlugInTest, NothingOutsideTheWebRootIsServed)
{
    Start();
    for (const char* path : {"qvsites/../../secret.txt", "qvsites/%2e%2e/%2e%2e/secret.txt", "qvsites/link.txt",
                             "qvsites/..%2f..%2fsecret.txt"}) {
        const Reply reply = Get(path);
        EXPECT_TRUE(reply.status == 400 || reply.status == 404) << path << " " << reply.status;
        EXPECT_NE(reply.body, "outside") << path;
    }
}

TEST_F(SiteFileDownloadPlugInTest, ASegmentNotInUTF8IsReadInTheSiteEncoding)
{
    Start();
    EXPECT_EQ(Get("qvsites/caf%E9.txt").body, "latin");
    EXPECT_EQ(Get("qvsites/caf%C3%A9.txt").body, "latin");
    // The server's own static files have no second reading.
    EXPECT_EQ(Get("caf%C3%A9.txt").body, "static");
    EXPECT_EQ(Get("caf%E9.txt").status, 400);
}

TEST_F(SiteFileDownloadPlugInTest, AnswersOnTheServerThreadWhateverTheThreadLimit)
{
    ConfigurationNumber(cConfigurationClient, U8("HTTPServer"), U8("ThreadLimit"), U8("qvsites"), 250).Set(0);
    Start();
    ASSERT_EQ(registry.Lookup(URLPath(U8("/qvsites/x")))->ThreadLimit(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("qvsites/site1/list.xml").status, 200);
    EXPECT_EQ(registry.Lookup(URLPath(U8("/qvsites/x")))->RunningThreadCount(), 0u);
}

}  // namespace
