// Fast results still arriving share the fast-result memory limit with the results held: concurrent posts to
// the posted-results plug-in on a real server on 127.0.0.1 each hold all but their last byte, so that every
// result is in flight at once (each started once the one before is in flight or refused). Each reserves its
// whole length as it begins: as many as fit are kept (200), the others are refused at once (413), the held
// and in-flight bytes together never pass the limit, and the server answers other requests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlugInsTestSupport.h"
#include "gather/GatherOptionsManager.h"
#include "http/client/HTTPRequester.h"
#include "plugins/PostFastResultsForwarder.h"
#include "plugins/RawFastQuestionResultCollection.h"
#include "results/BufferDirCounter.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsPlugIn.h"
#include "settings/RegistryImplementation.h"
#include "support/LoopbackSockets.h"

using namespace pluginstest;

namespace {

using Collection = RawFastQuestionResultCollection;
using Clock = std::chrono::steady_clock;

// Far above any quiet run: the refusals and reservations below take milliseconds.
constexpr auto kDeadline = std::chrono::seconds(120);

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

// A connection from 127.0.0.1.
int Connect(uint16_t port) { return testpeer::ConnectFrom(testpeer::Loopback(1), port, testpeer::Handshake::Done); }

int Request(uint16_t port, const std::string& bytes)
{
    const int fd = Connect(port);
    if (fd < 0) return 0;
    const int status = testpeer::SendAll(fd, bytes) ? testpeer::ReadStatus(fd, Clock::now() + kDeadline) : 0;
    ::close(fd);
    return status;
}

std::string FastPost(size_t bodySize)
{
    return "POST /PostResults HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-tavrix-itclient-query\r\n"
           "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n";
}

class FastResultsInFlightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        for (const char* name : {"storage", "buffer", "fast", "www"})
            ASSERT_EQ(::mkdir((root.Path() + "/" + name).c_str(), 0755), 0);
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                        U8("StoragePath"), Ref(root.Path() + "/storage")));
        SetNumber("Query", "ResultsMemoryLimit", 1);
        Collection::The().ClearCollection();
        auto configuration = std::make_unique<PostResultsConfiguration>(
            FileLocation(Ref(root.Path() + "/buffer")), FileLocation(Ref(root.Path() + "/fast")),
            [] { return AutoX509(); });
        registry.Register(std::make_unique<PostResultsPlugIn>(reportCounter, fastCounter, stop, requester,
                                                              std::move(configuration), fastParts));
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry);
        Collection::The().TakePeakSize();
    }
    void TearDown() override
    {
        server.reset();
        Collection::The().ClearCollection();
    }

    KivRoot root;
    BufferDirCounter reportCounter;
    BufferDirCounter fastCounter;
    UnixPlatform::Event stop;
    HTTPRequester requester;
    PostFastResultsParts fastParts;
    HTTPPlugInRegistry registry;
    std::unique_ptr<PlugInServer> server;
};

}  // namespace

