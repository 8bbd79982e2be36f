// The writing pool and the static-file road are reached by every plug-in's dispatch (as PlugInAnswers), and
// neither is locked: in builds with assertions each of their loop-only entry points, and each call of the
// narrowed interface, ends the process when called from another thread than the server loop's, naming the
// entry point, while the counters stay readable from anywhere.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <thread>

#include "../ServerFixture.h"
#include "support/TemporariesInside.h"
#include "formats/URLInfo.h"
#include "http/server/HTTPResponse.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/plugin/PlugInAnswers.h"
#include "http/server/static/StaticFileHandler.h"
#include "http/server/loop/WritingHTTPConnectionPool.h"

namespace {

class PoolAndFilesOwnershipDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef NDEBUG
        GTEST_SKIP() << "the check is compiled out of release builds";
#endif
        // The child runs the test again from the start: no thread of the parent's is copied into it.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        temporaries = std::make_unique<testpeer::TemporariesInside>();
    }
    void TearDown() override { temporaries.reset(); }

    std::unique_ptr<testpeer::TemporariesInside> temporaries;
};

const IANANamedTextEncoding& UTF8Encoding()
{
    static const IANANamedTextEncoding encoding(ConstData("utf-8"));
    return encoding;
}

// A request on one end of a socket pair, as the dispatch hands it on.
HTTPRequestPtr RequestOnPair(const HTTPServerConfiguration& c, AutoSOCKET& peer)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    peer = AutoSOCKET(pair[1]);
    auto request = std::make_shared<HTTPRequestParameters>(
        ConnectedSocket(AutoSOCKET(pair[0]), nullptr, IPAddressUnified(127, 0, 0, 1), c));
    request->url = URL(U8("/file.txt"));
    return request;
}

using Call = std::function<void(HTTPServer&, const HTTPRequestPtr&)>;

// Builds a server on this thread (its loop until Run claims another) and makes the call from another.
void CallFromAnotherThread(const Call& call)
{
    LoggerScope log;
    TempDir root;
    root.Write("file.txt", "file");
    auto running = RunningServer::Empty(TestConfiguration(root.Path()));
    HTTPServer server(running->configuration, HTTPPlugInDispatch::None(), running->stopEvent, &running->Sockets());
    AutoSOCKET peer;
    const HTTPRequestPtr request = RequestOnPair(running->configuration, peer);
    std::thread other([&] { call(server, request); });
    other.join();
}

TEST_F(PoolAndFilesOwnershipDeathTest, LoopOnlyEntryPointsCalledFromAnotherThreadAbortNamingThemselves)
{
    const struct {
        const char* function;
        Call call;
    } cases[] = {
        {"SendResponse",
         [](HTTPServer& s, const HTTPRequestPtr& r) { s.Pool().SendResponse(r, ErrorHTTPResponse(404)); }},
        {"Frame", [](HTTPServer& s, const HTTPRequestPtr& r) { s.Pool().Frame(*r); }},
        {"MarkReady", [](HTTPServer& s, const HTTPRequestPtr&) { s.Pool().MarkReady(7, 1); }},
        {"Pump", [](HTTPServer& s, const HTTPRequestPtr&) { s.Pool().Pump(TimeMark::Now()); }},
        {"CloseAll", [](HTTPServer& s, const HTTPRequestPtr&) { s.Pool().CloseAll(); }},
        {"Serve",
         [](HTTPServer& s, const HTTPRequestPtr& r) {
             s.StaticFiles().Serve(r, URLInfo(r->url).Path(), UTF8Encoding());
         }},
        {"Send",
         [](HTTPServer& s, const HTTPRequestPtr& r) { s.StaticFiles().Send(r, FileLocation("/etc/hostname")); }},
        {"Expire", [](HTTPServer& s, const HTTPRequestPtr&) { s.StaticFiles().Expire(TimeMark::Now()); }},
        {"CloseOpenFiles", [](HTTPServer& s, const HTTPRequestPtr&) { s.StaticFiles().CloseOpenFiles(); }},
        // What a plug-in's dispatch is given: each call reaches one of the entry points above.
        {"SendResponse",
         [](HTTPServer& s, const HTTPRequestPtr& r) { s.Answers().Answer(r, ErrorHTTPResponse(404)); }},
        {"Serve",
         [](HTTPServer& s, const HTTPRequestPtr& r) {
             s.Answers().ServeFile(r, URLInfo(r->url).Path(), UTF8Encoding());
         }},
        {"Send",
         [](HTTPServer& s, const HTTPRequestPtr& r) {
             s.Answers().SendFile(r, URLInfo(r->url).Path(), UTF8Encoding());
         }},
        {"Send",
         [](HTTPServer& s, const HTTPRequestPtr& r) { s.Answers().SendFile(r, FileLocation("/etc/hostname")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_DEATH(CallFromAnotherThread(c.call),
                     std::string(c.function) + " called off the server loop's thread");
    }
}

TEST_F(PoolAndFilesOwnershipDeathTest, TheCountersAndTheRoadItselfAreReadableFromAnyThread)
{
    uint64_t seen = ~uint64_t(0);
    CallFromAnotherThread([&](HTTPServer& s, const HTTPRequestPtr&) {
        StaticFileHandler& files = s.StaticFiles();
        seen = s.Pool().PumpedCount() + s.Pool().SlowPeersEndedCount() + s.Pool().EndedForRoomCount() +
               files.FileTransferCount() + files.FilesRefusedCount() + files.OpenedFileCount();
    });
    EXPECT_EQ(0u, seen);
}

// A plug-in that keeps the answers its dispatch was given and answers with a file through them from its request
// thread, as no plug-in may.
class OffLoopFilePlugIn : public HTTPPlugIn {
public:
    OffLoopFilePlugIn() : HTTPPlugIn(U8("offloop"), ThreadPerRequest) {}
    void ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers, const std::atomic<bool>& stop,
                        const HTTPServerConfiguration& configuration, ThreadGroup& threads) override
    {
        m_answers = &answers;
        HTTPPlugIn::ProcessRequest(request, answers, stop, configuration, threads);
    }
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override
    {
        const HTTPRequestPtr request = channel->Parameters();
        m_answers->SendFile(request, URLInfo(request->url).Path(), UTF8Encoding());
    }

private:
    PlugInAnswers* m_answers = nullptr;
};

TEST_F(PoolAndFilesOwnershipDeathTest, AFileAnsweredThroughTheDispatchsAnswersFromARequestThreadAborts)
{
    const auto serveOffTheLoop = [] {
        LoggerScope log;
        TempDir root;
        root.Write("file.txt", "file");
        HTTPPlugInRegistry registry;
        registry.Register(new OffLoopFilePlugIn);
        RunningServer server(TestConfiguration(root.Path()), registry);
        Client client(server.Port());
        client.Send("GET /offloop/x HTTP/1.1\r\nHost: relay\r\n\r\n");
        // Never answered: the request thread ends the process first.
        client.ReadResponse();
    };
    EXPECT_DEATH(serveOffTheLoop(), "Send called off the server loop's thread");
}

}  // namespace
