// Batches asked of a stub parent relay on a loopback port, through the manager's work pass: available
// targets are queued, targets the parent has no room for fail, and a failed batch changes nothing but the
// error stored beside its waiting targets, and says so in the log once while the parent stays down.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/DataReader.h"
#include "core/StringReceiver.h"
#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadRequestText.h"
#include "download/DownloadStateFixture.h"
#include "download/RelayUpstreamDownloadRequester.h"
#include "downloadplugins/DownloadMirrorReportFunctions.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "logging/LogManager.h"
#include "logging/LogWriter.h"
#include "platform/FileOperations.h"
#include "platform/LocalPort.h"
#include "settings/RegistryImplementation.h"

using namespace downloadtest;

namespace {

// The parent: records each post and answers with the status and body the test set.
class StubParent : public HTTPPlugIn {
public:
    StubParent() : HTTPPlugIn(U8("DownloadRequest"), ThreadPerRequest) {}
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override
    {
        std::string body;
        StringReceiver receiver(body);
        ReadReader(*channel, receiver);
        bool throttled = false;
        for (const char* name : {"x-kiv-download-bytespersecond", "x-kiv-download-throttlegroup",
                                 "x-kiv-dynamic-enabled", "x-kiv-dynamic-percentage"})
            throttled = throttled || channel->Parameters()->headers.Has(FixtureText(name));
        HTTP::StatusCode status;
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            posts.push_back(body);
            throttleHeaders = throttleHeaders || throttled;
            status = this->status;
            answer = respond ? respond(body, status) : this->answer;
        }
        StartReceiveAndEnd(channel->Response(), PlainTextHTTPResponse(status, FixtureText(answer)));
    }
    size_t Posts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return posts.size();
    }

    std::mutex mutex;
    std::vector<std::string> posts;
    bool throttleHeaders = false;
    HTTP::StatusCode status = 200;
    std::string answer;
    // When set, answers each post from its body (and may change the status).
    std::function<std::string(const std::string&, HTTP::StatusCode&)> respond;
};

class NoPings : public DownloadPingQueue {
public:
    void NewIndexedDownload(ActionID) override {}
    void NewDynamicDownload(const OpenSSLHashValue&) override {}
};

class RecordingDownloader : public Downloader {
public:
    void StartDownload(const DownloadRequestTarget& target, const FileLocation&, ThreadGroup&, ThreadInterruptor&) override
    {
        started.push_back(target);
    }
    std::vector<DownloadRequestTarget> started;
};

DownloadRequestTarget Indexed(ActionID action)
{
    return DownloadRequestTarget::Indexed(action, 1, URL(U8("http://s/i")), NullOr<OpenSSLHashValue>(), NullOr<uint64_t>());
}

std::string Text(const std::vector<DownloadResponse>& responses)
{
    std::string out;
    StringReceiver receiver(out);
    WriteDownloadResponse(responses, receiver);
    return out;
}

// Every critical line, as it is logged (a writer formats a line when it is queued).
class CriticalLines : public LogWriter {
public:
    CriticalLines() { LogManager::The().AddWriter(this); }
    ~CriticalLines() override { LogManager::The().RemoveWriter(this); }
    bool IsWriting(const UStringRef<UTF8>& category) override { return FixtureString(category) == "critical"; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (FixtureString(category) == "critical") m_lines.push_back(FixtureString(message));
        return MakeUString(message);
    }
    void Write(const std::vector<CopiedUString<UTF8>>&) override {}
    std::vector<std::string> With(const std::string& text) const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> lines;
        for (const std::string& line : m_lines)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }

