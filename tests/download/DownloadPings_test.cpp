// The download pings over a real download-state file and cache, with an injected clock and a recording
// downloader: what a ping hands the manager is seen by what the manager's next work pass starts. The retry
// interval is a month, so only a download queued to start now starts after a failure.

#include <gtest/gtest.h>

#include <fstream>

#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadPings.h"
#include "download/DownloadStateFixture.h"
#include "download/DownloadStateRows.h"
#include "downloadplugins/DownloadVerification.h"
#include "logging/RecordingLogWriter.h"
#include "platform/FileOperations.h"

using namespace downloadtest;

namespace {

// One day as a count of microseconds: 86400 * 1000000 = 86,400,000,000. The LL suffix makes the
// product 64-bit, since it would overflow a 32-bit int.
constexpr int64_t kDay = 86400LL * 1000000;

// Stands in for the transfer. It copies the target and returns without reporting any result, so a
// started download neither completes nor fails by itself during a test.
class RecordingDownloader : public Downloader {
public:
    void StartDownload(const DownloadRequestTarget& target, const FileLocation&, ThreadGroup&, ThreadInterruptor&) override
    {
        started.push_back(target);
    }
    // Grows over successive work passes, so a test that checks several passes clears it in
    // between.
    std::vector<DownloadRequestTarget> started;
};

// Drops what the manager would pass on, so the pings a test sees are just the ones it makes by
// calling the Process functions itself.
class NoPings : public DownloadPingQueue {
public:
    void NewIndexedDownload(ActionID) override {}
    void NewDynamicDownload(const OpenSSLHashValue&) override {}
};

URL Url(const std::string& text) { return URL(FixtureText(text)); }

// Each test writes download states through short-lived DownloadState objects on the same settings,
// calls a ping function, then lets Started() run the manager. One clock serves the cache, the
// manager and the pings, so ages are measured from the same moment throughout.
class PingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        // The hook is process-wide and set once for the suite, so a test that changes it has to
        // put it back. An indexed ping throws std::logic_error while it is null.
        SetIndexedDownloadsToQueueHook(&IndexedDownloadsToQueue);
    }
    void SetUp() override
    {
        // 30 * 86400 = 2,592,000 seconds. The oldest failure in these tests is eight days, so none
        // becomes due for an ordinary retry.
        settings.retryInterval = 30 * 86400 * TimeInterval::Second();
        // No test has more than four targets in its state, so the job limit does not decide what
        // starts.
        settings.maxJobs = 10;
        InitializeDownloadState(settings, false);
        CreateDirectoryTree(settings.DownloadCacheLocation());
        CreateDirectoryTree(settings.DownloadProgressLocation());
        cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(),
                                                settings.DownloadCacheDatabaseLocation(), 1 << 30,
                                                86400 * TimeInterval::Second(), clock);
        manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, stop, availability, clock);
        // The downloader is in place before the manager resumes, and so before the first work pass
        // could need it.
        manager->SetDownloader(&downloader);
        manager->Resume();
    }
    void TearDown() override { manager.reset(); }

    // The state as it was `ago` before now.
    void Fail(const DownloadRequestTarget& target, int64_t ago)
    {
        // A second clock set back by `ago` stamps the failure, while the fixture's clock stays
        // put. With 2 * kDay the ping functions find a failure that is two days old.
        ManualClock then(clock.Now() - TimeInterval(ago));
        DownloadState(settings, then).MarkFailed(target, DownloadError(DownloadError::Generic, U8("cut")));
    }
    MappedOpenSSLHashValue Digests(const std::string& content)
    {
        const std::string path = settings.Path("digest-input");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is hashed below.
        std::ofstream(path, std::ios::binary) << content;
        return MappedOpenSSLHashValue(FileLocation(FixtureText(path)), NullOr<OpenSSLHashValue>());
    }
    void Cache(const std::string& content)
    {
        const std::string path = settings.Path("to-cache");
        std::ofstream(path, std::ios::binary) << content;
        // Digests writes its own file, "digest-input", so the file about to be moved is left
        // alone. The cache entry gets the same digests as a target made from the same content.
        cache->MoveIntoCache(FileLocation(FixtureText(path)), Digests(content));
    }
    DownloadRequestTarget Dynamic(ActionID a, const std::string& content)
    {
        // The content supplies the SHA-1, the size and the end of the URL. "here already" gives
        // size 12, and Cache("here already") then stores the very file this target asks for.
        return DownloadRequestTarget::Dynamic(a, Digests(content).GetSHA1(), content.size(),
                                              Url("http://s.example.test/" + content));
    }
    DownloadRequestTarget Indexed(ActionID a, uint32_t index, const std::string& content)
    {
        return DownloadRequestTarget::Indexed(a, index, Url("http://s.example.test/" + content),
                                              Digests(content).GetSHA1(), content.size());
    }
    std::vector<DownloadRequestTarget> Started()
    {
        // Runs one pass but returns everything recorded since the last clear, including starts
        // from earlier passes.
        manager->DoWork();
        return downloader.started;
    }

    TestDownloadSettings settings;
    ManualClock clock;
    UnixPlatform::Event stop;
    DownloadVerificationFunctions availability;
    RecordingDownloader downloader;
    NoPings pings;
    std::unique_ptr<DownloadCache> cache;
    std::unique_ptr<ServiceDownloadManager> manager;
};

}  // namespace

