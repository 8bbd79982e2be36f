// The service download manager over a real download-state file and cache, with recording workers and an
// injected clock: job limits, waiting rules, completion with verification, pings, deletion of all actions,
// suspension and the byte budget.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>

#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadStateFixture.h"
#include "download/ServiceDownloadManager.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/server/HTTPText.h"
#include "platform/FileOperations.h"

using namespace downloadtest;

namespace {

class RecordingDownloader : public Downloader {
public:
    void StartDownload(const DownloadRequestTarget& target, const FileLocation&, ThreadGroup&, ThreadInterruptor&) override
    {
        started.push_back(target);
        if (afterStart)
            afterStart();
    }
    void NewPass() override { ++passes; }
    std::vector<DownloadRequestTarget> started;
    std::function<void()> afterStart;
    int passes = 0;
};

class RecordingUpstream : public UpstreamDownloadRequester {
public:
    void Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup&, ThreadInterruptor&) override
    {
        batches.push_back(targets);
    }
    std::vector<std::vector<DownloadRequestTarget>> batches;
};

class RecordingPings : public DownloadPingQueue {
public:
    void NewIndexedDownload(ActionID action) override { actions.push_back(action); }
    void NewDynamicDownload(const OpenSSLHashValue& hash) override { hashes.push_back(hash); }
    std::vector<ActionID> actions;
    std::vector<OpenSSLHashValue> hashes;
};

// Serves one scheme and counts how often it is asked.
class CountingPlugins : public DownloadPluginService {
public:
    bool HasPluginFor(const URL& url) override
    {
        ++asked;
        return HTTPText::Std(url.UTextWithFragment()).rfind(scheme + "://", 0) == 0;
    }
    void AddToBatch(const DownloadRequestTarget& target, const FileLocation&) override { batched.push_back(target); }
    void StartBatch() override {}
    void Suspend() override {}
    std::string scheme = "ftp";
    int asked = 0;
    std::vector<DownloadRequestTarget> batched;
};

URL Url(const std::string& text) { return URL(FixtureText(text)); }
class ManagerTest : public ::testing::Test {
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
        manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, stop, availability, clock);
        manager->SetDownloader(&downloader);
        manager->SetUpstreamRequester(&upstream);
        manager->Resume();
    }
    void TearDown() override { manager.reset(); }

    DownloadState State() { return DownloadState(settings, clock); }
    NullOr<DownloadStatus> Status(const DownloadRequestTarget& t) { return State().GetStatus(t); }
    std::string Progress(const DownloadRequestTarget& t, const std::string& content)
    {
        const FileLocation location = settings.ProgressFileLocation(t);
        const std::string path = FixtureString(location.PathRef());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A digest of the content, the way the cache computes it.
    MappedOpenSSLHashValue Digests(const std::string& content)
    {
        const std::string path = settings.Path("digest-input");
        std::ofstream(path, std::ios::binary) << content;
        return MappedOpenSSLHashValue(FileLocation(FixtureText(path)), NullOr<OpenSSLHashValue>());
    }
    void Cache(const std::string& content)
    {
        const std::string path = settings.Path("to-cache");
        std::ofstream(path, std::ios::binary) << content;
        cache->MoveIntoCache(FileLocation(FixtureText(path)), Digests(content));
    }
    DownloadRequestTarget Dynamic(ActionID a, const std::string& content, const std::string& url)
    {
        return DownloadRequestTarget::Dynamic(a, Digests(content).GetSHA1(), content.size(), Url(url));
    }

    TestDownloadSettings settings;
    ManualClock clock;
    UnixPlatform::Event stop;
    DownloadVerificationFunctions availability;
    RecordingDownloader downloader;
    RecordingUpstream upstream;
    RecordingPings pings;
    std::unique_ptr<DownloadCache> cache;
    std::unique_ptr<ServiceDownloadManager> manager;
};

}  // namespace

