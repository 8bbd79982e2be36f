// The download request plug-in answering real posts through an HTTP server on a loopback port, over a real
// download-state file and cache.

#include <arpa/inet.h>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "core/StringReceiver.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadPlugInServerTest.h"
#include "download/DownloadRequestPlugIn.h"
#include "download/DownloadRequestText.h"
#include "download/DownloadStateBatch.h"
#include "download/DownloadStateFixture.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "platform/FileOperations.h"

using namespace downloadtest;

namespace {

class RecordingUpstream : public UpstreamDownloadRequester {
public:
    void Request(const std::vector<DownloadRequestTarget>& targets, ThreadGroup&, ThreadInterruptor&) override
    {
        batches.push_back(targets);
    }
    std::vector<std::vector<DownloadRequestTarget>> batches;
};

// Requests on a fresh connection; everything until the server closes it (or a minute of silence, far above any
// quiet run), or, when untilClosed is false, until the first answer's counted body is whole.
std::string Exchange(uint16_t port, const std::string& requests, bool untilClosed = false)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    ::send(fd, requests.data(), requests.size(), 0);
    std::string response;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        response.append(buffer, static_cast<size_t>(n));
        if (untilClosed)
            continue;
        const size_t head = response.find("\r\n\r\n");
        const size_t length = response.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos &&
            response.size() >= head + 4 + std::stoul(response.substr(length + 16)))
            break;
    }
    ::close(fd);
    return response;
}

