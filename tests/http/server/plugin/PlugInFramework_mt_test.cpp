// Plug-ins registered on a real server on loopback: dispatch by path, thread limit and its 503, failures
// inside Run, request threads named after the URL path, server-thread plug-ins.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../PlugInTestSupport.h"
#include "../ServerFixture.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"
#include "settings/ConfigurationNumber.h"

using namespace plugintest;

namespace {

// A server whose poll does not end by its time-out while a test runs: whatever it does, something woke it for.
class PatientServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    // The product is 3,600,000,000, more than a 32-bit signed int can hold, hence the int64_t on
    // the first factor.
    TimeInterval PollTimeout() const override { return TimeInterval(int64_t(3600) * 1000000); }
};

// Keeps a copy of every request pointer it sees, as a careless hook or cache would.
class KeepingServer : public PatientServer {
public:
    using PatientServer::PatientServer;
    // Locked because the test's thread asks while the server's threads may still be adding
    // requests.
    std::size_t Kept() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kept.size();
    }

protected:
    void OnNewRequest(const HTTPRequestPtr& request) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy keeps the request alive after its answer. A hand-back that waited for the last
        // pointer to go would therefore never happen on this server.
        m_kept.push_back(request);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<HTTPRequestPtr> m_kept;
};

// Tests add their plug-ins first and then call one of the Start methods, which create the server
// around the same registry.
class PlugInServerTest : public ::testing::Test {
protected:
    // The registry takes ownership. The returned pointer is for looking at counts and names, and
    // stays valid as long as the registry does, so beyond the life of the server.
    FunctionPlugIn* Add(const char* name, FunctionPlugIn::Body body, uint32_t limit = 250,
                        std::initializer_list<const char*> paths = {},
                        HTTPPlugIn::ThreadingModel model = HTTPPlugIn::ThreadPerRequest)
    {
        auto* plugIn = new FunctionPlugIn(name, std::move(body), limit, model);
        for (const char* path : paths) plugIn->AddPath(HTTPText::Ref(path));
        registry.Register(plugIn);
        return plugIn;
    }
    void Start(const std::string& accessLogDirectory = "")
    {
        HTTPServerConfiguration configuration = TestConfiguration(root.Path());
        if (!accessLogDirectory.empty())
            configuration.HttpLogDirectoryPath = NullOr<FileLocation>(FileLocation(HTTPText::Ref(accessLogDirectory)));
        server = std::make_unique<RunningServer>(configuration, registry);
    }
    void StartPatient()
    {
        // Empty prepares the configuration, the stop event and the sockets without a server of its
        // own; the special server is then built on exactly these and handed to Launch.
        server = RunningServer::Empty(TestConfiguration(root.Path()));
        server->Launch(std::make_unique<PatientServer>(server->configuration, registry, server->stopEvent,
                                                       &server->Sockets()));
    }
    void StartKeeping()
    {
        server = RunningServer::Empty(TestConfiguration(root.Path()));
        server->Launch(std::make_unique<KeepingServer>(server->configuration, registry, server->stopEvent,
                                                       &server->Sockets()));
    }
    // Opens a new connection for each call, so nothing about keep-alive is tested through it.
    // Header lines passed in extra must each end with CRLF, as the blank line is added right after
    // them.
    std::string Get(const std::string& target, const std::string& extra = "")
    {
        Client client(server->Port());
        client.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n");
        return client.ReadResponse();
    }

    KivRootScope kivRoot;
    LoggingOn logging;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;  // outlives the server
    std::unique_ptr<RunningServer> server;
};

TEST_F(PlugInServerTest, PathsReachTheirPlugInByWholeSegments)
{
    Add("ClientRegister", [](HTTPPlugInInterface& c) { Answer(c, "register"); }, 250,
        {"cgi-bin/qvtrennavar/ClientRegister.exe"});
    // Its key is the first segment of the other plug-in's path. The longer key wins where it
    // matches in whole segments; ClientRegister.exe2 does not match it and falls back to cgi-bin,
    // while cgi-binx matches neither.
    Add("cgi-bin", [](HTTPPlugInInterface& c) { Answer(c, "cgi"); });
    Start();
    const struct {
        const char* target;
        const char* answer;  // empty: no plug-in, a static file (absent here: 404)
    } cases[] = {
        {"/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=RegisterMe", "register"},
        {"/CGI-BIN/QvTrennavar/clientregister.EXE", "register"},
        {"/cgi-bin/qvtrennavar/ClientRegister.exe/", "register"},
        {"/cgi-bin/qvtrennavar/ClientRegister.exe/more/segments", "register"},
        {"/cgi-bin%2Fqvtrennavar%2FClientRegister.exe", "register"},
        {"/clientregister", "register"},
        {"/cgi-bin/qvtrennavar/ClientRegister.exe2", "cgi"},
        {"/cgi-bin/other", "cgi"},
        {"/cgi-binx", ""},
        {"/", ""},
    };
    for (const auto& c : cases) {
        const std::string response = Get(c.target);
        if (*c.answer)
            EXPECT_EQ(Body(response), c.answer) << c.target;
        else
            EXPECT_EQ(StatusLine(response), "HTTP/1.1 404 Not Found") << c.target;
    }
}