TEST_F(ManagerTest, JobLimitStartsTwoKeepsThreeInOrderCachedTakesNoJob)
{
    settings.maxJobs = 2;
    Cache("cached");
    std::vector<DownloadRequestTarget> targets;
    for (int i = 0; i < 5; ++i)
        targets.push_back(Dynamic(1, "content " + std::to_string(i), "http://s/" + std::to_string(i)));
    const DownloadRequestTarget cached = Dynamic(1, "cached", "http://s/cached");
    manager->QueueDownloads({cached}, DownloadWhen::Normal);
    manager->DoWork();
    EXPECT_EQ(Status(cached).Value().state, DownloadStatus::COMPLETED);
    EXPECT_TRUE(downloader.started.empty());
    ASSERT_EQ(pings.hashes.size(), 1u);

    // Queued in this order across passes so that the pending order is the order handed in.
    for (const DownloadRequestTarget& t : targets) {
        manager->QueueDownloads({t}, DownloadWhen::Normal);
        manager->DoWork();
    }
    EXPECT_EQ(downloader.started, (std::vector<DownloadRequestTarget>{targets[0], targets[1]}));
    EXPECT_EQ(manager->Pending(), (std::vector<DownloadRequestTarget>{targets[2], targets[3], targets[4]}));
    EXPECT_EQ(manager->NumberInProgress(), 2u);
    EXPECT_EQ(Status(targets[0]).Value().state, DownloadStatus::DOWNLOADING);
    EXPECT_EQ(Status(targets[4]).Value().state, DownloadStatus::QUEUED);
}

// The downloader hears of each pass that starts downloads once, before the first start, so that what it reads
// per pass (the hash index's settings) is read once for all of the pass's targets.
TEST_F(ManagerTest, APassTellsTheDownloaderOnceBeforeItsStarts)
{
    settings.maxJobs = 10;
    std::vector<DownloadRequestTarget> targets;
    for (int i = 0; i < 5; ++i)
        targets.push_back(Dynamic(1, "content " + std::to_string(i), "http://s/" + std::to_string(i)));
    int passesAtFirstStart = -1;
    downloader.afterStart = [&] {
        if (passesAtFirstStart < 0)
            passesAtFirstStart = downloader.passes;
    };
    manager->QueueDownloads(targets, DownloadWhen::Normal);
    manager->DoWork();
    EXPECT_EQ(downloader.started.size(), 5u);
    EXPECT_EQ(downloader.passes, 1);
    EXPECT_EQ(passesAtFirstStart, 1);
    manager->DoWork();  // nothing pending
    EXPECT_EQ(downloader.passes, 1);
}

TEST_F(ManagerTest, SameURLWaitsUntilTheFirstIsAccountedFor)
{
    const DownloadRequestTarget first = Dynamic(1, "one", "http://s/same");
    const DownloadRequestTarget second = Dynamic(2, "two", "http://s/same");
    manager->QueueDownloads({first, second}, DownloadWhen::Normal);
    manager->DoWork();
    ASSERT_EQ(downloader.started.size(), 1u);
    EXPECT_EQ(manager->Pending().size(), 1u);
    manager->DownloadFailed(downloader.started[0], DownloadError(DownloadError::Generic, U8("cut")));
    manager->DoWork();  // completion comes after the pending step: the second starts on the next pass
    manager->DoWork();
    ASSERT_EQ(downloader.started.size(), 2u);
    EXPECT_NE(downloader.started[0], downloader.started[1]);
    EXPECT_TRUE(manager->Pending().empty());
}

TEST_F(ManagerTest, FailedFiveMinutesAgoWaitsWithNormalGoesWithNow)
{
    const DownloadRequestTarget target = Dynamic(1, "x", "http://s/x");
    State().MarkFailed(target, DownloadError(DownloadError::Generic, U8("earlier")));
    clock.Advance(300 * TimeInterval::Second());
    manager->QueueDownloads({target}, DownloadWhen::Normal);
    manager->DoWork();
    EXPECT_TRUE(downloader.started.empty());
    EXPECT_EQ(Status(target).Value().state, DownloadStatus::FAILED);
    manager->QueueDownloads({target}, DownloadWhen::Now);
    manager->DoWork();
    EXPECT_EQ(downloader.started, std::vector<DownloadRequestTarget>{target});

    // A clock set back before the last change counts as the interval passed.
    const DownloadRequestTarget other = DownloadRequestTarget::URLRequest(9);
    State().MarkRequestSubmitted(other);
    clock.Advance(-60 * TimeInterval::Second());
    manager->QueueUpstreamRequests({other});
    manager->DoWork();
    EXPECT_EQ(upstream.batches.size(), 1u);
}