private:
    LogWriterThread m_running;  // lines are taken only while the manager runs
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UpstreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    void SetUp() override
    {
        const char* previous = std::getenv("KIV_ROOT");
        if (previous != nullptr)
            previousRoot = previous;
        ::setenv("KIV_ROOT", settings.Root().c_str(), 1);
        for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
            ::mkdir((settings.Root() + dir).c_str(), 0755);
        std::ofstream(settings.Root() + "/var/opt/KIVRelay/kivrelay.config");
        std::ofstream(settings.Root() + "/var/opt/KIVClient/kivclient.config");

        registry.Register(parent);
        configuration.SetDefaults();
        configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
        configuration.PortNumber = 0;
        configuration.ServerRootPath = FileLocation(FixtureText(settings.Root()));
        if (!TryBindWithRetry(configuration, serverStop, &sockets))
            throw std::runtime_error("bind");
        const std::string url = "http://127.0.0.1:" + std::to_string(LocalPort(sockets.front()->Descriptor())) + "/";
        parentURL = url;
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClientPrivate, U8("Relay"), U8("Control"),
                                                        U8("Server1"), FixtureText(url)));
        server = std::make_unique<HTTPServer>(configuration, registry, serverStop, &sockets);
        thread = std::thread([this] { server->Run(); });

        InitializeDownloadState(settings, false);
        CreateDirectoryTree(settings.DownloadCacheLocation());
        cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(),
                                                settings.DownloadCacheDatabaseLocation(), 1 << 30,
                                                86400 * TimeInterval::Second(), clock);
        manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, managerStop, availability, clock);
        requester = std::make_unique<RelayUpstreamDownloadRequester>(*manager, http);
        manager->SetUpstreamRequester(requester.get());
        manager->SetDownloader(&downloader);
        manager->Resume();
    }
    void TearDown() override
    {
        manager->Suspend();
        manager.reset();
        serverStop.SetEvent();
        thread.join();
        server.reset();
        if (previousRoot.empty())
            ::unsetenv("KIV_ROOT");
        else
            ::setenv("KIV_ROOT", previousRoot.c_str(), 1);
    }
    NullOr<DownloadStatus> Status(const DownloadRequestTarget& t) { return DownloadState(settings, clock).GetStatus(t); }
    std::string StoredError(const DownloadRequestTarget& t)
    {
        const NullOr<DownloadStatus> status = Status(t);
        if (status.IsNull() || status.Value().error.IsNull())
            return std::string();
        return FixtureString(status.Value().error.Value().message.Ref());
    }
    // The status page's report of one action.
    DownloadMirrorActionStatus Reported(ActionID action)
    {
        std::vector<DownloadMirrorActionStatus> report;
        CreateDownloadReport(report, settings, *cache, DownloadState(settings, clock), clock);
        for (const DownloadMirrorActionStatus& status : report)
            if (status.actionID == action)
                return status;
        ADD_FAILURE() << "action " << action << " not in the report";
        return DownloadMirrorActionStatus();
    }
    void SetParent(const std::string& url)
    {
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClientPrivate, U8("Relay"), U8("Control"),
                                                        U8("Server1"), FixtureText(url)));
    }
    // Work passes until the condition holds (the batch runs on its own thread); at least 60 s, far above a
    // quiet run.
    template <class Condition>
    bool PassesUntil(Condition condition)
    {
        for (int i = 0; i < 6000; ++i) {
            manager->DoWork();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TestDownloadSettings settings;
    std::string previousRoot;
    std::string parentURL;  // the stub parent's
    ManualClock clock;
    StubParent* parent = new StubParent;
    HTTPPlugInRegistry registry;
    HTTPServerConfiguration configuration;
    ServerSocketVector sockets;
    UnixPlatform::Event serverStop;
    std::unique_ptr<HTTPServer> server;
    std::thread thread;
    HTTPRequester http;
    UnixPlatform::Event managerStop;
    DownloadVerificationFunctions availability;
    NoPings pings;
    RecordingDownloader downloader;
    std::unique_ptr<DownloadCache> cache;
    std::unique_ptr<ServiceDownloadManager> manager;
    std::unique_ptr<RelayUpstreamDownloadRequester> requester;
};

}  // namespace

