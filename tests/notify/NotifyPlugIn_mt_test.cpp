// The "notify" plug-in on a real server on loopback: method, encodings, bounds, the peer test, merging of
// posts that arrive before the task takes them, and the audit line of a forwarded refresh.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "NotifyTestSupport.h"
#include "http/server/ServerFixture.h"
#include "http/server/PlugInTestSupport.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "notify/IncomingNotificationPlugIn.h"
#include "notify/TryParseJSONBody.h"
#include "platform/ZlibFilter.h"
#include "settings/RegistryImplementation.h"

using namespace notifytest;

namespace {

// Keeps the audit lines: their message and their priority and user fields.
class AuditRecorder : public LogWriter {
public:
    // Claims the audit category alone, so ordinary log lines do not concern this writer.
    bool IsWriting(const UStringRef<UTF8>& category) override { return Str(category) == "audit"; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>&, const UStringRef<UTF8>& message) override
    {
        return MakeUString(message);
    }
    // Lines are recorded while being formatted because priority, user and address are separate
    // values only here. Write receives finished text and has nothing left to do.
    AutoUString<UTF8> Format(const UStringRef<UTF8>&, AuditMessageVersion, AuditMessagePriority priority,
                             const UStringRef<UTF8>& user, AuditEventSource, AuditEventLabel, AuditEventType,
                             const NullOr<IPAddressUnified>& address, const UStringRef<UTF8>& message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Builds priority|user|address mark|message. The address is reduced to the mark ip or to
        // nothing, so priority 2 without user and address gives a line starting with 2|||.
        m_lines.push_back(std::to_string(priority) + "|" + Str(user) + "|" + (address.IsNull() ? "" : "ip") + "|" +
                          Str(message));
        return MakeUString(message);
    }
    void Write(const std::vector<CopiedUString<UTF8>>&) override {}
    std::vector<std::string> Lines()
    {
        // Returns a copy made under the lock, so the caller can compare it while other threads go
        // on logging.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Runs the plug-in on a real server that feeds the queue member. SetUp registers the plug-in
// before the server starts; Request sends raw HTTP from a chosen source address, and Post cuts the
// answer down to its status line. Tests then look at the queue directly, without a task that would
// take from it.
class NotifyPlugIn : public NotifyTest {
protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        registry.Register(new IncomingNotificationPlugIn(queue));
        server = std::make_unique<RunningServer>(TestConfiguration(root.Path()), registry);
    }
    void TearDown() override
    {
        // The server goes first, while the queue, the registry and the directory it uses still
        // exist. The member order gives the same sequence if TearDown does not run.
        server.reset();
        NotifyTest::TearDown();
    }
    // One request from the given source address; the response.
    std::string Request(const std::string& head, const std::string& body, const char* source = "127.0.0.1")
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        // Binding before connecting sets the sender address the server will see. Linux accepts any
        // 127.x.x.x address without setup, and the port left at zero lets the system choose a free
        // one.
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        Client client(server->Port(), s);
        // The head must end with a line break, and so must any extra fields, because the Host line
        // is appended directly.
        client.Send(head + "Host: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return client.ReadResponse(30000);
    }
    std::string Post(const std::string& body, const std::string& fields = "", const char* source = "127.0.0.1")
    {
        return StatusLine(Request("POST /notify HTTP/1.1\r\n" + fields, body, source));
    }

    plugintest::LoggingOn logging;
    LoggerScope logs;
    TempDir root;
    IncomingNotificationQueue queue;
    HTTPPlugInRegistry registry;
    std::unique_ptr<RunningServer> server;
};

}  // namespace

TEST_F(NotifyPlugIn, MethodEncodingAndEmptyBody)
{
    EXPECT_EQ(StatusLine(Request("GET /notify HTTP/1.1\r\n", "")), "HTTP/1.1 405 Method Not Allowed");
    // The body is valid here, so the method alone causes the refusal.
    EXPECT_EQ(StatusLine(Request("PUT /notify HTTP/1.1\r\n", "{}")), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_FALSE(queue.Pending().IsSet());
    EXPECT_EQ(Post(""), "HTTP/1.1 400 Bad Request");

    const std::string json = R"({"indexedDownloads":[1]})";
    const std::string deflated = Compress(ConstData(json.data(), json.data() + json.size()));
    // The name of the encoding is matched without regard to case.
    EXPECT_EQ(Post(deflated, "Content-Encoding: DEFLATE\r\n"), "HTTP/1.1 200 OK");
    EXPECT_NE(Post(deflated, "Content-Encoding: gzip\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(Post(R"({"indexedDownloads":[2],"forwarded":[{"command":7}]})"), "HTTP/1.1 200 OK");
    // A negative ID does not fit the unsigned type. The whole body is refused, not just the bad
    // element.
    EXPECT_NE(Post(R"({"indexedDownloads":[-1]})"), "HTTP/1.1 200 OK");

    const auto taken = queue.ConsumeBatch();
    ASSERT_TRUE(taken);
    // 1 comes from the deflated post and 2 from the plain one. The posts are merged because
    // nothing took the first before the second arrived, and the refused ones add nothing.
    EXPECT_EQ(taken->indexedDownloads, (std::set<uint32_t>{1, 2}));
    EXPECT_EQ(taken->forwarded.size(), 1u);
    EXPECT_FALSE(queue.ConsumeBatch());
}

// A body the parent got wrong is answered, not reset: 400, or 413 past the bound, each with the critical line
// naming the plug-in, the sender and the reason; nothing is queued.
TEST_F(NotifyPlugIn, ABadBodyIsAnsweredAndLogged)
{
    const std::string json = R"({"indexedDownloads":[1]})";
    // One byte above the limit after inflating, though the compressed body sent over the wire is
    // far smaller.
    const std::string spaces(cMaxJSONBodyBytes + 1, ' ');
    const struct {
        std::string fields;
        std::string body;
        const char* status;
        const char* reason;  // the end of the critical line
    } cases[] = {
        {"", "", "HTTP/1.1 400", "NoJSONValue"},
        {"", "not json", "HTTP/1.1 400", "InvalidJSON"},
        {"", R"({"indexedDownloads":[-1]})", "HTTP/1.1 400", "NumeralTooLarge"},
        {"", R"({"indexedDownloads":"1"})", "HTTP/1.1 400", "JSONTypeMismatch"},
        {"", std::string(cMaxJSONBodyDepth + 1, '[') + std::string(cMaxJSONBodyDepth + 1, ']'), "HTTP/1.1 400",
         "InvalidJSON"},
        {"Content-Encoding: deflate\r\n", json, "HTTP/1.1 400", ""},
        {"Content-Encoding: gzip\r\n", Compress(ConstData(json.data(), json.data() + json.size())),
         "HTTP/1.1 400", "InvalidJSON"},
        {"Content-Encoding: deflate\r\n", Compress(ConstData(spaces.data(), spaces.data() + spaces.size())),
         "HTTP/1.1 413", "The JSON body exceeds 16 MiB."},
    };
    const std::string prefix = "Uncaught exception in plugin notify with client 127.0.0.1: ";
    // The log is not cleared between cases, so the count has to rise by exactly one each time. A
    // second critical line for one body would fail the check as well as a missing one.
    size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields + c.body.substr(0, 40));
        Client client(server->Port());
        client.Send("POST /notify HTTP/1.1\r\nHost: h\r\n" + c.fields +
                    "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        const std::string response = client.ReadResponse(60000);
        // The first 12 characters are the protocol and the status code, as in HTTP/1.1 400. The
        // reason phrase is left out.
        EXPECT_EQ(StatusLine(response).substr(0, 12), c.status);
        EXPECT_EQ(Body(response), "");
        std::vector<std::string> lines;
        for (const plugintest::LoggedLine& line : logging.writer.Lines()) {
            if (line.category == "critical" && line.text.compare(0, prefix.size(), prefix) == 0)
                lines.push_back(line.text.substr(prefix.size()));
        }
        ASSERT_EQ(lines.size(), ++logged);
        EXPECT_GE(lines.back().size(), std::strlen(c.reason));
        // Compares the end of the line with the reason. The min keeps the start position from
        // dropping below zero when the line is shorter than the reason, and an empty reason
        // matches any line.
        EXPECT_EQ(lines.back().substr(lines.back().size() - std::min(lines.back().size(), std::strlen(c.reason))),
                  c.reason);
    }

    // Past the bound by its length alone: refused before a byte of the body is read.
    Client client(server->Port());
    // Only the head is sent, with a length one byte over the limit. A server that waited for the
    // body would never answer this request.
    client.Send("POST /notify HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(cMaxJSONBodyBytes + 1) +
                "\r\n\r\n");
    EXPECT_EQ(StatusLine(client.ReadResponse(60000)).substr(0, 12), "HTTP/1.1 413");
    EXPECT_FALSE(queue.Pending().IsSet());
}

TEST_F(NotifyPlugIn, OnlyTheParentOrLoopbackMayPost)
{
    EXPECT_EQ(Post("{}", "", "127.0.0.2"), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(logging.writer.Has("critical", "Refused a relay notification from 127.0.0.2: only the parent relay "
                                               "may send notifications"));
    EXPECT_FALSE(queue.Pending().IsSet());

    ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationClientPrivate, U8("Relay"), U8("Control"),
                                                    U8("Server1"), U8("http://127.0.0.2:52311/")));
    EXPECT_EQ(Post(R"({"actionSite":"3"})", "", "127.0.0.2"), "HTTP/1.1 200 OK");
    EXPECT_TRUE(queue.Pending().IsSet());
}

TEST_F(NotifyPlugIn, RefreshCommandsAreAudited)
{
    AuditRecorder audit;
    // The log manager gets a pointer to a local object, so the writer has to be removed again
    // before the test returns.
    LogManager::The().AddWriter(&audit);
    ClientNotification refresh;
    refresh.command = ClientCommandForceRefreshMV;
    // A command without a destination is meant for all computers, which decides the wording of the
    // audit line.
    ForwardedClientNotification all(refresh);
    queue.Queue(all);
    EXPECT_TRUE(queue.Pending().IsSet());
    queue.ConsumeBatch();
    queue.Queue(all);
    EXPECT_TRUE(queue.Pending().IsSet());  // a queue after a take sets the event again
    ForwardedClientNotification one = all;
    one.destination = 42u;
    queue.Queue(one);
    queue.ConsumeBatch();
    queue.Queue(one);
    queue.ConsumeBatch();
    queue.Queue(one);  // equal to the pending one only while pending
    EXPECT_TRUE(queue.Pending().IsSet());
    // Equal to the command already pending, so it adds nothing to the batch, but it is audited all
    // the same: the line records the request and not the change to the queue.
    queue.Queue(one);
    queue.Queue(ForwardedClientNotification(ClientNotification::Register()));
    LogManager::The().RemoveWriter(&audit);

    const std::string toAll = "2|||Unknown user sent a refresh to all computers";
    const std::string toOne = "2|||Unknown user sent a refresh to 1 computer";
    // The command for all was queued twice and the one for computer 42 four times, which gives six
    // lines. The Register command leaves none, since only refreshes are audited.
    EXPECT_EQ(audit.Lines(), (std::vector<std::string>{toAll, toAll, toOne, toOne, toOne, toOne}));
}