// A target asked upstream after its own download completed (the client's ask was decided just before it did)
// is not asked of the parent again while the cache holds its file; once the file is gone from the cache it is.
TEST_F(ManagerTest, ACompletedTargetIsAskedUpstreamAgainOnlyWhenItsFileIsGone)
{
    Cache("held");
    const DownloadRequestTarget held = Dynamic(1, "held", "http://s/held");
    const DownloadRequestTarget gone = Dynamic(1, "gone", "http://s/gone");
    State().MarkCompleted(held);
    State().MarkCompleted(gone);
    manager->QueueUpstreamRequests({held, gone});
    manager->DoWork();
    ASSERT_EQ(upstream.batches.size(), 1u);
    EXPECT_EQ(upstream.batches[0], std::vector<DownloadRequestTarget>{gone});
    EXPECT_EQ(Status(held).Value().state, DownloadStatus::COMPLETED);
    EXPECT_EQ(Status(gone).Value().state, DownloadStatus::REQUEST_SUBMITTED);
}

TEST_F(ManagerTest, SetStopEventRunsNoStep)
{
    const DownloadRequestTarget target = Dynamic(1, "x", "http://s/x");
    manager->QueueDownloads({target}, DownloadWhen::Now);
    manager->QueueUpstreamRequests({DownloadRequestTarget::URLRequest(1)});
    stop.SetEvent();
    manager->DoWork();
    EXPECT_TRUE(Status(target).IsNull());
    EXPECT_TRUE(upstream.batches.empty());
    EXPECT_TRUE(*manager->StopFlag().stop.Acquire());
}

TEST_F(ManagerTest, BadDigestStoresTheCompletionError)
{
    manager->SetActiveDownloadsMaximum(1 << 20);
    const DownloadRequestTarget target = Dynamic(1, "expected", "http://s/x");
    manager->QueueDownloads({target}, DownloadWhen::Normal);
    manager->DoWork();
    Progress(target, "something else");
    manager->AddActiveDownloadsSize(8);
    manager->DownloadSuccessful(target, NullOr<OpenSSLHashValue>());
    manager->DoWork();
    const DownloadStatus status = Status(target).Value();
    EXPECT_EQ(status.state, DownloadStatus::FAILED);
    const std::string message = FixtureString(status.error.Value().message.Ref());
    EXPECT_EQ(message.rfind("Error processing completed download: Requested sha1 ", 0), 0u) << message;
    EXPECT_EQ(manager->ActiveDownloadsSize(), 0u);  // the rejected file's bytes went with it
    EXPECT_EQ(manager->NumberInProgress(), 0u);
}

TEST_F(ManagerTest, TwoIndexedDownloadsOfAnActionGiveOnePingNoneAgainForTenMinutes)
{
    const std::vector<std::string> contents = {"first file", "second file", "third file"};
    std::vector<DownloadRequestTarget> targets;
    for (uint32_t i = 0; i < contents.size(); ++i)
        targets.push_back(DownloadRequestTarget::Indexed(4, i + 1, Url("http://s/" + std::to_string(i)),
                                                         Digests(contents[i]).GetSHA1(), contents[i].size()));
    DownloadState state = State();
    state.SetIndexedDownloads(4, {targets[0], targets[1]});
    state.MarkCompleted(DownloadRequestTarget::URLRequest(4));
    manager->QueueDownloads({targets[0], targets[1]}, DownloadWhen::Normal);
    manager->DoWork();
    ASSERT_EQ(downloader.started.size(), 2u);

    Progress(targets[0], contents[0]);
    manager->DownloadSuccessful(targets[0], NullOr<OpenSSLHashValue>());
    manager->DoWork();
    EXPECT_TRUE(pings.actions.empty());  // the second is not here yet
    Progress(targets[1], contents[1]);
    manager->DownloadSuccessful(targets[1], NullOr<OpenSSLHashValue>());
    manager->DoWork();
    EXPECT_EQ(pings.actions, std::vector<ActionID>{4});
    EXPECT_EQ(Status(targets[1]).Value().state, DownloadStatus::COMPLETED);

    // A third download of the action within ten minutes: no second ping.
    state.MarkNew(targets[2]);
    manager->QueueDownloads({targets[2]}, DownloadWhen::Normal);
    manager->DoWork();
    Progress(targets[2], contents[2]);
    clock.Advance(599 * TimeInterval::Second());
    manager->DownloadSuccessful(targets[2], NullOr<OpenSSLHashValue>());
    manager->DoWork();
    EXPECT_EQ(pings.actions.size(), 1u);
}