TEST_F(UpstreamTest, AvailableQueuedNoRoomFailsInProcessAndUnknownChangeNothing)
{
    const DownloadRequestTarget here = DownloadRequestTarget::Indexed(7, 1, URL(U8("http://s/a")), NullOr<OpenSSLHashValue>(),
                                                                      NullOr<uint64_t>());
    const DownloadRequestTarget full = Indexed(8);
    const DownloadRequestTarget coming = Indexed(9);
    parent->answer = Text({DownloadResponse(coming, DownloadResponse::InProcess),
                           DownloadResponse(Indexed(99), DownloadResponse::Available),
                           DownloadResponse(full, DownloadResponse::ActiveDownloadsNoSpace),
                           DownloadResponse(here, DownloadResponse::Available)});
    manager->QueueUpstreamRequests({here, full, coming});
    ASSERT_TRUE(PassesUntil([&] { return !downloader.started.empty() && Status(full).Value().state == DownloadStatus::FAILED; }));

    ASSERT_EQ(parent->Posts(), 1u);
    // The manager's batch is in target order.
    std::vector<DownloadRequestTarget> ordered = {here, full, coming};
    std::sort(ordered.begin(), ordered.end());
    std::string expected;
    StringReceiver expectedReceiver(expected);
    WriteDownloadRequest(ordered, expectedReceiver);
    EXPECT_EQ(parent->posts[0], expected);
    EXPECT_FALSE(parent->throttleHeaders);

    EXPECT_EQ(downloader.started, std::vector<DownloadRequestTarget>{here});
    const DownloadStatus failed = Status(full).Value();
    EXPECT_EQ(failed.error.Value().code, DownloadError::ActiveDownloadsNoSpace);
    EXPECT_EQ(FixtureString(failed.error.Value().message.Ref()),
              "Download {" + FixtureString(DownloadRequestTargetToText(full).Ref()) +
                  "} not allowed, not enough space in the ActiveDownloads folder of the parent.");
    EXPECT_EQ(Status(coming).Value().state, DownloadStatus::REQUEST_SUBMITTED);
    EXPECT_TRUE(Status(Indexed(99)).IsNull());
}

TEST_F(UpstreamTest, FailedBatchChangesNothingAndIsNotResentWithinTheRetryInterval)
{
    const DownloadRequestTarget target = Indexed(5);
    parent->status = 500;
    manager->QueueUpstreamRequests({target});
    ASSERT_TRUE(PassesUntil([&] { return parent->Posts() == 1; }));
    manager->Suspend();  // the batch's thread has ended
    manager->Resume();
    EXPECT_EQ(Status(target).Value().state, DownloadStatus::REQUEST_SUBMITTED);

    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    clock.Advance(599 * TimeInterval::Second());
    manager->QueueUpstreamRequests({target});
    manager->DoWork();
    manager->Suspend();
    manager->Resume();
    EXPECT_EQ(parent->Posts(), 1u);

    clock.Advance(TimeInterval::Second());
    parent->status = 200;
    parent->answer = Text({DownloadResponse(target, DownloadResponse::Available)});
    manager->QueueUpstreamRequests({target});
    EXPECT_TRUE(PassesUntil([&] { return !downloader.started.empty(); }));
    EXPECT_EQ(parent->Posts(), 2u);
}

// A parent (or a proxy before it) that takes bodies of at most 1 MiB, as nginx does by default: 10,000 pending
// targets, about 1.2 MB in one body, go up in several bounded posts, and every target is queued from its
// post's answer.
TEST_F(UpstreamTest, ManyTargetsGoUpInPostsOfBoundedSize)
{
    constexpr size_t cLimit = 1024 * 1024;
    constexpr uint32_t cCount = 10000;
    settings.maxJobs = cCount;
    std::vector<DownloadRequestTarget> targets;
    for (uint32_t i = 0; i < cCount; ++i)
        targets.push_back(DownloadRequestTarget::Indexed(
            1000 + i, 1, URL(FixtureText("http://source.example/files/" + std::string(60, 'p') + std::to_string(i))),
            NullOr<OpenSSLHashValue>(), NullOr<uint64_t>(4096)));
    std::string whole;
    StringReceiver wholeReceiver(whole);
    WriteDownloadRequest(targets, wholeReceiver);
    ASSERT_GT(whole.size(), cLimit);

    // Answers every target of each post Available, and refuses a body over the limit as such a parent does.
    parent->respond = [&](const std::string& body, HTTP::StatusCode& status) {
        if (body.size() > cLimit) {
            status = 413;
            return std::string();
        }
        ConstDataReader in(ConstData(body.data(), body.size()));
        std::vector<DownloadResponse> answers;
        for (const DownloadRequestTarget& target : ReadDownloadRequest(in))
            answers.emplace_back(target, DownloadResponse::Available);
        return Text(answers);
    };
    manager->QueueUpstreamRequests(targets);
    ASSERT_TRUE(PassesUntil([&] { return downloader.started.size() == cCount; }));

    std::vector<std::string> posts;
    {
        std::lock_guard<std::mutex> lock(parent->mutex);
        posts = parent->posts;
    }
    ASSERT_GT(posts.size(), 1u);
    size_t lines = 0;
    for (const std::string& post : posts) {
        EXPECT_LE(post.size(), cLimit / 4);
        EXPECT_EQ(post.compare(0, 2, "0\n"), 0);
        lines += static_cast<size_t>(std::count(post.begin(), post.end(), '\n')) - 1;
    }
    // Each target went up once.
    EXPECT_EQ(lines, cCount);
    std::vector<DownloadRequestTarget> started = downloader.started;
    std::sort(started.begin(), started.end());
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(started, targets);
}