TEST_F(PlugInServerTest, AConnectionHandedBackByARequestThreadIsReadAgainWithoutWaitingForThePollTimeOut)
{
    Add("ClientRegister", [](HTTPPlugInInterface& c) { Answer(c, "answered"); }, 250,
        {"cgi-bin/qvtrennavar/ClientRegister.exe"});
    // With the usual poll time-out the connection would be picked up sooner or later even if
    // nothing woke the loop, and the test could not tell the difference.
    StartPatient();
    const std::string request = "GET /cgi-bin/qvtrennavar/ClientRegister.exe HTTP/1.1\r\nHost: h\r\n\r\n";
    // The next request sent after the answer: it waits in the socket until the connection is taken back.
    Client oneByOne(server->Port());
    for (int i = 0; i < 3; ++i) {
        oneByOne.Send(request);
        EXPECT_EQ(Body(oneByOne.ReadResponse(30000)), "answered") << "request " << i;
    }
    // Pipelined: the second request is read with the first and comes back with the connection.
    Client pipelined(server->Port());
    // Once both requests are read, no more bytes arrive on the socket, so its readiness cannot
    // wake the loop for the second one. The hand-back itself has to lead to it.
    pipelined.Send(request + request);
    EXPECT_EQ(Body(pipelined.ReadResponse(30000)), "answered");
    EXPECT_EQ(Body(pipelined.ReadResponse(30000)), "answered");
}