TEST_F(ManagerTest, TwoEpochRequestsMakeOneDeletionAndReleaseBoth)
{
    const DownloadRequestTarget target = Dynamic(1, "x", "http://s/x");
    State().MarkFailed(target, DownloadError());
    Progress(target, "partial");
    manager->SetActiveDownloadsMaximum(100);
    manager->AddActiveDownloadsSize(7);
    UnixPlatform::Event first, second;
    manager->QueueDeleteAllActions(first);
    manager->QueueDeleteAllActions(second);
    manager->DoWork();
    EXPECT_TRUE(first.IsSet());
    EXPECT_TRUE(second.IsSet());
    EXPECT_TRUE(Status(target).IsNull());
    EXPECT_FALSE(std::ifstream(FixtureString(settings.ProgressFileLocation(target).PathRef())).good());
    EXPECT_EQ(manager->ActiveDownloadsSize(), 0u);
    EXPECT_EQ(manager->ActiveDownloadsMaximum(), 100u);
}

TEST_F(ManagerTest, SuspendLeavesPendingSuspendedResumeRequeues)
{
    settings.maxJobs = 0;
    std::vector<DownloadRequestTarget> targets;
    for (int i = 0; i < 3; ++i)
        targets.push_back(Dynamic(1, "c" + std::to_string(i), "http://s/" + std::to_string(i)));
    manager->QueueDownloads(targets, DownloadWhen::Normal);
    manager->DoWork();
    manager->Suspend();
    for (const DownloadRequestTarget& t : targets)
        EXPECT_EQ(Status(t).Value().state, DownloadStatus::SUSPENDED);
    manager.reset();
    cache.reset();

    cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(), settings.DownloadCacheDatabaseLocation(),
                                            1 << 30, 86400 * TimeInterval::Second(), clock);
    manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, stop, availability, clock);
    manager->SetDownloader(&downloader);
    manager->Resume();
    EXPECT_EQ(manager->Pending().size(), 3u);
    for (const DownloadRequestTarget& t : targets)
        EXPECT_EQ(Status(t).Value().state, DownloadStatus::QUEUED);
}

TEST_F(ManagerTest, AStopDuringThePendingStepKeepsTheRestPendingInOrder)
{
    // The stop comes while the third target starts: the targets not yet gone through stay pending behind the
    // one held back, so the shut-down marks them SUSPENDED and the next start queues them again at once.
    std::vector<DownloadRequestTarget> targets;
    for (int i = 0; i < 6; ++i)
        targets.push_back(Dynamic(1, "c" + std::to_string(i), "http://s/" + std::to_string(i == 1 ? 0 : i)));
    // Pending in this order, none started yet.
    settings.maxJobs = 0;
    for (const DownloadRequestTarget& t : targets) {
        manager->QueueDownloads({t}, DownloadWhen::Normal);
        manager->DoWork();
    }
    ASSERT_EQ(manager->Pending(), targets);
    settings.maxJobs = 100;
    downloader.afterStart = [this] {
        if (downloader.started.size() == 2)
            stop.SetEvent();
    };
    manager->DoWork();
    // The second target shares the first one's URL and waits behind it.
    EXPECT_EQ(downloader.started, (std::vector<DownloadRequestTarget>{targets[0], targets[2]}));
    const std::vector<DownloadRequestTarget> left{targets[1], targets[3], targets[4], targets[5]};
    EXPECT_EQ(manager->Pending(), left);

    manager->Suspend();
    for (const DownloadRequestTarget& t : left)
        EXPECT_EQ(Status(t).Value().state, DownloadStatus::SUSPENDED);
    manager.reset();
    cache.reset();
    stop.ResetEvent();
    cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(), settings.DownloadCacheDatabaseLocation(),
                                            1 << 30, 86400 * TimeInterval::Second(), clock);
    manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, stop, availability, clock);
    manager->SetDownloader(&downloader);
    manager->Resume();
    EXPECT_EQ(manager->Pending().size(), left.size());
    for (const DownloadRequestTarget& t : left)
        EXPECT_EQ(Status(t).Value().state, DownloadStatus::QUEUED);
}

