// The download-mirror report over a real download state and cache, with the download clock set by the
// test: action states, the error lines, minutes to the next retry (clamped once the retry is due), bytes of
// a running download from its progress file, and the XML form.

#include <gtest/gtest.h>

#include <fstream>

#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadRequestText.h"
#include "download/DownloadStateFixture.h"
#include "downloadplugins/DownloadMirrorReportFunctions.h"
#include "formats/XMLSerialize.h"
#include "platform/FileOperations.h"
#include "text/UStringBuilder.h"

using namespace downloadtest;

namespace {

URL Url(const std::string& text) { return URL(FixtureText(text)); }

class MirrorReportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    void SetUp() override
    {
        InitializeDownloadState(settings, false);
        CreateDirectoryTree(settings.DownloadCacheLocation());
        CreateDirectoryTree(settings.DownloadProgressLocation());
        cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(),
                                                settings.DownloadCacheDatabaseLocation(), 1 << 30,
                                                86400 * TimeInterval::Second(), clock);
    }
    DownloadState State() { return DownloadState(settings, clock); }
    // A cached file and its indexed download, COMPLETED.
    DownloadRequestTarget Available(ActionID action, uint32_t index, const std::string& content,
                                    bool withSize = true)
    {
        const std::string path = settings.Path("to-cache");
        std::ofstream(path, std::ios::binary) << content;
        const MappedOpenSSLHashValue digests(FileLocation(FixtureText(path)), NullOr<OpenSSLHashValue>());
        cache->MoveIntoCache(FileLocation(FixtureText(path)), digests);
        return DownloadRequestTarget::Indexed(action, index, Url("http://h/" + std::to_string(index)),
                                              NullOr<OpenSSLHashValue>(digests.GetSHA1()),
                                              withSize ? NullOr<uint64_t>(content.size()) : NullOr<uint64_t>());
    }
    DownloadRequestTarget Plain(ActionID action, uint32_t index)
    {
        return DownloadRequestTarget::Indexed(action, index, Url("http://h/" + std::to_string(index)),
                                              NullOr<OpenSSLHashValue>(), NullOr<uint64_t>(uint64_t(5000)));
    }
    std::string Text(const UStringRef<UTF8>& text) { return FixtureString(text); }

    TestDownloadSettings settings;
    ManualClock clock;
    std::unique_ptr<DownloadCache> cache;
};

TEST_F(MirrorReportTest, OneCachedAndOneFailedDownloadMakeAFailedActionWithOneErrorLine)
{
    const DownloadRequestTarget cached = Available(5, 1, "cached content");
    const DownloadRequestTarget failed = Plain(5, 2);
    DownloadState state = State();
    state.SetIndexedDownloads(5, {cached, failed});
    state.MarkQueued(cached);
    state.MarkDownloading(cached);
    state.MarkCompleted(cached);
    state.MarkQueued(failed);
    state.MarkDownloading(failed);
    const Instant failedAt = clock.Now();
    state.MarkFailed(failed, DownloadError(DownloadError::Generic, U8("timeout")));
    settings.retryInterval = 600 * TimeInterval::Second();
    clock.Advance(570 * TimeInterval::Second());

    const DownloadMirrorActionStatus status = GetActionStatus(5, settings, *cache, state, clock);
    EXPECT_EQ(status.state, DownloadMirrorActionStatus::Failed);
    EXPECT_FALSE(status.isActive);
    EXPECT_EQ(Text(status.error.Ref()), "Error downloading {" + FixtureString(DownloadRequestTargetToText(failed).Ref()) +
                                            "}: timeout\r\n");
    EXPECT_EQ(status.date, failedAt);
    ASSERT_EQ(status.downloads.size(), 2u);
    EXPECT_TRUE(status.downloads[0].available);
    EXPECT_EQ(status.downloads[0].bytesDownloaded.Value(), 14u);
    EXPECT_EQ(status.downloads[0].retryLimit, 3u);
    EXPECT_FALSE(status.downloads[1].available);
    EXPECT_TRUE(status.downloads[1].bytesDownloaded.IsNull());
    EXPECT_EQ(status.downloads[1].minutesToNextRetry.Value(), 1u) << "30 seconds left";

    struct Case {
        int64_t secondsAfterFailure;
        uint32_t minutes;
    };
    // 2 min 30 s left gives 3; a retry already due gives 0, never a wrapped-around count.
    for (const Case& c : {Case{450, 3}, Case{599, 1}, Case{600, 0}, Case{630, 0}, Case{800, 0}, Case{100000, 0}}) {
        clock.Set(failedAt + c.secondsAfterFailure * TimeInterval::Second());
        EXPECT_EQ(GetActionStatus(5, settings, *cache, state, clock).downloads[1].minutesToNextRetry.Value(), c.minutes)
            << c.secondsAfterFailure;
    }
    state.SetMaxRetryCount(failed);
    EXPECT_TRUE(GetActionStatus(5, settings, *cache, state, clock).downloads[1].minutesToNextRetry.IsNull())
        << "no retry left";
}