TEST_F(PingTest, AnUnknownCRCIsLoggedAndQueuesNothing)
{
    RecordingLogWriter log({"debug"});
    {
        // The inner scope ends the redirected logging before the lines are read.
        LoggingScope logging(log);
        ProcessDynamicDownloadPing(12345, settings, *cache, *manager, clock);
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug|Dynamic download ping: CRC = 12345"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "debug|Received dynamic download notification for unknown CRC: 12345"),
              lines.end());
    EXPECT_TRUE(Started().empty());
}

// A dynamic ping carries just a CRC, which has to be matched with the hashes of the downloads in
// the state. The four targets differ in state or age, to show which of them a matching ping may
// start.
TEST_F(PingTest, ADynamicPingStartsRecentFailedOrSubmittedDownloadsNow)
{
    // The failures at two and eight days lie on either side of the age limit for a ping: the first
    // is started, the second is left alone.
    const DownloadRequestTarget failed = Dynamic(3, "failed two days ago");
    const DownloadRequestTarget stale = Dynamic(4, "failed eight days ago");
    const DownloadRequestTarget submitted = Dynamic(5, "asked of the parent");
    const DownloadRequestTarget queued = Dynamic(6, "queued already");
    Fail(failed, 2 * kDay);
    Fail(stale, 8 * kDay);
    DownloadState(settings, clock).MarkRequestSubmitted(submitted);
    DownloadState(settings, clock).MarkQueued(queued);

    // Without the ping the month-long retry interval holds the failure back.
    EXPECT_TRUE(Started().empty());

    ProcessDynamicDownloadPing(DownloadStateRows::HashCRC(failed.GetHashes()[0]), settings, *cache, *manager, clock);
    // Comparing the whole list also shows that the ping left the other three targets alone.
    EXPECT_EQ(Started(), std::vector<DownloadRequestTarget>{failed});
    downloader.started.clear();

    ProcessDynamicDownloadPing(DownloadStateRows::HashCRC(stale.GetHashes()[0]), settings, *cache, *manager, clock);
    ProcessDynamicDownloadPing(DownloadStateRows::HashCRC(queued.GetHashes()[0]), settings, *cache, *manager, clock);
    EXPECT_TRUE(Started().empty());
    // A ping for a download that is already queued leaves its state as it was.
    EXPECT_EQ(DownloadState(settings, clock).GetStatus(queued).Value().state, DownloadStatus::QUEUED);

    // A submitted request has not failed, yet its ping starts it at once.
    ProcessDynamicDownloadPing(DownloadStateRows::HashCRC(submitted.GetHashes()[0]), settings, *cache, *manager, clock);
    EXPECT_EQ(Started(), std::vector<DownloadRequestTarget>{submitted});
}