TEST_F(ManagerTest, VanishedRowLeavesNoProgressFileAndGivesItsBytesBack)
{
    manager->SetActiveDownloadsMaximum(1000);
    const DownloadRequestTarget target = Dynamic(1, "abc", "http://s/x");
    manager->QueueDownloads({target}, DownloadWhen::Normal);
    manager->DoWork();
    manager->AddActiveDownloadsSize(3);
    const std::string path = Progress(target, "abc");
    State().Clear();
    manager->DownloadSuccessful(target, NullOr<OpenSSLHashValue>());
    manager->DoWork();
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_TRUE(Status(target).IsNull());
    EXPECT_EQ(manager->ActiveDownloadsSize(), 0u);

    EXPECT_TRUE(manager->CheckActiveDownlodsSize(1000));
    EXPECT_FALSE(manager->CheckActiveDownlodsSize(1001));
    manager->SetActiveDownloadsMaximum(0);
    EXPECT_TRUE(manager->CheckActiveDownlodsSize(UINT64_MAX));
}

// The gather loop waits on WorkWaiting beside its delay: every hand-in sets it, a pass resets it, and a pass
// whose completions free jobs for pending downloads sets it again so the next pass comes at once.
TEST_F(ManagerTest, WorkHandedInWakesTheNextPass)
{
    const UnixPlatform::Event& waiting = manager->WorkWaiting();
    manager->DoWork();
    EXPECT_FALSE(waiting.IsSet());
    manager->QueueDownloads({}, DownloadWhen::Normal);
    manager->QueueUpstreamRequests({});
    EXPECT_FALSE(waiting.IsSet());  // nothing handed in

    settings.maxJobs = 1;
    const DownloadRequestTarget first = Dynamic(1, "one", "http://s/1");
    const DownloadRequestTarget second = Dynamic(2, "two", "http://s/2");
    const DownloadRequestTarget asked = Dynamic(3, "three", "http://s/3");
    const std::vector<std::function<void()>> handIns = {
        [&] { manager->QueueUpstreamRequests({asked}); },
        [&] { manager->QueueDownloads({first, second}, DownloadWhen::Normal); },
        [&] { manager->DownloadFailed(asked, DownloadError(DownloadError::Generic, U8("no room"))); },
        [&] { manager->RequestObsoleteCleanUp(Instant()); },
    };
    for (const auto& handIn : handIns) {
        handIn();
        EXPECT_TRUE(waiting.IsSet());
        manager->DoWork();
        EXPECT_FALSE(waiting.IsSet());
    }
    ASSERT_EQ(downloader.started, (std::vector<DownloadRequestTarget>{first}));
    ASSERT_EQ(manager->Pending(), (std::vector<DownloadRequestTarget>{second}));

    // The first's report frees its job: the pass that accounts for it leaves the event set, and the next one
    // starts the second without anything else handed in.
    manager->DownloadFailed(first, DownloadError(DownloadError::Generic, U8("cut")));
    manager->DoWork();
    EXPECT_TRUE(waiting.IsSet());
    manager->DoWork();
    EXPECT_EQ(downloader.started, (std::vector<DownloadRequestTarget>{first, second}));
    EXPECT_FALSE(waiting.IsSet());
}

// A pass asks the plug-in service once for each scheme, not once for each target; what it answers differently
// from one pass to the next is seen at the next.
TEST_F(ManagerTest, APassAsksThePlugInServiceOncePerScheme)
{
    CountingPlugins plugins;
    manager->SetPluginManager(&plugins);
    settings.maxJobs = 1000;
    std::vector<DownloadRequestTarget> targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(Dynamic(10 + i, "content " + std::to_string(i),
                                  std::string(i % 2 == 0 ? "ftp://host/" : "http://s/") + std::to_string(i)));
    manager->QueueDownloads(targets, DownloadWhen::Normal);
    manager->DoWork();
    EXPECT_EQ(plugins.asked, 2);
    EXPECT_EQ(plugins.batched.size(), 20u);
    EXPECT_EQ(downloader.started.size(), 20u);
    for (const DownloadRequestTarget& target : plugins.batched)
        EXPECT_EQ(HTTPText::Std(target.GetURL().Value().UTextWithFragment()).rfind("ftp://", 0), 0u);

    plugins.scheme = "http";
    manager->QueueDownloads({Dynamic(60, "later", "http://s/later")}, DownloadWhen::Normal);
    manager->DoWork();
    EXPECT_EQ(plugins.asked, 3);
    ASSERT_EQ(plugins.batched.size(), 21u);
    EXPECT_EQ(plugins.batched.back(), Dynamic(60, "later", "http://s/later"));
    EXPECT_EQ(downloader.started.size(), 20u);
    manager->SetPluginManager(nullptr);
}

