// The gather loop on its own thread over a real inbox, and the connectivity test against a loopback mirror.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GatherTestSupport.h"
#include "ThrottleEchoServer.h"
#include "gather/GatherLoop.h"
#include "gather/GatherOptionsManager.h"
#include "http/client/HTTPRequester.h"
#include "platform/Event.h"
#include "text/ExceptionPL.h"

using namespace gathertest;

namespace {

// The work the loop hands out, recorded; archive "archive_bad" fails.
class RecordingWork : public GatherLoopWork {
public:
    void ProcessOneSiteGatherRequest(ThreadGroup&) override { ++passes; }
    void ProcessMirrorArchive(const FileLocation& archive) override
    {
        Record("archive " + Str(archive.Name().NameURef()));
        if (Str(archive.Name().NameURef()) == "archive_bad") throw ExceptionPL(U8("damaged"));
    }
    void MarkDeadPlugins() override { throw ExceptionPL(U8("plug-in table gone")); }
    void ReceivePluginMessage(const FileLocation& message) override
    {
        Record("plugin " + Str(message.Name().NameURef()));
    }
    void SweepDeadPlugins() override {}
    void DoDownloadWork() override
    {
        // As the download manager does: a pass takes what was handed in before it.
        workWaiting.ResetEvent();
        ++workPasses;
    }
    uint32_t DownloadsInProgress() override { return 0; }
    const UnixPlatform::Event* DownloadWorkWaiting() override { return wakes ? &workWaiting : nullptr; }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    std::atomic<int> passes{0}, workPasses{0};
    bool wakes = false;
    UnixPlatform::Event workWaiting;

private:
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

class GatherLoopTest : public GatherTest {
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
    }
    void Mirror(const std::string& url) { SetTriple(false, "Trennavar Server", "GatherService", "DownloadMirror URL", url); }

    HTTPRequester requester;
};

}  // namespace

TEST_F(GatherLoopTest, ConnectivityResults)
{
    ThrottleEchoServer mirror;
    const struct {
        const char* parent;
        const char* internet;
        std::string mirrorURL;
        uint32_t result;
        bool connected;
    } cases[] = {
        {"0", "0", mirror.URL(), 0, false},
        {"1", "0", mirror.URL(), 7, true},
        {"1", "0", mirror.URL() + "/", 7, true},
        {"1", "0", "", 1, false},
        {"1", "1", "http://127.0.0.1:1/", 1 + 2 + 8, false},  // nothing listens; no internet URL is set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mirrorURL + " " + c.parent + c.internet);
        SetClientSetting("_KIVGather_Download_CheckParentFlag", c.parent);
        SetClientSetting("_KIVGather_Download_CheckInternetFlag", c.internet);
        Mirror(c.mirrorURL);
        GatherOptionsManager options;
        EXPECT_EQ(CheckConnectivity(options, requester), c.connected);
        EXPECT_EQ(options.GetConnectivityTestResult(), c.result);
    }
}

TEST_F(GatherLoopTest, InboxFilesAndStop)
{
    SetClientSetting("_KIVGather_Download_CheckParentFlag", "0");
    SetClientSetting("_KIVGather_Download_CheckInternetFlag", "0");
    SetTriple(true, "KIVGather", "Mirror", "InactiveLoopDelayMilliseconds", "20");
    GatherOptionsManager options;
    const std::string inbox = Str(options.GetInboxLocation().PathRef());
    WriteFile(inbox + "/archive_1", "a");
    WriteFile(inbox + "/archive_bad", "b");
    ASSERT_EQ(::mkdir((inbox + "/archive_2").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((inbox + "/plugin_3").c_str(), 0755), 0);
    WriteFile(inbox + "/plugin_3/inside", "c");
    WriteFile(inbox + "/plugin_4", "d");

    CapturedLog log;
    RecordingWork work;
    UnixPlatform::Event stop;
    std::thread loop([&] { GatherMain(options, stop, work, requester); });
    while (work.workPasses < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetTriple(true, "KIVGather", "Mirror", "InactiveLoopDelayMilliseconds", "600000");
    // The pass that reads the long delay may already be under way: wait for the next one only a little.
    const int before = work.workPasses;
    for (int i = 0; i < 100 && work.workPasses == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asleep for ten minutes (or about to be): the stop ends the sleep.
    stop.SetEvent();
    loop.join();

    EXPECT_EQ(work.Calls(), (std::vector<std::string>{"archive archive_1", "archive archive_bad", "plugin plugin_4"}));
    EXPECT_FALSE(Exists(inbox + "/archive_1"));
    EXPECT_FALSE(Exists(inbox + "/archive_bad"));
    EXPECT_TRUE(Exists(inbox + "/archive_2"));
    EXPECT_FALSE(Exists(inbox + "/plugin_3"));
    EXPECT_FALSE(Exists(inbox + "/plugin_4"));
    EXPECT_EQ(log.Count("critical: Failed to process archive_* file: damaged"), 1u);
    EXPECT_GE(log.Count("critical: Exception in MarkDeadPlugins: plug-in table gone"), 2u);
    EXPECT_GE(work.passes.load(), 2);
}

TEST_F(GatherLoopTest, DownloadWorkHandedInEndsTheDelay)
{
    SetClientSetting("_KIVGather_Download_CheckParentFlag", "0");
    SetClientSetting("_KIVGather_Download_CheckInternetFlag", "0");
    SetTriple(true, "KIVGather", "Mirror", "InactiveLoopDelayMilliseconds", "600000");
    GatherOptionsManager options;
    RecordingWork work;
    work.wakes = true;
    UnixPlatform::Event stop;
    std::thread loop([&] { GatherMain(options, stop, work, requester); });
    // Each hand-in ends a ten-minute sleep with one more pass; the deadline only guards against a hang.
    const auto waitFor = [&](int passes) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (work.workPasses < passes && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return work.workPasses.load();
    };
    EXPECT_EQ(waitFor(1), 1);
    for (int i = 2; i <= 4; ++i) {
        work.workWaiting.SetEvent();
        EXPECT_EQ(waitFor(i), i);
    }
    stop.SetEvent();
    loop.join();
    EXPECT_EQ(work.workPasses.load(), 4);
}
