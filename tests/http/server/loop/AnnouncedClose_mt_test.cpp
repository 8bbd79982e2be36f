// Answers after which the server closes the connection say "Connection: close", whoever writes them (the
// pool, a plug-in's writer, a raw CGI-style answer, a derived server's own hook); and a plug-in's admission
// under its thread limit is given back once its answer is written.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../PlugInTestSupport.h"
#include "../PolicyServer.h"
#include "../ServerFixture.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/HTTPText.h"

using namespace plugintest;

namespace {

// Answers, lets its channel go, and (when told to) stays in Run afterwards until the gate opens: work a
// plug-in does after its answer is written.
class AfterAnswerPlugIn : public HTTPPlugIn {
public:
    explicit AfterAnswerPlugIn(uint32_t limit) : HTTPPlugIn(U8("report"), ThreadPerRequest) { m_threadLimit = limit; }
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override
    {
        Answer(*channel, "report");
        channel.reset();
        countAfterAnswer = RunningThreadCount();
        if (holdAfterAnswer.exchange(false)) {
            parked = true;
            gate.Wait();
        }
    }

    std::atomic<bool> holdAfterAnswer{false};
    std::atomic<bool> parked{false};
    std::atomic<uint32_t> countAfterAnswer{~0u};
    Gate gate;
};

std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
}

class AnnouncedCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.Write("a.txt", "A");
        registry.Register(new FunctionPlugIn("echo", [](HTTPPlugInInterface& c) { Answer(c, "echo"); }));
        // A plug-in that decides to close while it handles the request (a body it will not read).
        registry.Register(new FunctionPlugIn("refuses-body", [](HTTPPlugInInterface& c) {
            c.Parameters()->closeAfterResponse = true;
            Answer(c, "too large", 413);
        }));
        registry.Register(new FunctionPlugIn("raw", [](HTTPPlugInInterface& c) {
            HTTPClientWriter writer(c);
            // The status line in two writes: the field goes in where the line ends.
            writer.WriteClient(U8("HTTP/1.1 200 OK"));
            writer.WriteClient(U8("\r\nContent-Length: 3\r\n\r\nraw"));
        }));
        report = new AfterAnswerPlugIn(1);
        registry.Register(report);
    }
    void Start(bool keepAlive = true)
    {
        HTTPServerConfiguration configuration = TestConfiguration(root.Path());
        configuration.UseKeepAlive = keepAlive;
        server = RunningServer::Empty(configuration);
        server->Launch(std::make_unique<PolicyServer>(server->configuration, registry, server->stopEvent,
                                                      &server->Sockets()));
    }

    KivRootScope kivRoot;
    LoggerScope logs;
    TempDir root;
    HTTPPlugInRegistry registry;  // outlives the server
    AfterAnswerPlugIn* report = nullptr;
    std::unique_ptr<RunningServer> server;
};

TEST_F(AnnouncedCloseTest, EveryAnswerAfterWhichTheServerClosesSaysSo)
{
    Start();
    // A request smuggled in the body of a request whose body the server does not read.
    const std::string smuggled = Get("/echo");
    const std::string body = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    struct Case {
        std::string request;
        std::string status;
        bool kept;
    } cases[] = {
        {Get("/external"), "HTTP/1.1 200 OK", false},  // answered by the hook: never read again
        {Get("/tls/x", body) + smuggled, "HTTP/1.1 301 Moved Permanently", false},
        {Get("/refused", body) + smuggled, "HTTP/1.1 403 Forbidden", false},
        {Get("/refuses-body"), "HTTP/1.1 413 Request Entity Too Large", false},
        {Get("/raw", "Connection: close\r\n"), "HTTP/1.1 200 OK", false},
        {"GET /raw HTTP/1.0\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", false},
        // Answers that keep the connection say nothing of it.
        {Get("/tls/x"), "HTTP/1.1 301 Moved Permanently", true},
        {Get("/raw"), "HTTP/1.1 200 OK", true},
        {Get("/echo"), "HTTP/1.1 200 OK", true},
        {Get("/a.txt"), "HTTP/1.1 200 OK", true},
    };
    for (const Case& c : cases) {
        Client client(server->Port());
        client.Send(c.request);
        const std::string r = client.ReadResponse(30000);
        EXPECT_EQ(StatusLine(r), c.status) << c.request;
        EXPECT_EQ(HeaderValue(r, "Connection"), c.kept ? "" : "close") << c.request;
        if (c.kept) {
            client.Send(Get("/echo"));
            EXPECT_EQ(Body(client.ReadResponse(30000)), "echo") << c.request;
        } else {
            // Nothing more: a smuggled request is not answered.
            EXPECT_EQ(client.ReadAll(30000), "") << c.request;
            EXPECT_TRUE(client.ClosedWithin(30000)) << c.request;
        }
    }
}