// A parent that could not be reached is not an answer: what waits on it is asked again by the manager itself on a
// short growing delay, not after the retry interval and not only when a client asks again.
TEST_F(ManagerTest, AnAskThatReachedNoParentIsAskedAgainOnAShortGrowingDelay)
{
    const DownloadRequestTarget target = Dynamic(1, "x", "http://s/x");
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    ASSERT_EQ(upstream.batches.size(), 1u);
    // The waits between the asks while the parent stays away, in seconds; each ask fails at once.
    const int waits[] = {1, 2, 4, 8, 15, 15};
    for (const int wait : waits) {
        const size_t before = upstream.batches.size();
        manager->UpstreamRequestFailedWithoutAnswer({target}, DownloadError(DownloadError::Generic, U8("refused")));
        manager->DoWork();
        EXPECT_EQ(manager->WaitingOnParent(), 1u);
        // A client's ask meanwhile does not ask before the delay.
        manager->QueueUpstreamRequests({target});
        clock.Advance((wait * 1000 - 10) * TimeInterval(1000));
        manager->DoWork();
        EXPECT_EQ(upstream.batches.size(), before) << "before a wait of " << wait << " s";
        clock.Advance(10 * TimeInterval(1000));
        manager->DoWork();
        ASSERT_EQ(upstream.batches.size(), before + 1) << "after a wait of " << wait << " s";
        EXPECT_EQ(upstream.batches.back(), std::vector<DownloadRequestTarget>{target});
        EXPECT_EQ(Status(target).Value().state, DownloadStatus::REQUEST_SUBMITTED);
    }
    // An ask under way is not repeated while its outcome is not in.
    clock.Advance(60 * TimeInterval::Second());
    const size_t sent = upstream.batches.size();
    manager->DoWork();
    EXPECT_EQ(upstream.batches.size(), sent);
    // The parent answers it (InProcess): from here on the retry interval holds.
    manager->UpstreamRequestAnswered({target});
    manager->DoWork();
    EXPECT_EQ(manager->WaitingOnParent(), 0u);
    clock.Advance(60 * TimeInterval::Second());
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    EXPECT_EQ(upstream.batches.size(), sent);
}

TEST_F(ManagerTest, WhatTheParentAnsweredKeepsTheRetryInterval)
{
    const DownloadRequestTarget target = Dynamic(1, "x", "http://s/x");
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    manager->UpstreamRequestFailed({target}, DownloadError(DownloadError::Generic, U8("Unexpected HTTP response: 500")));
    manager->DoWork();
    EXPECT_EQ(manager->WaitingOnParent(), 0u);
    clock.Advance(300 * TimeInterval::Second());
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    EXPECT_EQ(upstream.batches.size(), 1u);
    clock.Advance(300 * TimeInterval::Second());
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    EXPECT_EQ(upstream.batches.size(), 2u);

    // A target waiting on an unreached parent whose next ask is answered with an error goes back to the interval.
    manager->UpstreamRequestFailedWithoutAnswer({target}, DownloadError(DownloadError::Generic, U8("refused")));
    manager->DoWork();
    clock.Advance(TimeInterval::Second());
    manager->DoWork();
    ASSERT_EQ(upstream.batches.size(), 3u);
    manager->UpstreamRequestFailed({target}, DownloadError(DownloadError::Generic, U8("Unexpected HTTP response: 500")));
    manager->DoWork();
    EXPECT_EQ(manager->WaitingOnParent(), 0u);
    clock.Advance(60 * TimeInterval::Second());
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    EXPECT_EQ(upstream.batches.size(), 3u);
}