std::string Post(uint16_t port, const std::string& path, const std::string& body)
{
    return Exchange(port, "POST /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string BodyOf(const std::string& response)
{
    const size_t head = response.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : response.substr(head + 4);
}

std::string Request(const std::vector<DownloadRequestTarget>& targets)
{
    std::string out;
    StringReceiver receiver(out);
    WriteDownloadRequest(targets, receiver);
    return out;
}

class PlugInTest : public DownloadPlugInServerTest {
protected:
    void SetUp() override
    {
        DownloadPlugInServerTest::SetUp();
        manager->SetUpstreamRequester(&upstream);
        manager->Resume();
        auto made = std::make_unique<DownloadRequestPlugIn>(settings, *cache, *manager);
        plugIn = made.get();
        registry.Register(std::move(made));
        StartServer();
    }
    void TearDown() override
    {
        DownloadPlugInServerTest::TearDown();
        // The manager holds the upstream requester, a member of this class, which goes first.
        manager.reset();
    }
    std::string CacheFile(const std::string& content)
    {
        const std::string path = settings.Path("to-cache");
        std::ofstream(path, std::ios::binary) << content;
        const MappedOpenSSLHashValue digests(FileLocation(FixtureText(path)), NullOr<OpenSSLHashValue>());
        cache->MoveIntoCache(FileLocation(FixtureText(path)), digests);
        return digests.GetSHA1().AsHexString();
    }
    std::vector<std::string> Rows()
    {
        SQLite::AutoDatabase db = OpenSQLiteDatabase(settings.DownloadStateLocation(), TimeInterval::Second());
        std::vector<std::string> rows;
        SQLite::exec(db, "select ActionID, Status from URL_REQUESTS union all select ActionID, Status from "
                         "DYNAMIC_DOWNLOADS union all select ActionID, Status from INDEXED_DOWNLOADS",
                     [](void* out, int, char** values, char**) {
                         static_cast<std::vector<std::string>*>(out)->push_back(std::string(values[0]) + "|" + values[1]);
                         return 0;
                     },
                     &rows);
        return rows;
    }

    // Whether the cache's folder is watched, without which no answer is remembered.
    bool Watched() const
    {
        uint64_t index = 0, folder = 0;
        return cache->PresenceTurns(index, folder);
    }

    RecordingUpstream upstream;
    DownloadRequestPlugIn* plugIn = nullptr;
};

}  // namespace

TEST_F(PlugInTest, VersionLineOnlyAnswersVersionLineAndGetIsRefused)
{
    const std::string response = Post(port, "cgi-bin/DownloadRequest", "0\n");
    EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
    EXPECT_NE(response.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
    EXPECT_EQ(BodyOf(response), "0\n");
    EXPECT_EQ(BodyOf(Post(port, "DownloadRequest", "0\n")), "0\n");

    const std::string get = Exchange(port, "GET /cgi-bin/DownloadRequest HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(get.rfind("HTTP/1.1 405", 0), 0u) << get;
    EXPECT_EQ(BodyOf(get), "Only HTTP POSTs are allowed.");
}

TEST_F(PlugInTest, CachedTargetWithRowIsAvailableOthersInProcessInOrder)
{
    const std::string hex = CacheFile("cached content");
    const OpenSSLHashValue hash = MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1);
    const DownloadRequestTarget first = DownloadRequestTarget::URLRequest(1);
    const DownloadRequestTarget second = DownloadRequestTarget::Dynamic(2, hash, 14, URL(U8("http://s/c")));
    const DownloadRequestTarget third = DownloadRequestTarget::URLRequest(3);
    DownloadState(settings).MarkQueued(second);
    DownloadState(settings).MarkCompleted(second);

    const std::string body = BodyOf(Post(port, "cgi-bin/DownloadRequest", Request({first, second, third})));
    const std::vector<DownloadResponse> expected = {DownloadResponse(first, DownloadResponse::InProcess),
                                                    DownloadResponse(second, DownloadResponse::Available),
                                                    DownloadResponse(third, DownloadResponse::InProcess)};
    std::string want;
    StringReceiver receiver(want);
    WriteDownloadResponse(expected, receiver);
    EXPECT_EQ(body, want);

    manager->DoWork();
    ASSERT_EQ(upstream.batches.size(), 1u);
    EXPECT_EQ(upstream.batches[0], (std::vector<DownloadRequestTarget>{first, third}));
    EXPECT_TRUE(manager->Pending().empty());  // the cached one has its row: not queued

    // Cached without a row: Available and handed to the download queue.
    const DownloadRequestTarget fresh = DownloadRequestTarget::Dynamic(4, hash, 14, URL(U8("http://s/d")));
    Post(port, "cgi-bin/DownloadRequest", Request({fresh}));
    manager->DoWork();
    EXPECT_EQ(DownloadState(settings).GetStatus(fresh).Value().state, DownloadStatus::COMPLETED);
}

TEST_F(PlugInTest, NoSpaceRowAnswersThatStatusAndIsStillAskedUpstream)
{
    const DownloadRequestTarget target = DownloadRequestTarget::URLRequest(5);
    DownloadState(settings).MarkFailed(target, DownloadError(DownloadError::ActiveDownloadsNoSpace, U8("full")));
    const std::string body = BodyOf(Post(port, "cgi-bin/DownloadRequest", Request({target})));
    std::string want;
    StringReceiver receiver(want);
    WriteDownloadResponse({DownloadResponse(target, DownloadResponse::ActiveDownloadsNoSpace)}, receiver);
    EXPECT_EQ(body, want);
}

TEST_F(PlugInTest, BadLineAnswersFixedFailureAndWritesNoRow)
{
    const std::string good = Request({DownloadRequestTarget::URLRequest(1)});
    const std::string response = Post(port, "cgi-bin/DownloadRequest", good + "aid=notanumber\n");
    EXPECT_EQ(response.rfind("HTTP/1.1 500", 0), 0u) << response;
    EXPECT_EQ(BodyOf(response), DownloadRequestPlugIn::cFailureBody);
    manager->DoWork();
    EXPECT_TRUE(upstream.batches.empty());
    EXPECT_TRUE(Rows().empty());
}

// Rows found once are answered from memory afterwards; a deletion must make the plug-in look again, also one
// made inside a batch, during which other connections still read the row: the target is then handed to the
// download queue once more and its row made again.
TEST_F(PlugInTest, RowDeletedAfterItWasRememberedIsLookedUpAgain)
{
    const std::string hex = CacheFile("remembered content");
    const OpenSSLHashValue hash = MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1);
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch ? "deleted inside a batch" : "deleted on its own");
        const DownloadRequestTarget target =
            DownloadRequestTarget::Dynamic(inBatch ? 8 : 7, hash, 18, URL(U8("http://s/remembered")));
        DownloadState(settings).MarkQueued(target);
        DownloadState(settings).MarkCompleted(target);
        std::string available;
        StringReceiver receiver(available);
        WriteDownloadResponse({DownloadResponse(target, DownloadResponse::Available)}, receiver);
        const uint64_t answeredAgain = plugIn->LinesAnsweredAgain();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(BodyOf(Post(port, "cgi-bin/DownloadRequest", Request({target}))), available);
        manager->DoWork();
        EXPECT_TRUE(manager->Pending().empty());
        // The second answer was the first one's, remembered (where the cache folder is watched).
        if (Watched()) {
            EXPECT_EQ(plugIn->LinesAnsweredAgain(), answeredAgain + 1);
        }

        DownloadState deleter(settings);
        if (inBatch) {
            DownloadStateBatch batch(deleter);
            deleter.Clear();
            // Not committed: the plug-in still finds the row, and may remember it.
            EXPECT_EQ(BodyOf(Post(port, "cgi-bin/DownloadRequest", Request({target}))), available);
            batch.Commit();
        } else {
            deleter.Clear();
        }
        EXPECT_TRUE(DownloadState(settings).GetStatus(target).IsNull());
        EXPECT_EQ(BodyOf(Post(port, "cgi-bin/DownloadRequest", Request({target}))), available);
        manager->DoWork();
        const NullOr<DownloadStatus> again = DownloadState(settings).GetStatus(target);
        ASSERT_FALSE(again.IsNull());
        EXPECT_EQ(again.Value().state, DownloadStatus::COMPLETED);
    }
}