TEST_F(FastResultsInFlightTest, ResultsStillArrivingAreCountedAgainstTheLimit)
{
    const uint64_t limit = 1048576;
    // Three of these fit the limit at once, a fourth does not.
    const size_t size = 300 * 1024;
    // A post reserves its whole length as it begins, and is refused at once when that does not fit.
    const uint64_t reserved = Collection::entryOverhead + size;
    ASSERT_LE(3 * reserved + Collection::entryOverhead + 100, limit);
    ASSERT_GT(4 * reserved, limit);
    constexpr int posters = 10;
    const std::string head = FastPost(size);
    const std::string body(size, 'r');

    std::atomic<bool> go{false};
    std::vector<std::atomic<int>> statuses(posters);
    std::vector<std::thread> threads;
    uint64_t held = 0;
    for (int i = 0; i < posters; ++i) {
        threads.emplace_back([&, i] {
            const int fd = Connect(server->Port());
            if (fd < 0) return;
            // All but the last byte: the result stays in flight until the test lets it end.
            statuses[i] = testpeer::PostHoldingTheLastByte(fd, head, body, go, Clock::now() + kDeadline);
            ::close(fd);
        });
        // One at a time: each is in flight or refused before the next begins, so which ones fit does not
        // depend on how the server's threads interleave their reads (all reserving part, all refused).
        const Clock::time_point staged = Clock::now() + kDeadline;
        for (;;) {
            const uint64_t inFlight = Collection::The().GetInFlightSize();
            const bool refusedNow = statuses[i].load() == 413;
            if ((refusedNow ? inFlight == held * reserved : inFlight == (held + 1) * reserved) ||
                Clock::now() > staged) {
                held += refusedNow ? 0 : 1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Every result is in flight or refused: exactly three hold all their bytes but one.
    int refused = 0;
    const Clock::time_point deadline = Clock::now() + kDeadline;
    for (;;) {
        refused = 0;
        for (const std::atomic<int>& status : statuses)
            refused += status.load() == 413 ? 1 : 0;
        if ((refused == posters - 3 && Collection::The().GetInFlightSize() == 3 * reserved) || Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(refused, posters - 3);
    EXPECT_EQ(Collection::The().GetInFlightSize(), 3 * reserved);

    // Meanwhile the server answers: a GET is refused by the plug-in, a small fast result still fits.
    EXPECT_EQ(Request(server->Port(), "GET /PostResults HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 405);
    EXPECT_EQ(Request(server->Port(), FastPost(100) + std::string(100, 's')), 200);

    go = true;
    for (std::thread& thread : threads)
        thread.join();
    int accepted = 0;
    refused = 0;
    for (const std::atomic<int>& status : statuses) {
        accepted += status.load() == 200 ? 1 : 0;
        refused += status.load() == 413 ? 1 : 0;
    }
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(refused, posters - 3);
    EXPECT_EQ(Collection::The().GetInFlightSize(), 0u);
    // Held and in flight together never passed the limit.
    EXPECT_LE(Collection::The().TakePeakSize(), limit);
}

TEST(PostResultsPlugInStart, BuildsItsConfigurationOverTheGatherOptions)
{
    StartOpenSSL();
    KivRoot root;
    ASSERT_EQ(::mkdir((root.Path() + "/storage").c_str(), 0755), 0);
    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"), U8("GlobalOptions"),
                                                    U8("StoragePath"), Ref(root.Path() + "/storage")));
    const GatherOptionsManager options;
    const auto text = [](const FileLocation& location) {
        const UStringRef<UTF8> path = location.PathRef();
        return std::string(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
    };
    const std::string buffer = text(options.GetOstrelBufferDir());
    const std::string fast = text(options.GetOstrelFastBufferDir());
    ASSERT_EQ(buffer.compare(0, root.Path().size() + 1, root.Path() + "/"), 0);
    // A request cut short by the last stop left a temporary file.
    root.Write(buffer.substr(root.Path().size() + 1) + "/TemporaryDir/left", "partial");

    BufferDirCounter reportCounter;
    BufferDirCounter fastCounter;
    UnixPlatform::Event stop;
    HTTPRequester requester;
    PostFastResultsParts fastParts;
    PostResultsPlugIn plugIn(reportCounter, fastCounter, stop, requester, options, fastParts);
    EXPECT_EQ(text(plugIn.Configuration().NormalCollectionDirectory()), buffer);
    EXPECT_EQ(text(plugIn.Configuration().FastCollectionDirectory()), fast);
    struct stat info {};
    EXPECT_NE(::stat((buffer + "/TemporaryDir/left").c_str(), &info), 0);
    EXPECT_EQ(::stat((buffer + "/TemporaryDir").c_str(), &info), 0);
    EXPECT_EQ(::stat((buffer + "/ForwardingBufferDir").c_str(), &info), 0);
    EXPECT_EQ(::stat(fast.c_str(), &info), 0);
}
