// 10,000 targets a client asks the relay for, asked of a stub parent on loopback and fetched from its mirror
// with the default limit of downloads at once: every one completes, the descriptors the process holds stay
// bounded by that limit, and the relay's server goes on answering meanwhile.

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/DataReader.h"
#include "core/StringReceiver.h"
#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadRequestPlugIn.h"
#include "download/DownloadRequestText.h"
#include "download/DownloadStateFixture.h"
#include "download/RelayDownloader.h"
#include "download/RelayUpstreamDownloadRequester.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "platform/FileOperations.h"
#include "platform/LocalPort.h"
#include "settings/RegistryImplementation.h"

using namespace downloadtest;

namespace {

// The parent's DownloadRequest: every target Available.
class AllAvailable : public HTTPPlugIn {
public:
    AllAvailable() : HTTPPlugIn(U8("DownloadRequest"), ThreadPerRequest) {}
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override
    {
        std::vector<DownloadResponse> answers;
        for (const DownloadRequestTarget& target : ReadDownloadRequest(*channel))
            answers.emplace_back(target, DownloadResponse::Available);
        std::string body;
        StringReceiver out(body);
        WriteDownloadResponse(answers, out);
        StartReceiveAndEnd(channel->Response(), PlainTextHTTPResponse(200, FixtureText(body)));
    }
};

class NoPings : public DownloadPingQueue {
public:
    void NewIndexedDownload(ActionID) override {}
    void NewDynamicDownload(const OpenSSLHashValue&) override {}
};

size_t OpenDescriptors()
{
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    while (::readdir(dir) != nullptr)
        ++count;
    ::closedir(dir);
    return count;
}

struct Server {
    Server(const std::string& root, HTTPPlugInRegistry& registry)
    {
        configuration.SetDefaults();
        configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
        configuration.PortNumber = 0;
        configuration.ServerRootPath = FileLocation(FixtureText(root));
        if (!TryBindWithRetry(configuration, stop, &sockets))
            throw std::runtime_error("bind");
        url = "http://127.0.0.1:" + std::to_string(LocalPort(sockets.front()->Descriptor())) + "/";
        server = std::make_unique<HTTPServer>(configuration, registry, stop, &sockets);
        thread = std::thread([this] { server->Run(); });
    }
    ~Server()
    {
        stop.SetEvent();
        thread.join();
    }
    HTTPServerConfiguration configuration;
    ServerSocketVector sockets;
    UnixPlatform::Event stop;
    std::unique_ptr<HTTPServer> server;
    std::thread thread;
    std::string url;
};

class ManyDownloadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    void SetUp() override
    {
        // A descriptor limit of its own, so the bound does not depend on the machine's.
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &savedLimit), 0);
        rlimit lower = savedLimit;
        lower.rlim_cur = std::min<rlim_t>(savedLimit.rlim_cur, 4096);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
        const char* previous = std::getenv("KIV_ROOT");
        if (previous != nullptr)
            previousRoot = previous;
        ::setenv("KIV_ROOT", settings.Root().c_str(), 1);
        for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient", "/parent", "/relay"})
            ::mkdir((settings.Root() + dir).c_str(), 0755);
        std::ofstream(settings.Root() + "/var/opt/KIVRelay/kivrelay.config");
        std::ofstream(settings.Root() + "/var/opt/KIVClient/kivclient.config");
        std::ofstream(settings.Root() + "/relay/alive.txt") << "alive";
        settings.fromInternet = false;
        settings.maxJobs = DefaultMaxDownloadJobs();
        InitializeDownloadState(settings, false);
        CreateDirectoryTree(settings.DownloadCacheLocation());
        CreateDirectoryTree(settings.DownloadProgressLocation());
        cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(),
                                                settings.DownloadCacheDatabaseLocation(), uint64_t(1) << 32,
                                                86400 * TimeInterval::Second());
        manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, managerStop, availability);
        parentRegistry.Register(new AllAvailable);
        parent = std::make_unique<Server>(settings.Root() + "/parent", parentRegistry);
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClientPrivate, U8("Relay"), U8("Control"),
                                                        U8("Server1"), FixtureText(parent->url)));
        relayRegistry.Register(new DownloadRequestPlugIn(settings, *cache, *manager));
        relay = std::make_unique<Server>(settings.Root() + "/relay", relayRegistry);
        requester = std::make_unique<RelayUpstreamDownloadRequester>(*manager, http);
        downloader = std::make_unique<RelayDownloader>(settings, *manager, http);
        manager->SetUpstreamRequester(requester.get());
        manager->SetDownloader(downloader.get());
        manager->Resume();
    }
    void TearDown() override
    {
        manager->Suspend();
        relay.reset();
        parent.reset();
        manager.reset();
        if (previousRoot.empty())
            ::unsetenv("KIV_ROOT");
        else
            ::setenv("KIV_ROOT", previousRoot.c_str(), 1);
        ::setrlimit(RLIMIT_NOFILE, &savedLimit);
    }

    rlimit savedLimit{};
    TestDownloadSettings settings;
    std::string previousRoot;
    UnixPlatform::Event managerStop;
    DownloadVerificationFunctions availability;
    NoPings pings;
    std::unique_ptr<DownloadCache> cache;
    std::unique_ptr<ServiceDownloadManager> manager;
    HTTPPlugInRegistry parentRegistry;
    HTTPPlugInRegistry relayRegistry;
    std::unique_ptr<Server> parent;
    std::unique_ptr<Server> relay;
    HTTPRequester http;
    std::unique_ptr<RelayUpstreamDownloadRequester> requester;
    std::unique_ptr<RelayDownloader> downloader;
};

}  // namespace