// A line answered Available from a cached file with a known row is answered again as it was, in its place
// among lines that are read, until that file may have gone: deleted by hand (which the folder's watch reports)
// or taken out of the index (the file still in the folder). Then the line is read and decided again.
TEST_F(PlugInTest, RememberedAnswersLastUntilTheirFileMayHaveGone)
{
    for (const bool byHand : {true, false}) {
        SCOPED_TRACE(byHand ? "the file deleted by hand" : "the file taken out of the index");
        const uint32_t first = byHand ? 10 : 20;
        std::vector<DownloadRequestTarget> targets;
        std::vector<OpenSSLHashValue> hashes;
        for (uint32_t i = 0; i < 3; ++i) {
            const std::string hex = CacheFile("kept " + std::to_string(first + i));
            hashes.push_back(MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1));
            targets.push_back(DownloadRequestTarget::Dynamic(first + i, hashes.back(), 7,
                                                             URL(FixtureText("http://s/" + std::to_string(first + i)))));
            DownloadState(settings).MarkQueued(targets.back());
            DownloadState(settings).MarkCompleted(targets.back());
        }
        // A URL request among them, never remembered: it is not here.
        const DownloadRequestTarget asked = DownloadRequestTarget::URLRequest(first + 5);
        const std::vector<DownloadRequestTarget> posted = {targets[0], asked, targets[1], targets[2]};
        const auto answer = [&](DownloadResponse::Status middle) {
            std::string want;
            StringReceiver receiver(want);
            WriteDownloadResponse({DownloadResponse(targets[0], DownloadResponse::Available),
                                   DownloadResponse(asked, DownloadResponse::InProcess),
                                   DownloadResponse(targets[1], middle),
                                   DownloadResponse(targets[2], DownloadResponse::Available)},
                                  receiver);
            return want;
        };
        const uint64_t before = plugIn->LinesAnsweredAgain();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(BodyOf(Post(port, "cgi-bin/DownloadRequest", Request(posted))),
                      answer(DownloadResponse::Available));
            manager->DoWork();
        }
        if (Watched()) {
            EXPECT_EQ(plugIn->LinesAnsweredAgain() - before, 3u);
        }

        const std::set<FileLocation> locations = cache->Locations(hashes[1]);
        ASSERT_EQ(locations.size(), 1u);
        if (byHand)
            ASSERT_EQ(::unlink(locations.begin()->LibPath().c_str()), 0);
        else
            cache->DeleteFromIndex(*locations.begin());
        const uint64_t gone = plugIn->LinesAnsweredAgain();
        EXPECT_EQ(BodyOf(Post(port, "cgi-bin/DownloadRequest", Request(posted))),
                  answer(DownloadResponse::InProcess));
        EXPECT_EQ(plugIn->LinesAnsweredAgain(), gone);
        // The two whose files stayed are remembered again; the third is not Available to remember.
        EXPECT_EQ(BodyOf(Post(port, "cgi-bin/DownloadRequest", Request(posted))),
                  answer(DownloadResponse::InProcess));
        if (Watched()) {
            EXPECT_EQ(plugIn->LinesAnsweredAgain() - gone, 2u);
        }
    }
}

namespace {

// Statements run on a connection, counted as SQLite starts each.
class StatementCount {
public:
    explicit StatementCount(sqlite3* db) : m_db(db)
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT,
                         [](unsigned, void* count, void*, void*) {
                             ++*static_cast<int*>(count);
                             return 0;
                         },
                         &m_count);
    }
    ~StatementCount() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    int Take() { return std::exchange(m_count, 0); }

private:
    sqlite3* m_db;
    int m_count = 0;
};

}  // namespace