TEST_F(PlugInServerTest, ThreadLimitRefusesWith503AndCountSurvivesAThrowingRun)
{
    Gate release;
    std::atomic<bool> entered{false};
    std::atomic<int> mode{0};  // 0 block, 1 throw, 2 answer
    // The lambda refers to locals of this test, while the server belongs to the fixture and lives
    // longer. Each run must be past its last use of them before the test returns.
    FunctionPlugIn* plugIn = Add("limited", [&](HTTPPlugInInterface& c) {
        if (mode == 0) {
            entered = true;
            release.Wait();
            Answer(c, "first");
        } else if (mode == 1) {
            throw std::runtime_error("plug-in failed");
        } else {
            Answer(c, "served");
        }
    }, 1);
    Start();

    Client first(server->Port());
    first.Send("GET /limited HTTP/1.1\r\nHost: h\r\n\r\n");
    // The only slot must be taken before the second request is sent; otherwise that one could get
    // the slot and no 503 would be seen.
    for (int i = 0; i < 3000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(entered);
    EXPECT_EQ(plugIn->RunningThreadCount(), 1u);

    // The refusal comes while the first run is still blocked at the gate, so it is answered
    // without a request thread of this plug-in.
    const std::string busy = Get("/limited");
    EXPECT_EQ(StatusLine(busy), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(Body(busy), "Server too busy");
    EXPECT_TRUE(logs.logger.Has("C: Server could be busy. The HTTP threads limit of 1 for the internal 'limited' "
                                "service has been reached. "));

    release.Open();
    EXPECT_EQ(Body(first.ReadResponse()), "first");
    // The client has its answer before the thread has finished and the count drops. Without this
    // wait the next request could still meet the limit of 1.
    for (int i = 0; i < 3000 && plugIn->RunningThreadCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    mode = 1;
    {
        // The plug-in throws before it has written anything, so the client sees a close without an
        // answer, and the exception's text goes to the log only.
        Client failing(server->Port());
        failing.Send("GET /limited HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_TRUE(failing.Closes());
        EXPECT_EQ(failing.ReadAll(100), "");
    }
    EXPECT_TRUE(logs.logger.WaitFor("C: Uncaught exception in plugin limited with client 127.0.0.1: plug-in failed"));
    for (int i = 0; i < 3000 && plugIn->RunningThreadCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A count left at 1 by the exception would use up the limit for good, and the last request
    // below would get a 503.
    EXPECT_EQ(plugIn->RunningThreadCount(), 0u);

    mode = 2;
    EXPECT_EQ(Body(Get("/limited")), "served");
}

TEST_F(PlugInServerTest, ZeroLimitRefusesEveryRequest)
{
    // A limit of 0 means no thread at all, not an unlimited number: the request is refused and Run
    // is not entered.
    FunctionPlugIn* plugIn = Add("closed", [](HTTPPlugInInterface& c) { Answer(c, "never"); }, 0);
    Start();
    EXPECT_EQ(Body(Get("/closed")), "Server too busy");
    EXPECT_EQ(plugIn->Runs(), 0u);
}

TEST_F(PlugInServerTest, RequestThreadsAreNamedAfterThePathAndLogUnderIt)
{
    FunctionPlugIn* plugIn = Add("named", [](HTTPPlugInInterface& c) {
        // In the log line, the client's address stands before the first text, and the masked URL
        // in parentheses comes between the two texts.
        c.LogError(U8("Component"), U8(": failed"));
        CGIParameterMgr parameters(c.Parameters()->url);
        StreamParametersToDebugLog(parameters, c.Parameters()->url);
        Answer(c, "ok");
    });
    Start();
    EXPECT_EQ(Body(Get("/named/Sub%20Dir?Password=secret&x=1")), "ok");
    ASSERT_EQ(plugIn->ThreadNames().size(), 1u);
    // The name starts with the path as it was sent, with %20 not decoded and the query left out.
    // The path has 16 characters; the 17th is the space behind it, which shows that the path ends
    // there.
    EXPECT_EQ(plugIn->ThreadNames()[0].substr(0, 17), "/named/Sub%20Dir ");

    std::vector<std::string> threadLines;
    // Other threads write to the same log, so only debug lines under this request's thread name
    // are compared.
    for (const LoggedLine& line : logging.writer.Lines())
        if (line.category == "debug" && line.thread.substr(0, 17) == "/named/Sub%20Dir ") threadLines.push_back(line.text);
    EXPECT_EQ(threadLines, (std::vector<std::string>{"--- printing parameters from /named/Sub%20Dir?Password=XXXXX&x=1",
                                                      "Password=XXXXX", "x=1", "--- done."}));
    EXPECT_TRUE(logs.logger.Has("D: (127.0.0.1)Component(/named/Sub%20Dir?Password=XXXXX&x=1): failed"));
    EXPECT_TRUE(logs.logger.Has("D: Running plugin /named/Sub%20Dir?Password=XXXXX&x=1 with client 127.0.0.1"));
    // Goes through every logged line, not only the two expected ones, since one unmasked URL
    // anywhere would give the password away.
    for (const std::string& line : logs.logger.Lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(PlugInServerTest, ServerThreadPlugInIsNeverRefusedForLoad)
{
    // The limit of 0 would refuse every request in the thread-per-request model. Here it has no
    // effect, because the plug-in runs on the server's thread and is not counted.
    FunctionPlugIn* plugIn = Add("inline", [](HTTPPlugInInterface& c) { Answer(c, "inline"); }, 0,
                                 {}, HTTPPlugIn::ServerThread);
    Start();
    EXPECT_EQ(Body(Get("/inline")), "inline");
    EXPECT_EQ(Body(Get("/inline")), "inline");
    EXPECT_EQ(plugIn->Runs(), 2u);
    EXPECT_EQ(plugIn->RunningThreadCount(), 0u);
}

TEST_F(PlugInServerTest, EveryDispatchedRequestGetsOneMaskedAccessLogLine)
{
    Add("logged", [](HTTPPlugInInterface& c) { Answer(c, "ok"); });
    // Hides the fixture's logger of the same name within this test; here logs is the directory of
    // the access log.
    TempDir logs;
    Start(logs.Path());
    EXPECT_EQ(Body(Get("/logged?user=a&password=hunter2")), "ok");
    EXPECT_EQ(StatusLine(Get("/no-such-file")), "HTTP/1.1 404 Not Found");
    // Stopped before the files are read, so no line can be added between the listing and the
    // reading.
    server->Stop();

    const std::string listing = RunCommand("ls '" + logs.Path() + "'");
    // Eight digits, ".log" and the newline printed by ls make 13 characters; a second file would
    // double that.
    ASSERT_EQ(listing.size(), 13u) << listing;  // one "yyyymmdd.log" file
    const std::string content = RunCommand("cat '" + logs.Path() + "'/*.log");
    // The real clock is in use here, so only the shape of the time and zone is checked. The one
    // group captures the URL, everything after the method.
    const std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} -- 127\\.0\\.0\\.1 GET (.*)");
    std::vector<std::string> urls;
    std::istringstream lines(content);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        urls.push_back(m[1]);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{"/logged?user=a&password=XXXXX", "/no-such-file"}));
    EXPECT_EQ(content.find("hunter2"), std::string::npos);
}

// A plug-in that keeps the limit its setting gives.
class SettingLimitedPlugIn : public HTTPPlugIn {
public:
    // Passes no limit to the base class, which leaves the setting under the plug-in's name to
    // decide.
    explicit SettingLimitedPlugIn(const char* name) : HTTPPlugIn(HTTPText::Ref(name), ThreadPerRequest) {}
    void Run(std::unique_ptr<HTTPPlugInInterface>) override {}
};

TEST(PlugInThreadLimit, ReadFromTheSettingNamedAfterThePlugIn)
{
    KivRootScope root;
    // The 250 is the default, not the value stored: "Tuned" gets the 3 that is set here, and
    // "Other", with nothing set, gets 250.
    ConfigurationNumber(cConfigurationClient, U8("HTTPServer"), U8("ThreadLimit"), U8("Tuned"), 250).Set(3);
    EXPECT_EQ(SettingLimitedPlugIn("Tuned").ThreadLimit(), 3u);
    EXPECT_EQ(SettingLimitedPlugIn("Other").ThreadLimit(), 250u);

    SettingLimitedPlugIn plugIn("Tuned");
    EXPECT_TRUE(plugIn.TryIncrementThreadCount());
    EXPECT_TRUE(plugIn.TryIncrementThreadCount());
    EXPECT_TRUE(plugIn.TryIncrementThreadCount());
    // The refused attempt must not count: the number stays at 3, so a single decrement is enough
    // to let the next attempt through.
    EXPECT_FALSE(plugIn.TryIncrementThreadCount());
    EXPECT_EQ(plugIn.RunningThreadCount(), 3u);
    plugIn.DecrementThreadCount();
    EXPECT_TRUE(plugIn.TryIncrementThreadCount());
}

TEST(PlugInRegistry, LaterRegistrationWinsAPathAndBothAreOwned)
{
    HTTPPlugInRegistry registry;
    // No body is needed, as the plug-ins here are only looked up and not run. The registry deletes
    // them.
    auto* first = new FunctionPlugIn("first", nullptr);
    first->AddPath(U8("shared"));
    auto* second = new FunctionPlugIn("Second", nullptr);
    second->AddPath(U8("Shared"));
    registry.Register(first);
    // Register accepts a raw pointer as well as a unique_ptr and takes ownership either way. The
    // second plug-in loses nothing but gains the shared path, while the first remains reachable
    // under its own name.
    registry.Register(std::unique_ptr<HTTPPlugIn>(second));
    auto lookup = [&](const char* path) { return registry.Lookup(URLPath(HTTPText::Ref(path))); };
    EXPECT_EQ(lookup("/shared/x"), second);
    EXPECT_EQ(lookup("/first"), first);
    EXPECT_EQ(lookup("/second"), second);
    EXPECT_EQ(lookup("/"), nullptr);
    EXPECT_EQ(lookup(""), nullptr);
    auto* unicode = new FunctionPlugIn("\xC3\x84rger", nullptr);  // "Ärger"
    registry.Register(unicode);
    // Upper and lower case match beyond ASCII too: the key was registered with a capital letter,
    // the path has the small one, percent-encoded.
    EXPECT_EQ(lookup("/%C3%A4RGER/x"), unicode);  // "äRGER"
    const std::vector<CopiedUString<UTF8>> paths = registry.GetPaths();
    // The path registered twice is listed once. The list is in lower case and sorted, with the
    // non-ASCII key behind the ASCII ones.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(HTTPText::Std(paths[0].Ref()), "first");
    EXPECT_EQ(HTTPText::Std(paths[1].Ref()), "second");
    EXPECT_EQ(HTTPText::Std(paths[2].Ref()), "shared");
    EXPECT_EQ(HTTPText::Std(paths[3].Ref()), "\xC3\xA4rger");

    auto* fallback = new FunctionPlugIn("fallback", nullptr);
    // The default answers only where no key matches. The same "/" gave null before this call.
    registry.RegisterDefault(fallback);
    EXPECT_EQ(lookup("/"), fallback);
    EXPECT_EQ(lookup("/nothing/here"), fallback);
}

// Paths of plain ASCII and paths with escapes or other bytes are matched by different means: both must find
// the same plug-ins, whatever the lengths of the path's prefixes and of the keys.
TEST(PlugInRegistry, EveryFormOfAPathFindsThePlugInOfItsLongestKey)
{
    HTTPPlugInRegistry registry;
    auto* a = new FunctionPlugIn("a", nullptr);
    auto* nested = new FunctionPlugIn("abc/DEF", nullptr);
    auto* umlaut = new FunctionPlugIn("\xC3\xA4", nullptr);  // "ä"
    // Far longer than the other keys, so that long prefixes have to be compared in full: the first
    // 280 characters of it must not match.
    const std::string longKey(300, 'k');
    auto* longPlugIn = new FunctionPlugIn(longKey.c_str(), nullptr);
    registry.Register(a);
    registry.Register(nested);
    registry.Register(umlaut);
    registry.Register(longPlugIn);
    // A key matches at the end of a segment only, so /abc/de is too short and /abc/defg too long
    // for abc/DEF. An encoded slash separates segments like a plain one. In the literal with "b"
    // the string is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    const struct {
        std::string path;
        HTTPPlugIn* expected;
    } cases[] = {
        {"/a", a},
        {"/A/x/y", a},
        {"/a/", a},
        {"/ab", nullptr},
        {"/abc", nullptr},
        {"/abc/de", nullptr},
        {"/abc/def", nested},
        {"/ABC/Def/g/h", nested},
        {"/abc/defg", nullptr},
        {"/%61", a},
        {"/%41/z", a},
        {"/abc%2Fdef/x", nested},
        {"/abc%2fDEF", nested},
        {"/\xC3\x84/x", umlaut},
        {"/%C3%84", umlaut},
        {"/\xC3\xA4" "b", nullptr},
        {"/" + longKey, longPlugIn},
        {"/" + longKey + "/x", longPlugIn},
        {"/" + std::string(299, 'K') + "k/x/y", longPlugIn},
        {"/" + longKey.substr(0, 280), nullptr},
        {"/" + longKey.substr(0, 280) + "/x", nullptr},
        {"/" + std::string(260, 'a'), nullptr},
        {"/a/" + std::string(260, 'b'), a},
        {"/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Shows only the first 40 characters of the path, which keeps a failure with one of the
        // 300-character paths readable.
        EXPECT_EQ(registry.Lookup(URLPath(HTTPText::Ref(c.path))), c.expected) << c.path.substr(0, 40);
    }
}

}  // namespace

// A connection comes back to the loop when the last party working on it (a request thread's channel, a plug-in
// run on the loop, the pool writing a file) is done, however many copies of the request pointer are kept
// elsewhere. The poll never ends by its time-out here: each next answer on the connection needs the hand-back.
TEST_F(PlugInServerTest, AConnectionComesBackWhateverCopiesOfItsRequestAreKept)
{
    Add("threaded", [](HTTPPlugInInterface& c) { Answer(c, "threaded"); }, 250, {});
    Add("inline", [](HTTPPlugInInterface& c) { Answer(c, "inline"); }, 0, {}, HTTPPlugIn::ServerThread);
    // Holds on to the latest request this plug-in has seen, so on its next run the assignment
    // drops an old request while a new one is being worked on.
    HTTPRequestPtr keptByPlugIn;
    std::mutex keptMutex;
    Add("keeper", [&](HTTPPlugInInterface& c) {
        {
            std::lock_guard<std::mutex> lock(keptMutex);
            keptByPlugIn = c.Parameters();
        }
        Answer(c, "keeper");
    });
    root.Write("file.txt", "file");
    StartKeeping();

    // Mixes a request thread, the loop and a file on a single connection, in changing order. Each
    // kind of hand-back must work, as the next round uses the same connection.
    const std::vector<std::pair<std::string, std::string>> rounds = {
        {"/threaded", "threaded"}, {"/inline", "inline"}, {"/file.txt", "file"},
        {"/keeper", "keeper"},     {"/threaded", "threaded"}, {"/file.txt", "file"},
        {"/inline", "inline"},     {"/keeper", "keeper"},
    };
    Client client(server->Port());
    for (const auto& round : rounds) {
        client.Send("GET " + round.first + " HTTP/1.1\r\nHost: h\r\n\r\n");
        const std::string response = client.ReadResponse();
        ASSERT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << round.first;
        EXPECT_EQ(Body(response), round.second) << round.first;
    }
    EXPECT_FALSE(client.ClosedWithin(0));
    // The cast holds because StartKeeping launched this type. One kept pointer per round shows
    // that each request was seen exactly once and is still held.
    EXPECT_EQ(static_cast<KeepingServer&>(server->Server()).Kept(), rounds.size());
    // The keeper plug-in refers to locals of this test, so the server has to stop before they are
    // destroyed.
    server->Stop();
}

// Requests one after another on a kept-alive connection are answered by the request thread that answered the
// one before, however many threads wait idle beside it: no thread is started, none looked at by the reaping at
// each hand-back, and the thread is named after each request's own path as the path changes.
TEST_F(PlugInServerTest, SequentialRequestsReuseOneIdleThreadAndEachIsNamedAfterItsPath)
{
    Gate gate;
    std::atomic<uint32_t> held{0};
    FunctionPlugIn* plugIn = Add("seq", [&](HTTPPlugInInterface& c) {
        CGIParameterMgr parameters(c.Parameters()->url);
        // Only the requests with this parameter wait at the gate. The later ones pass straight
        // through, so they can be served one at a time.
        if (parameters.ExistsParam(U8("hold"))) {
            ++held;
            gate.Wait();
        }
        Answer(c, "ok");
    }, 250, {"other"});
    StartPatient();
    const ThreadGroup& threads = server->Server().RequestThreads();
    // The client's answer arrives before the thread is idle again. Waiting for both the run count
    // and the idle count keeps the next request from finding its thread still busy and taking
    // another.
    const auto settled = [&](uint32_t idle) {
        return Eventually([&] { return plugIn->RunningThreadCount() == 0 && threads.IdleThreadCount() == idle; });
    };

    // Parked threads: eight requests held at once, then let go.
    constexpr uint32_t parked = 8;
    // Each holder needs its own connection, since one connection has only one request worked on at
    // a time. While all eight are held, none of their threads can serve another, which forces
    // eight to be started.
    std::vector<std::unique_ptr<Client>> holders;
    for (uint32_t i = 0; i < parked; ++i) {
        holders.push_back(std::make_unique<Client>(server->Port()));
        holders.back()->Send("GET /seq?hold=1 HTTP/1.1\r\nHost: h\r\n\r\n");
    }
    ASSERT_TRUE(Eventually([&] { return held == parked; }));
    gate.Open();
    for (auto& holder : holders) EXPECT_EQ(Body(holder->ReadResponse()), "ok");
    ASSERT_TRUE(settled(parked));
    // These baselines are taken after all eight threads are parked, so any later rise belongs to
    // the sequential requests.
    const uint64_t started = threads.StartedThreadCount();
    EXPECT_EQ(started, parked);
    const uint64_t reapSteps = threads.ReapStepCount();

    Client client(server->Port());
    // The eight held requests have already recorded their names; the names of the 40 requests
    // begin at this index.
    const std::size_t namesBefore = plugIn->ThreadNames().size();
    constexpr int requests = 40;
    for (int i = 0; i < requests; ++i) {
        // Gives /seq, /seq, /other, /other and so on: the same thread has to keep its name for a
        // repeated path and change it for a new one.
        const char* path = i % 4 < 2 ? "/seq" : "/other";
        client.Send(std::string("GET ") + path + "?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_EQ(Body(client.ReadResponse()), "ok") << i;
        ASSERT_TRUE(settled(parked)) << i;
    }
    // 40 requests and still the same eight threads: each request was taken over by one that
    // already existed.
    EXPECT_EQ(threads.StartedThreadCount(), started);
    EXPECT_EQ(threads.ReapStepCount(), reapSteps);
    const std::vector<std::string> names = plugIn->ThreadNames();
    ASSERT_EQ(names.size(), namesBefore + requests);
    for (int i = 0; i < requests; ++i) {
        const std::string expected = i % 4 < 2 ? "/seq " : "/other ";
        // The expected text ends with a space, so a name that carried the query along, such as
        // /seq?n=0, would fail.
        EXPECT_EQ(names[namesBefore + i].substr(0, expected.size()), expected) << i;
    }
    server->Stop();
}