TEST_F(ManyDownloadsTest, TargetsFarBeyondTheJobBoundCompleteWithBoundedDescriptorsAndTheServerAnswering)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Each download costs several times more CPU under a sanitizer (10,000 took over eight minutes of a loaded
    // machine); a thousand is still eight times the bound. The optimised build runs the full ten thousand.
    constexpr uint32_t cCount = 1000;
#else
    constexpr uint32_t cCount = 10000;
#endif
    const uint32_t jobs = DefaultMaxDownloadJobs();
    ASSERT_LT(jobs, cCount);
    // Each file is its own content (equal digests would wait for each other) on the parent's mirror.
    std::vector<DownloadRequestTarget> targets;
    for (uint32_t i = 0; i < cCount; ++i) {
        const ActionID action = 100 + i;
        const std::string content = "file " + std::to_string(i) + std::string(200, 'x');
        const std::string folder = settings.Root() + "/parent/qvmirror/downloads/" + std::to_string(action);
        CreateDirectoryTree(FileLocation(FixtureText(folder)));
        std::ofstream(folder + "/1", std::ios::binary) << content;
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
        targets.push_back(DownloadRequestTarget::Indexed(action, 1, URL(U8("http://127.0.0.3:1/file")),
                                                         OpenSSLHashValue(ConstData(digest, digest + sizeof digest), NID_sha1),
                                                         NullOr<uint64_t>(content.size())));
    }
    const size_t before = OpenDescriptors();

    // A sampler beside the work passes: the downloads open and close descriptors on their own threads.
    std::atomic<bool> sampling{true};
    std::atomic<size_t> peak{before};
    std::thread sampler([&] {
        while (sampling) {
            const size_t now = OpenDescriptors();
            if (now > peak)
                peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The client asks in posts of 100, as a client does.
    const URL ask(FixtureText(relay->url + "cgi-bin/DownloadRequest"));
    for (uint32_t first = 0; first < cCount; first += 100) {
        std::string body;
        StringReceiver out(body);
        WriteDownloadRequest(std::vector<DownloadRequestTarget>(targets.begin() + first, targets.begin() + first + 100), out);
        http.Post(ask, ConstData(body.data(), body.size()), HTTPHeaders(), NullOrConstRef<Interruptor>(), false,
                  HTTPRequestOptions());
    }

    const URL alive(FixtureText(relay->url + "alive.txt"));
    uint32_t mostInProgress = 0;
    size_t answered = 0;
    bool done = false;
    uint32_t checked = 0;
    DownloadState state(settings);
    // Far above a quiet run (a few minutes in an ASan build on a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    for (int pass = 0; !done && std::chrono::steady_clock::now() < deadline; ++pass) {
        manager->DoWork();
        mostInProgress = std::max(mostInProgress, manager->NumberInProgress());
        if (pass % 20 == 0) {
            const HTTPResponse answer = http.Get(alive, false, HTTPHeaders(), HTTPRequestOptions());
            EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), "alive");
            ++answered;
            // Targets complete roughly in order: look only past the last one seen completed, so the check
            // costs a query per target in all rather than per target per check.
            while (checked < cCount) {
                const NullOr<DownloadStatus> status = state.GetStatus(targets[checked]);
                if (status.IsNull() || status.Value().state != DownloadStatus::COMPLETED) break;
                ++checked;
            }
            done = checked == cCount;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sampling = false;
    sampler.join();

    EXPECT_TRUE(done);
    size_t completed = 0;
    for (const DownloadRequestTarget& target : targets) {
        const NullOr<DownloadStatus> status = state.GetStatus(target);
        completed += !status.IsNull() && status.Value().state == DownloadStatus::COMPLETED;
    }
    EXPECT_EQ(completed, cCount);
    EXPECT_LE(mostInProgress, jobs) << "jobs " << jobs;
    EXPECT_GT(answered, 1u);
    // A download holds a few descriptors (its socket and the parent's end of it, its progress file, its
    // connection to the state database and that database's journal); ten each is far above that.
    EXPECT_LE(peak.load(), before + size_t(jobs) * 10) << "before " << before << ", jobs " << jobs;
    // A download's thread takes the next download when its own ends: the threads started are bounded by the
    // downloads at once (and the parent's requests beside them), not one a download.
    EXPECT_LE(manager->StartedDownloadThreadCount(), uint64_t(jobs) + 100) << "jobs " << jobs;
    EXPECT_LT(manager->StartedDownloadThreadCount(), uint64_t(cCount)) << "jobs " << jobs;
}