// A request about many cached files whose rows exist costs the state file one query per target the first time
// and none once the rows are known; a target without a row is asked of the file each time (it has no row to
// be remembered) and goes to the download queue each time. The answers are the same every round.
TEST_F(PlugInTest, ManyKnownTargetsCostTheStateFileNoQuery)
{
    constexpr int cTargets = 100;
    std::vector<DownloadRequestTarget> targets;
    std::vector<DownloadResponse> expected;
    for (int i = 0; i < cTargets; ++i) {
        const std::string hex = CacheFile("content " + std::to_string(i));
        const OpenSSLHashValue hash = MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1);
        targets.push_back(DownloadRequestTarget::Dynamic(uint32_t(i + 1), hash, 9,
                                                         URL(FixtureText("http://s/" + std::to_string(i)))));
        expected.emplace_back(targets.back(), DownloadResponse::Available);
    }
    {
        DownloadState writer(settings);
        for (int i = 0; i < cTargets; ++i) {
            writer.MarkQueued(targets[i]);
            writer.MarkCompleted(targets[i]);
        }
    }
    DownloadState state(settings);
    StatementCount statements(state.Connection());
    int firstRound = -1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        DownloadRequestProcessor processor([&]() -> DownloadState& { return state; }, *cache,
                                           manager->Availability());
        processor.ProcessAll(targets);
        EXPECT_EQ(processor.Responses(), expected);
        EXPECT_TRUE(processor.Record().empty());
        EXPECT_TRUE(processor.Upstream().empty());
        const int queries = statements.Take();
        if (round == 0) {
            firstRound = queries;
            EXPECT_EQ(queries, cTargets);
        } else {
            EXPECT_EQ(queries, 0) << "of " << firstRound << " in the first round";
        }
    }
    // A cached target without a row: asked of the file (one query), recorded, and asked again next time.
    const std::string hex = CacheFile("without a row");
    const DownloadRequestTarget fresh = DownloadRequestTarget::Dynamic(
        900, MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1), 13, URL(U8("http://s/f")));
    std::vector<DownloadRequestTarget> withFresh = targets;
    withFresh.insert(withFresh.begin() + 50, fresh);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        DownloadRequestProcessor processor([&]() -> DownloadState& { return state; }, *cache,
                                           manager->Availability());
        processor.ProcessAll(withFresh);
        ASSERT_EQ(processor.Responses().size(), withFresh.size());
        EXPECT_EQ(processor.Responses()[50], DownloadResponse(fresh, DownloadResponse::Available));
        EXPECT_EQ(processor.Record(), std::vector<DownloadRequestTarget>{fresh});
        EXPECT_EQ(statements.Take(), 1);
    }
}

// Every state connection a crowd of posts opened is kept for the next crowd (as many as the plug-in has
// threads), so a second crowd no larger than the first opens none: opening one sets the journal mode, which
// waits out any transaction a work pass holds on the file.
TEST_F(PlugInTest, StateConnectionsOpenedByACrowdAreKeptForTheNext)
{
    const std::string hex = CacheFile("crowded");
    const DownloadRequestTarget target = DownloadRequestTarget::Dynamic(
        5, MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1), 7, URL(U8("http://s/c")));
    const std::string body = Request({target});
    const std::string available = "0\naid=5,index=null,sha1=" + hex + ",status=Available\n";
    constexpr int cCrowd = 40;
    auto crowd = [&] {
        std::vector<std::thread> posters;
        std::vector<std::string> answers(cCrowd);
        for (int i = 0; i < cCrowd; ++i)
            posters.emplace_back([&, i] { answers[i] = BodyOf(Post(port, "cgi-bin/DownloadRequest", body)); });
        for (std::thread& poster : posters)
            poster.join();
        for (const std::string& answer : answers)
            EXPECT_EQ(answer, available);
    };
    crowd();
    // A request's connection goes back before its answer is sent: all are back once every answer is in.
    const uint64_t opened = plugIn->StatesOpened();
    EXPECT_GE(opened, 1u);
    EXPECT_LE(opened, uint64_t(cCrowd));
    EXPECT_EQ(plugIn->IdleStateCount(), opened);
    for (int i = 0; i < cCrowd; ++i)
        EXPECT_EQ(BodyOf(Post(port, "cgi-bin/DownloadRequest", body)), available);
    EXPECT_EQ(plugIn->StatesOpened(), opened);
}

// An answer longer than the channel's buffer (a hundred targets' lines, about 9 KiB) is held in the socket until
// its last block is written: it still arrives whole and exact, and the connection answers the next post.
TEST_F(PlugInTest, LongAnswerArrivesWholeAndTheConnectionIsKept)
{
    std::vector<DownloadRequestTarget> targets;
    std::vector<DownloadResponse> expected;
    for (uint32_t i = 1; i <= 100; ++i) {
        targets.push_back(DownloadRequestTarget::URLRequest(i));
        expected.emplace_back(targets.back(), DownloadResponse::InProcess);
    }
    std::string want;
    StringReceiver receiver(want);
    WriteDownloadResponse(expected, receiver);
    ASSERT_GT(want.size(), HTTPPlugInInterface::cOutputBufferSize * 4);
    const std::string body = Request(targets);
    const std::string post = "POST /cgi-bin/DownloadRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string last = "POST /cgi-bin/DownloadRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Length: 2\r\n\r\n0\n";
    // Both posts on one connection: the first answer, then the second's after it.
    const std::string both = Exchange(port, post + last, true);
    const std::size_t second = both.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << both.substr(0, 200);
    EXPECT_EQ(BodyOf(both.substr(0, second)), want);
    EXPECT_EQ(BodyOf(both.substr(second)), "0\n");
}