// The parent answering any road (the parent requester tells it) asks at once what waits on it, in one batch.
TEST_F(ManagerTest, TheParentAnsweringAnotherRoadAsksWhatWaitsAtOnce)
{
    const DownloadRequestTarget first = Dynamic(1, "x", "http://s/x");
    const DownloadRequestTarget second = Dynamic(2, "y", "http://s/y");
    manager->QueueUpstreamRequests({first, second});
    manager->DoWork();
    ASSERT_EQ(upstream.batches.size(), 1u);
    // Three failed asks: the next waits 8 s.
    for (int failed = 0; failed < 3; ++failed) {
        manager->UpstreamRequestFailedWithoutAnswer({first, second}, DownloadError(DownloadError::Generic, U8("refused")));
        manager->DoWork();
        clock.Advance(4 * TimeInterval::Second());
        manager->DoWork();
    }
    manager->UpstreamRequestFailedWithoutAnswer({first, second}, DownloadError(DownloadError::Generic, U8("refused")));
    manager->DoWork();
    const size_t sent = upstream.batches.size();
    NoteParentAnswered();
    EXPECT_TRUE(manager->WorkWaiting().IsSet());
    manager->DoWork();
    ASSERT_EQ(upstream.batches.size(), sent + 1);
    EXPECT_EQ(upstream.batches.back(), (std::vector<DownloadRequestTarget>{first, second}));
    // A second answer with nothing newly unreached tells nothing.
    NoteParentAnswered();
    manager->DoWork();
    EXPECT_EQ(upstream.batches.size(), sent + 1);
}

// Asked again only while a client asked within the retry interval: a file nobody wants any more costs nothing.
TEST_F(ManagerTest, AWaitingAskEndsWhenNoClientAskedWithinTheRetryInterval)
{
    settings.retryInterval = 60 * TimeInterval::Second();
    const DownloadRequestTarget target = Dynamic(1, "x", "http://s/x");
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    manager->UpstreamRequestFailedWithoutAnswer({target}, DownloadError(DownloadError::Generic, U8("refused")));
    size_t asks = 1;
    int lastAsk = 0;
    for (int second = 1; second <= 120; ++second) {
        clock.Advance(TimeInterval::Second());
        manager->DoWork();
        if (upstream.batches.size() > asks) {
            asks = upstream.batches.size();
            lastAsk = second;
            manager->UpstreamRequestFailedWithoutAnswer({target}, DownloadError(DownloadError::Generic, U8("refused")));
        }
    }
    EXPECT_EQ(manager->WaitingOnParent(), 0u);
    EXPECT_GT(asks, 4u);
    EXPECT_LT(lastAsk, 61);
}

// A download from the parent that could not reach it is started again on the short delay, beside the retry rules.
TEST_F(ManagerTest, ADownloadThatReachedNoParentStartsAgainOnTheShortDelay)
{
    const DownloadRequestTarget target = Dynamic(1, "x", "http://s/x");
    manager->QueueDownloads({target}, DownloadWhen::Normal);
    manager->DoWork();
    ASSERT_EQ(downloader.started.size(), 1u);
    manager->DownloadFailedWithoutAnswer(target, DownloadError(DownloadError::Generic, U8("refused")));
    manager->DoWork();
    EXPECT_EQ(Status(target).Value().state, DownloadStatus::FAILED);
    EXPECT_EQ(Status(target).Value().retryCount, 0u);
    clock.Advance(900 * TimeInterval(1000));
    manager->DoWork();
    EXPECT_EQ(downloader.started.size(), 1u);
    clock.Advance(100 * TimeInterval(1000));
    manager->DoWork();
    ASSERT_EQ(downloader.started.size(), 2u);
    EXPECT_EQ(Status(target).Value().state, DownloadStatus::DOWNLOADING);
    // It fails with an answer this time: stored FAILED and left to the retry interval.
    manager->DownloadFailed(target, DownloadError(DownloadError::Generic, U8("Unexpected HTTP response: 404")));
    manager->DoWork();
    EXPECT_EQ(manager->WaitingOnParent(), 0u);
    clock.Advance(60 * TimeInterval::Second());
    manager->DoWork();
    EXPECT_EQ(downloader.started.size(), 2u);
}