TEST_F(AnnouncedCloseTest, WithKeepAliveOffEveryKindOfAnswerSaysClose)
{
    Start(false);
    for (const char* target : {"/a.txt", "/echo", "/raw", "/external", "/tls/x", "/missing.txt"}) {
        Client client(server->Port());
        client.Send(Get(target));
        const std::string r = client.ReadResponse(30000);
        EXPECT_FALSE(r.empty()) << target;
        EXPECT_EQ(HeaderValue(r, "Connection"), "close") << target;
        EXPECT_TRUE(client.ClosedWithin(30000)) << target;
    }
}

TEST_F(AnnouncedCloseTest, AnAdmissionIsGivenBackWhenTheAnswerIsWrittenNotWhenTheThreadEnds)
{
    Start();
    report->holdAfterAnswer = true;
    Client first(server->Port());
    first.Send(Get("/report"));
    EXPECT_EQ(Body(first.ReadResponse(30000)), "report");
    for (int i = 0; i < 3000 && !report->parked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(report->parked);
    EXPECT_EQ(report->countAfterAnswer.load(), 0u);

    // The first request's thread is still busy after its answer: a second client is served all the same.
    Client second(server->Port());
    second.Send(Get("/report"));
    EXPECT_EQ(Body(second.ReadResponse(30000)), "report");
    second.Send(Get("/report"));
    EXPECT_EQ(Body(second.ReadResponse(30000)), "report");

    // The first client's next request waits for its connection, then is served too. (The second client's
    // thread may not have given its admission back the moment its answer arrived: that is awaited, as the
    // second client's own next request would await its connection.)
    for (int i = 0; i < 3000 && report->RunningThreadCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first.Send(Get("/report"));
    report->gate.Open();
    EXPECT_EQ(Body(first.ReadResponse(30000)), "report");
}

TEST_F(AnnouncedCloseTest, ALimitOfOneServesEveryNextRequestOfAKeptAliveConnection)
{
    Start();
    Client client(server->Port());
    for (int i = 0; i < 200; ++i) {
        client.Send(Get("/report"));
        const std::string r = client.ReadResponse(30000);
        ASSERT_EQ(StatusLine(r), "HTTP/1.1 200 OK") << "request " << i << ": " << r;
    }
    EXPECT_FALSE(logs.logger.Has("C: Server could be busy. The HTTP threads limit of 1 for the internal 'report' "
                                 "service has been reached. "));
}

// The admission is given back once, by the channel or else by the thread's end: a thread that ends after its
// channel is gone leaves the other admissions in force. (No socket here: the channels write nothing.)
TEST(PlugInAdmission, GivenBackOnceWhetherOrNotTheChannelOutlivesTheAnswer)
{
    KivRootScope kivRoot;
    HTTPServerConfiguration configuration;
    configuration.SetDefaults();
    const std::atomic<bool> stop{false};

    class ClosesEarly : public HTTPPlugIn {
    public:
        ClosesEarly() : HTTPPlugIn(U8("early"), ThreadPerRequest) {}
        void Run(std::unique_ptr<HTTPPlugInInterface> channel) override
        {
            channel.reset();
            countAfterChannel = RunningThreadCount();
        }
        uint32_t countAfterChannel = ~0u;
    } early;
    ASSERT_TRUE(early.TryIncrementThreadCount());
    ASSERT_TRUE(early.TryIncrementThreadCount());
    early.RunPlugInThread(std::make_shared<HTTPRequestParameters>(ConnectedSocket()), RequestHold(), stop, configuration);
    EXPECT_EQ(early.countAfterChannel, 1u);
    EXPECT_EQ(early.RunningThreadCount(), 1u);

    // A Run that throws with its channel: the channel's unwinding gives the admission back, the thread's end
    // not again.
    class Throwing : public HTTPPlugIn {
    public:
        Throwing() : HTTPPlugIn(U8("throwing"), ThreadPerRequest) {}
        void Run(std::unique_ptr<HTTPPlugInInterface>) override { throw std::runtime_error("failed"); }
    } throwing;
    ASSERT_TRUE(throwing.TryIncrementThreadCount());
    ASSERT_TRUE(throwing.TryIncrementThreadCount());
    throwing.RunPlugInThread(std::make_shared<HTTPRequestParameters>(ConnectedSocket()), RequestHold(), stop, configuration);
    EXPECT_EQ(throwing.RunningThreadCount(), 1u);
}

}  // namespace