TEST_F(PingTest, ADynamicPingForACachedDownloadQueuesNothing)
{
    const DownloadRequestTarget cached = Dynamic(3, "here already");
    // Two days is an age at which a ping does start a failed download, so the cached file alone
    // makes the difference here.
    Fail(cached, 2 * kDay);
    Cache("here already");
    ProcessDynamicDownloadPing(DownloadStateRows::HashCRC(cached.GetHashes()[0]), settings, *cache, *manager, clock);
    EXPECT_TRUE(Started().empty());
    // The ping leaves the recorded failure in place and does not turn it into a completion.
    EXPECT_EQ(DownloadState(settings, clock).GetStatus(cached).Value().state, DownloadStatus::FAILED);
}

// Follows one action through its stages: unknown, URL request failed, request complete with one
// file missing, and all files cached. The steps share one state, so their order matters.
TEST_F(PingTest, AnIndexedPing)
{
    // Never asked for: nothing.
    ProcessIndexedDownloadPing(9, settings, *cache, *manager, clock);
    EXPECT_TRUE(Started().empty());

    // The URL request failed: it is asked for again now.
    const DownloadRequestTarget request = DownloadRequestTarget::URLRequest(9);
    Fail(request, 1 * kDay);
    ProcessIndexedDownloadPing(9, settings, *cache, *manager, clock);
    EXPECT_EQ(Started(), std::vector<DownloadRequestTarget>{request});
    downloader.started.clear();

    // The request is complete; of its two downloads one failed, one is cached: the failed one starts now.
    const DownloadRequestTarget one = Indexed(9, 1, "first file");
    const DownloadRequestTarget two = Indexed(9, 2, "second file");
    // The list is stored before the request is marked complete. From then on the ping has to look
    // at the action's downloads and no longer at the request.
    DownloadState(settings, clock).SetIndexedDownloads(9, {one, two});
    DownloadState(settings, clock).MarkCompleted(request);
    Fail(one, 1 * kDay);
    Cache("second file");
    ProcessIndexedDownloadPing(9, settings, *cache, *manager, clock);
    const std::vector<DownloadRequestTarget> started = Started();
    // Looks for single targets instead of comparing the list: `one` has to be among the starts,
    // and the completed request must not be asked for again.
    EXPECT_NE(std::find(started.begin(), started.end(), one), started.end());
    EXPECT_EQ(std::find(started.begin(), started.end(), request), started.end());
    downloader.started.clear();

    // Everything cached: nothing.
    Cache("first file");
    // Fails the download anew after its start, so that there is a failure a ping could act on and
    // the cache is what holds it back.
    DownloadState(settings, clock).MarkFailed(one, DownloadError(DownloadError::Generic, U8("again")));
    ProcessIndexedDownloadPing(9, settings, *cache, *manager, clock);
    EXPECT_TRUE(Started().empty());
}

TEST_F(PingTest, AnIndexedPingWithoutItsHookFailsBeforeQueueing)
{
    Fail(DownloadRequestTarget::URLRequest(9), 1 * kDay);
    SetIndexedDownloadsToQueueHook(nullptr);
    // EXPECT_THROW lets the test go on after a mismatch, so the hook is restored on the next line
    // either way.
    EXPECT_THROW(ProcessIndexedDownloadPing(9, settings, *cache, *manager, clock), std::logic_error);
    SetIndexedDownloadsToQueueHook(&IndexedDownloadsToQueue);
    // A failed request of this age is started by a ping when the hook is set. An empty list
    // therefore shows that the throw came before anything was queued.
    EXPECT_TRUE(Started().empty());
}