// A post that fails ends the batch: the posts not sent wait with their targets REQUEST_SUBMITTED for the retry
// interval, as the failed one's do, rather than going on at a parent that refuses.
TEST_F(UpstreamTest, AFailedPostEndsTheBatch)
{
    std::vector<DownloadRequestTarget> targets;
    for (uint32_t i = 0; i < 6000; ++i)
        targets.push_back(DownloadRequestTarget::Indexed(
            1000 + i, 1, URL(FixtureText("http://source.example/files/" + std::string(60, 'p') + std::to_string(i))),
            NullOr<OpenSSLHashValue>(), NullOr<uint64_t>(4096)));
    parent->status = 503;
    manager->QueueUpstreamRequests(targets);
    ASSERT_TRUE(PassesUntil([&] { return parent->Posts() >= 1; }));
    manager->Suspend();  // the batch's thread has ended
    manager->Resume();
    EXPECT_EQ(parent->Posts(), 1u);
    EXPECT_LT(parent->posts[0].size(), cUpstreamRequestBodyBytes + 1);
    for (const DownloadRequestTarget& target : {targets.front(), targets.back()})
        EXPECT_EQ(Status(target).Value().state, DownloadStatus::REQUEST_SUBMITTED);
    EXPECT_TRUE(downloader.started.empty());
}

// A parent that answers 500 batch after batch: the first failure is logged at once with the parent's URL and
// the setting it came from, the later ones are held back; each waiting target keeps REQUEST_SUBMITTED and its
// timestamp, with the failure stored as its error, which the status page's report shows. Once the parent
// answers, the target is fetched, its error is gone, and the next failure is said at once.
TEST_F(UpstreamTest, AParentThatAnswers500IsLoggedOnceAndShownBesideTheWaitingTargets)
{
    CriticalLines log;
    parent->status = 500;
    parent->answer = "Error processing download request";
    const Instant submitted = clock.Now();
    for (ActionID action : {5u, 6u, 7u}) {
        manager->QueueUpstreamRequests({Indexed(action)});
        ASSERT_TRUE(PassesUntil([&] { return !StoredError(Indexed(action)).empty(); })) << action;
    }
    EXPECT_EQ(parent->Posts(), 3u);
    const std::vector<std::string> lines = log.With("DownloadRequest to the parent");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Has(lines[0], "http://127.0.0.1:")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "(from __Relay_Control_Server1)")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "Unexpected HTTP response: 500")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "1 download waits and is asked again")) << lines[0];
    EXPECT_TRUE(Has(lines[0], "_KIVGather_Download_RetryMinutes")) << lines[0];

    const DownloadStatus waiting = Status(Indexed(5)).Value();
    EXPECT_EQ(waiting.state, DownloadStatus::REQUEST_SUBMITTED);
    EXPECT_EQ(waiting.timestamp, submitted);
    EXPECT_EQ(waiting.retryCount, 0u);
    EXPECT_EQ(waiting.error.Value().code, DownloadError::Generic);
    EXPECT_TRUE(Has(StoredError(Indexed(5)), "Unexpected HTTP response: 500")) << StoredError(Indexed(5));
    const DownloadMirrorActionStatus shown = Reported(5);
    EXPECT_EQ(shown.state, DownloadMirrorActionStatus::Pending);
    EXPECT_EQ(FixtureString(shown.error.Ref()),
              "Waiting for {" + FixtureString(DownloadRequestTargetToText(Indexed(5)).Ref()) +
                  "}: " + StoredError(Indexed(5)) + "\r\n");

    // Within the retry interval the stored error changes nothing: the target is not asked again.
    manager->QueueUpstreamRequests({Indexed(5)});
    manager->DoWork();
    manager->Suspend();
    manager->Resume();
    EXPECT_EQ(parent->Posts(), 3u);

    clock.Advance(600 * TimeInterval::Second());
    parent->status = 200;
    parent->answer = Text({DownloadResponse(Indexed(5), DownloadResponse::Available)});
    manager->QueueUpstreamRequests({Indexed(5)});
    ASSERT_TRUE(PassesUntil([&] { return !downloader.started.empty(); }));
    EXPECT_EQ(downloader.started, std::vector<DownloadRequestTarget>{Indexed(5)});
    EXPECT_EQ(Status(Indexed(5)).Value().state, DownloadStatus::DOWNLOADING);
    EXPECT_EQ(StoredError(Indexed(5)), "");
    EXPECT_EQ(FixtureString(Reported(5).error.Ref()), "");

    parent->status = 500;
    manager->QueueUpstreamRequests({Indexed(8)});
    ASSERT_TRUE(PassesUntil([&] { return !StoredError(Indexed(8)).empty(); }));
    EXPECT_EQ(log.With("DownloadRequest to the parent").size(), 2u);
}