TEST_F(MirrorReportTest, ARunningDownloadCountsItsProgressFileAndMakesTheActionActive)
{
    const DownloadRequestTarget running = Plain(6, 1);
    const DownloadRequestTarget failed = Plain(6, 2);
    DownloadState state = State();
    state.SetIndexedDownloads(6, {running, failed});
    state.MarkQueued(running);
    state.MarkDownloading(running);
    state.MarkQueued(failed);
    state.MarkDownloading(failed);
    state.MarkFailed(failed, DownloadError(DownloadError::Generic, U8("refused")));
    EXPECT_EQ(GetActionStatus(6, settings, *cache, state, clock).downloads[0].bytesDownloaded.Value(), 0u);
    std::ofstream(FixtureString(settings.ProgressFileLocation(running).PathRef()), std::ios::binary)
        << std::string(1000, 'x');
    const DownloadMirrorActionStatus status = GetActionStatus(6, settings, *cache, state, clock);
    EXPECT_EQ(status.state, DownloadMirrorActionStatus::InProgress) << "in progress wins over failed";
    EXPECT_TRUE(status.isActive);
    EXPECT_EQ(status.downloads[0].bytesDownloaded.Value(), 1000u);
    EXPECT_EQ(status.downloads[0].totalBytes.Value(), 5000u);
}

TEST_F(MirrorReportTest, AvailableWithoutSizeReportsTheContentLengthAndTheReportListsEveryAction)
{
    const DownloadRequestTarget cached = Available(7, 1, "no stated size", false);
    DownloadState state = State();
    state.SetIndexedDownloads(7, {cached});
    state.SetContentLength(7, 1, 14);
    state.MarkQueued(cached);
    state.MarkDownloading(cached);
    state.MarkCompleted(cached);
    state.SetIndexedDownloads(8, {Plain(8, 1)});
    // Ready needs the action's list itself complete.
    const DownloadRequestTarget request = DownloadRequestTarget::URLRequest(7);
    state.MarkNew(request);
    state.MarkQueued(request);
    state.MarkDownloading(request);
    state.MarkCompleted(request);
    std::vector<DownloadMirrorActionStatus> report;
    CreateDownloadReport(report, settings, *cache, state, clock);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].actionID, 7u);
    EXPECT_EQ(report[0].state, DownloadMirrorActionStatus::Ready);
    EXPECT_EQ(report[0].downloads[0].totalBytes.Value(), 14u);
    EXPECT_EQ(report[0].downloads[0].bytesDownloaded.Value(), 14u);
    EXPECT_EQ(report[1].state, DownloadMirrorActionStatus::Pending);
    EXPECT_FALSE(report[1].downloads[0].available);

    const std::unique_ptr<DownloadMirrorDownload> one = GetActionDownload(7, settings, *cache, state, 1, clock);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->target, cached);
    EXPECT_FALSE(GetActionDownload(7, settings, *cache, state, 2, clock));
    EXPECT_EQ(GetActionDownloadsReport(7, settings, *cache, state, Plain(7, 2), clock).downloads.size(), 0u);
    EXPECT_EQ(GetActionDownloadsReport(7, settings, *cache, state, Plain(7, 1), clock).downloads.size(), 1u);
}

TEST_F(MirrorReportTest, TheXMLFormRepeatsDownloadsWithoutAWrapper)
{
    DownloadState state = State();
    state.SetIndexedDownloads(9, {Plain(9, 1), Plain(9, 2)});
    const DownloadMirrorActionStatus status = GetActionStatus(9, settings, *cache, state, clock);
    UStringBuilder<UTF8> out;
    XMLWriter writer(out, static_cast<XMLWriter::XMLFormatStyle>(2));
    XMLSave(writer, U8("ActionDownload"), status);
    const std::string xml = FixtureString(out.Finish().Ref());
    EXPECT_EQ(xml.rfind("<ActionDownload><ActionID>9</ActionID><State>Pending</State><Error></Error>"
                        "<IsActive>false</IsActive><Date>",
                        0),
              0u)
        << xml;
    size_t count = 0;
    for (size_t at = xml.find("<Downloads><DownloadRequestTarget>"); at != std::string::npos;
         at = xml.find("<Downloads><DownloadRequestTarget>", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << xml;
    EXPECT_NE(xml.find("<RetryLimit>3</RetryLimit></Downloads></ActionDownload>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("MinutesToNextRetry"), std::string::npos) << "null fields are left out";

    DownloadMirrorActionStatus::EnumState state2 = DownloadMirrorActionStatus::Pending;
    for (const char* text : {"Failed", "Ready", "InProgress", "Pending"}) {
        SetState(FixtureText(text), state2);
        EXPECT_EQ(Text(DownloadMirrorStateText(state2)), text);
    }
}

}  // namespace
