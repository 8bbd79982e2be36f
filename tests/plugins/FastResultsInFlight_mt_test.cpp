// Fast results still arriving share the fast-result memory limit with the results held: concurrent posts to
// the posted-results plug-in on a real server on 127.0.0.1 each hold all but their last byte, so that every
// result is in flight at once (each started once the one before is in flight or refused). Each reserves its
// whole length as it begins: as many as fit are kept (200), the others are refused at once (413), the held
// and in-flight bytes together never pass the limit, and the server answers other requests.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const char* bytes, size_t size)
{
    while (size != 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// The status of the answer on the connection, 0 when none came before it closed or the deadline passed.
int ReadStatus(int fd, Clock::time_point deadline)
{
    std::string answer;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<size_t>(got));
        const size_t end = answer.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const size_t length = answer.find("Content-Length: ");
        const size_t body = length == std::string::npos || length > end
                                ? 0
                                : static_cast<size_t>(std::atoll(answer.c_str() + length + 16));
        if (answer.size() >= end + 4 + body) break;
    }
    return answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

int Request(uint16_t port, const std::string& bytes)
{
    const int fd = Connect(port);
    if (fd < 0) return 0;
    const int status = SendAll(fd, bytes.data(), bytes.size()) ? ReadStatus(fd, Clock::now() + kDeadline) : 0;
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
            const Clock::time_point deadline = Clock::now() + kDeadline;
            // All but the last byte: the result stays in flight until the test lets it end.
            const bool sent = SendAll(fd, head.data(), head.size()) && SendAll(fd, body.data(), body.size() - 1);
            int status = 0;
            while (status == 0 && Clock::now() < deadline) {
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0) {
                    status = ReadStatus(fd, deadline);  // refused before its end
                    break;
                }
                if (sent && go.load()) {
                    status = SendAll(fd, body.data() + size - 1, 1) ? ReadStatus(fd, deadline) : 0;
                    break;
                }
            }
            statuses[i] = status;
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
