// "retrieve-query-content" through a real server on 127.0.0.1: the answer table in its order of checks
// (parameter, method, certificate, the stored body), the client status header, the malformed IDs answered
// 400 without a critical line, and authenticating mode over TLS with and without a client certificate.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PlugInsTestSupport.h"
#include "StubParent.h"
#include "http/client/RelayHTTPRequester.h"
#include "plugins/FastQuestionCollection.h"
#include "plugins/FastQuestionPlugIn.h"

using namespace pluginstest;

namespace {

// Runs the question-retrieval plug-in behind a real server and checks what curl gets back. Store
// puts questions straight into the process-wide FastQuestionCollection, the same one the plug-in
// answers from. That collection outlives each fixture and refuses an ID it already holds, so each
// test needs IDs of its own. A test writes the www directory, stores its question, then calls
// Start once with the mode it needs before its first Get.
const std::string cBody = "Q: \"names of\" \xC3\xA9l\xC3\xA8ves\r\n\tend";

// ASSERT_TRUE returns from this helper only, so the calling test carries on after a failed store.
void Store(uint32_t id, const std::string& body)
{
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    ASSERT_TRUE(FastQuestionCollection::The().AddFastQuestion(
        SerializedFastQuestion{id, 2, {}, CopiedUString<UTF8>(UStringRef<UTF8>(p, p + body.size()))}));
}

class FastQuestionPlugInTest : public ::testing::Test {
protected:
    void Start(bool authenticating, bool tls)
    {
        if (tls) StartOpenSSL();
        registry.Register(std::make_unique<RelayFastQuestionPlugIn>(authenticating, requester));
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry, tls);
    }
    // query carries its own question mark, and options can change the method, so this also sends
    // POST and HEAD.
    Reply Get(const std::string& query, const std::string& options = "", bool https = false)
    {
        return Curl(options + " '" + server->Url("retrieve-query-content" + query, https) + "'");
    }

    KivRoot root;
    CapturingLog log;
    NoThrottle throttle;
    NoNotifications notifications;
    UnixPlatform::Event stop;
    RelayHTTPRequester requester{throttle, 1, notifications, stop};
    HTTPPlugInRegistry registry;
    // Declared last among the members, so it is destroyed first, before the registry and the
    // requester the plug-in was given.
    std::unique_ptr<PlugInServer> server;
};

TEST_F(FastQuestionPlugInTest, AnswersInTheOrderOfItsChecks)
{
    root.Write("www/.keep", "");
    Store(7, cBody);
    // An empty body is accepted for storage but answered 503, like an ID that was never stored.
    Store(9, "");
    // A parent is configured and listening: the plug-in must never ask it.
    StubParent parent;
    SetParentRelayURL("http://127.0.0.1:" + std::to_string(parent.Port()) + "/");
    Start(false, false);

    // The two POST rows show the order: without the parameter the answer is 400, with it 405.
    // 4294967296 is 2^32, one past the largest 32-bit ID, and 007 is read as 7.
    const struct {
        const char* options;
        const char* query;
        int status;
        std::string body;
    } cases[] = {
        {"", "?query-id=7", 200, cBody},
        {"", "?query-id=007", 200, cBody},
        {"", "?other=1&query-id=7", 200, cBody},
        {"", "?query-id=8", 503, "No query available for the required id"},
        {"", "?query-id=9", 503, "No query available for the required id"},
        {"", "?query-id=0", 503, "No query available for the required id"},
        {"", "", 400, "\r\nError: no question ID specified\r\n"},
        {"", "?Query-Id=7", 400, "\r\nError: no question ID specified\r\n"},
        {"-X POST -d x=1", "", 400, "\r\nError: no question ID specified\r\n"},
        {"-X POST -d x=1", "?query-id=7", 405, "Only GETs are allowed"},
        // An empty value is no parameter at all.
        {"", "?query-id=", 400, "\r\nError: no question ID specified\r\n"},
        {"", "?query-id=12a", 400, "\r\nError: invalid question ID specified\r\n"},
        {"", "?query-id=-7", 400, "\r\nError: invalid question ID specified\r\n"},
        {"", "?query-id=4294967296", 400, "\r\nError: invalid question ID specified\r\n"},
        {"", "?query-id=7&query-id=7", 400, "\r\nError: invalid question ID specified\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.query);
        const Reply reply = Get(c.query, c.options);
        EXPECT_EQ(reply.status, c.status);
        // cBody holds quotes, two-byte UTF-8 characters, a CRLF and a tab, so escaping or line-end
        // conversion on the way would show here.
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), c.status == 200 ? "1" : "0");
    }
    // Methods the server does not know never reach the plug-in: its HTML 501, no client status.
    for (const char* options : {"-I", "-X get"}) {
        // -I makes curl send HEAD; get in lower case is a different method because HTTP method
        // names are case-sensitive.
        const Reply reply = Get("?query-id=7", options);
        EXPECT_EQ(reply.status, 501) << options;
        EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "") << options;
    }
    EXPECT_TRUE(log.WaitFor("debug", "Error: No query available for a client requesting query id = 8"));
    EXPECT_EQ(log.Count("critical", ""), 0u);
    EXPECT_TRUE(parent.Seen().empty());
    EXPECT_EQ(registry.Lookup(URLPath(U8("/retrieve-query-content")))->Model(), HTTPPlugIn::ThreadPerRequest);
}

TEST_F(FastQuestionPlugInTest, AQuestionCleanedUpIsNoLongerServed)
{
    root.Write("www/.keep", "");
    Store(30, "short-lived");
    Start(false, false);
    EXPECT_EQ(Get("?query-id=30").status, 200);
    // The cut-off is the latest possible instant, so every arrival counts as older, and the byte
    // limit is at its maximum, so age alone removes the question. This empties the whole
    // process-wide collection, not just ID 30.
    FastQuestionCollection::The().CleanUpQueues(Instant(INT64_MAX), 4294967295u);
    EXPECT_EQ(Get("?query-id=30").status, 503);
}

TEST_F(FastQuestionPlugInTest, AuthenticatingModeWantsAValidClientCertificate)
{
    root.Write("www/.keep", "");
    Store(20, cBody);
    Start(true, true);
    const std::string client = root.Path() + "/client";
    ASSERT_EQ(std::system(("mkdir -p '" + client + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                           "-subj '/CN=KIV Test Client' -keyout '" + client + "/key.pem' -out '" + client +
                           "/cert.pem' 2>/dev/null").c_str()),
              0);

    // No client certificate is offered, yet the handshake completes: the refusal is an HTTP
    // answer, not a broken connection.
    Reply reply = Get("?query-id=20", "", true);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "Invalid existing certificate for retrieve-query-content");
    EXPECT_EQ(reply.Header("x-tavrix-itclient-status"), "0");
    // The parameter and method checks still come first.
    EXPECT_EQ(Get("", "", true).status, 400);
    EXPECT_EQ(Get("?query-id=20", "-X POST -d x=1", true).status, 405);

    reply = Get("?query-id=20", "--cert '" + client + "/cert.pem' --key '" + client + "/key.pem'", true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, cBody);
}

TEST_F(FastQuestionPlugInTest, OutsideAuthenticatingModeNoCertificateIsAskedFor)
{
    root.Write("www/.keep", "");
    Store(21, cBody);
    Start(false, true);
    EXPECT_EQ(Get("?query-id=21", "", true).body, cBody);
    // Plain HTTP on the TLS-enabled server's one port is answered directly, with no redirect to
    // https.
    EXPECT_EQ(Get("?query-id=21").body, cBody);
}

}  // namespace
