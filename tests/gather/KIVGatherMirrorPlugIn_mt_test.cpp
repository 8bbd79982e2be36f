// The gather-mirror plug-in on a loopback server: the origin check, the command, the 500 answer, and the
// gather thread it owns.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GatherTestSupport.h"
#include "ThrottleEchoServer.h"
#include "core/StartReceiveAndEnd.h"
#include "gather/GatherOptionsManager.h"
#include "gather/KIVGatherMirrorPlugIn.h"
#include "http/client/HTTPRequester.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPResponse.h"
#include "text/ExceptionPL.h"

using namespace gathertest;

namespace {

class IdleWork : public GatherLoopWork {
public:
    void ProcessOneSiteGatherRequest(ThreadGroup&) override { ++passes; }
    void ProcessMirrorArchive(const FileLocation&) override {}
    void MarkDeadPlugins() override {}
    void ReceivePluginMessage(const FileLocation&) override {}
    void SweepDeadPlugins() override {}
    void DoDownloadWork() override {}
    uint32_t DownloadsInProgress() override { return 0; }
    std::atomic<int> passes{0};
};

// Answers with the command and method it was given; the command "-version" fails.
class RecordingHandler : public GatherRequestHandler {
public:
    void KIVGatherOut(HTTPPlugInInterface& channel, const UStringRef<UTF8>& command, const URL&,
                      const UStringRef<UTF8>& method, const IPAddressUnified&) override
    {
        ++calls;
        if (Str(command) == "-version") throw ExceptionPL(U8("secret internal detail"));
        StartReceiveAndEnd(channel.Response(), PlainTextHTTPResponse(200, Ref(Str(command) + " " + Str(method))));
    }
    std::atomic<int> calls{0};
};

class GatherPlugInTest : public GatherTest {
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
        SetClientSetting("_KIVGather_Download_CheckParentFlag", "0");
        SetClientSetting("_KIVGather_Download_CheckInternetFlag", "0");
        // The loop sleeps long: the plug-in's end must cut the sleep short.
        SetTriple(true, "KIVGather", "Mirror", "InactiveLoopDelayMilliseconds", "600000");
    }
    std::string Get(ThrottleEchoServer& server, const std::string& path, const std::string& extra = "")
    {
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        return server.Raw("GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n" + extra + "\r\n");
    }

    GatherOptionsManager options;
    IdleWork work;
    HTTPRequester requester;
    RecordingHandler handler;
};

}  // namespace

TEST(GatherPlugInCommand, LastComponent)
{
    const struct {
        const char* url;
        const char* command;
    } cases[] = {
        {"/cgi-bin/qvtrennavar/KIVGatherMirror.exe", "-kivgather"},
        {"/cgi-bin/qvtrennavar/KIVGatherMirror.exe/-SiteVersion", "-SiteVersion"},
        {"/cgi-bin/qvtrennavar/KIVGatherMirror.exe/%2Dversion", "-version"},
        {"/cgi-bin/qvtrennavar/KIVGatherMirror.exe/-rootversion?x=1", "-rootversion"},
        {"/cgi-bin/qvtrennavar/KIVGatherMirror.exe/-versions", "-kivgather"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Str(KIVGatherMirrorPlugIn::Command(URL(Ref(c.url)))), c.command);
    }
}

TEST_F(GatherPlugInTest, RequestsAndTheGatherThread)
{
    CapturedLog log;
    HTTPPlugInRegistry registry;
    registry.Register(new KIVGatherMirrorPlugIn(options, work, requester, handler));
    {
        ThrottleEchoServer server(registry);
        const std::string self = "http://127.0.0.1:" + std::to_string(server.Port());

        const std::string ok = Get(server, "/cgi-bin/qvtrennavar/KIVGatherMirror.exe", "Referer: " + self + "/page\r\n");
        EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
        EXPECT_NE(ok.find("\r\n\r\n-kivgather GET"), std::string::npos) << ok;

        // A page elsewhere that only mentions this host in its query is foreign.
        const std::string foreign = Get(server, "/cgi-bin/qvtrennavar/KIVGatherMirror.exe",
                                        "Referer: http://evil/?h=127.0.0.1:" + std::to_string(server.Port()) + "\r\n");
        EXPECT_EQ(foreign.rfind("HTTP/1.1 401", 0), 0u) << foreign;
        EXPECT_EQ(handler.calls.load(), 1);

        const std::string failed = Get(server, "/cgi-bin/qvtrennavar/KIVGatherMirror.exe/-version");
        EXPECT_EQ(failed.rfind("HTTP/1.1 500", 0), 0u) << failed;
        EXPECT_NE(failed.find("The gather request could not be answered."), std::string::npos);
        EXPECT_EQ(failed.find("secret internal detail"), std::string::npos);
    }
    // The gather thread runs its passes on its own.
    for (int i = 0; i < 6000 && work.passes.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(work.passes.load(), 1);
    // The registry's end destroys the plug-in, which stops the sleeping gather thread and joins it.
}