// A parent that refuses connections, and one whose URL names no parent at all: each is said once however
// many batches fail, and each waiting target carries the failure.
TEST_F(UpstreamTest, AParentThatRefusesOrIsNotSetIsLoggedOnceAndStoredWithTheTargets)
{
    CriticalLines log;
    SetParent("http://127.0.0.1:1/");
    for (ActionID action : {20u, 21u}) {
        manager->QueueUpstreamRequests({Indexed(action)});
        ASSERT_TRUE(PassesUntil([&] { return !StoredError(Indexed(action)).empty(); })) << action;
        EXPECT_EQ(Status(Indexed(action)).Value().state, DownloadStatus::REQUEST_SUBMITTED);
        EXPECT_TRUE(Has(StoredError(Indexed(action)), "http://127.0.0.1:1/")) << StoredError(Indexed(action));
    }
    const std::vector<std::string> refused = log.With("DownloadRequest to the parent http://127.0.0.1:1/ "
                                                      "(from __Relay_Control_Server1) failed: ");
    EXPECT_EQ(refused.size(), 1u) << ::testing::PrintToString(log.With(""));

    SetParent("");
    for (ActionID action : {30u, 31u}) {
        manager->QueueUpstreamRequests({Indexed(action)});
        ASSERT_TRUE(PassesUntil([&] { return !StoredError(Indexed(action)).empty(); })) << action;
        EXPECT_EQ(StoredError(Indexed(action)), "No parent to ask for this download: __Relay_Control_Server1 is empty");
    }
    EXPECT_EQ(log.With("DownloadRequest: __Relay_Control_Server1 is empty").size(), 1u);
    EXPECT_EQ(parent->Posts(), 0u);
}

// A parent that refuses is not an answer: once it is back the target is asked again within the short delay, by
// the manager itself (no client asks again), and the line says so; a parent that answers 500 keeps the interval
// (FailedBatchChangesNothingAndIsNotResentWithinTheRetryInterval).
TEST_F(UpstreamTest, ARefusedAskIsAskedAgainSoonOnceTheParentIsBack)
{
    CriticalLines log;
    const DownloadRequestTarget target = Indexed(40);
    SetParent("http://127.0.0.1:1/");
    manager->QueueUpstreamRequests({target});
    ASSERT_TRUE(PassesUntil([&] { return manager->WaitingOnParent() == 1; }));
    EXPECT_TRUE(Has(StoredError(target), "asked again as soon as the parent answers")) << StoredError(target);
    const std::vector<std::string> lines = log.With("DownloadRequest to the parent http://127.0.0.1:1/");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "1 download waits and is asked again as soon as the parent answers")) << lines[0];
    EXPECT_FALSE(Has(lines[0], "_KIVGather_Download_RetryMinutes")) << lines[0];

    SetParent(parentURL);
    parent->answer = Text({DownloadResponse(target, DownloadResponse::Available)});
    clock.Advance(TimeInterval::Second());
    // The answer's download is handed in before its post is told answered, so a pass may start it one pass before
    // the wait is cleared: both are waited for.
    EXPECT_TRUE(PassesUntil([&] { return !downloader.started.empty() && manager->WaitingOnParent() == 0; }))
        << manager->WaitingOnParent();
    EXPECT_EQ(parent->Posts(), 1u);
}
