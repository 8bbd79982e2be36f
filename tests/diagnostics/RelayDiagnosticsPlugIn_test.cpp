// The diagnostics plug-in behind a real server on a loopback port, over plain HTTP and TLS, on a clock the
// test moves: the login with its nonces, sessions and lock-out, "cleanQC" and "rd-proxy".

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/RelayDiagnosticsPlugIn.h"
#include "gather/GatherOptionsManager.h"
#include "gather/URLToGatherIDMap.h"
#include "http/client/HTTPRequester.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "plugins/FastQuestionCollection.h"
#include "plugins/PlugInsTestSupport.h"
#include "results/BufferDirCounter.h"
#include "results/PostFileOptionsManager.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistryImplementation.h"
#include "trust/SettingsSecretHooks.h"

namespace {

using namespace pluginstest;
using HTTPText::Ref;
using HTTPText::Std;

// Drives the plug-in with real requests and judges it by the replies and the log. Start writes the
// settings, registers the plug-in next to a plug-in that echoes requests, and opens the server; it
// has to run before any request. Get and PostLogin turn their arguments into a curl command line,
// and NonceOf and SessionOf take from one reply the value that the next request has to carry. Time
// stands still unless a test adds to the shared clock, which counts microseconds, so one minute is
// 60000000.
constexpr int64_t cMinute = 60000000;

// Stands in for the client-register path: answers with the request fields it received, as an HTML page when
// the query asks "Html=1".
class EchoPlugIn : public HTTPPlugIn {
public:
    // The proxy tests name this path in RequestUrl, so a fetch made by "rd-proxy" comes back to
    // this same server and shows what was really sent.
    EchoPlugIn() : HTTPPlugIn(U8("cgi-bin/qvtrennavar/ClientRegister.exe"), ThreadPerRequest) {}
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override
    {
        // The URL goes first, so a test can compare the start of the body with the exact target
        // the proxy asked for.
        std::string seen = Std(channel->Parameters()->url.UTextWithFragment()) + "\n";
        const HTTPHeaders& headers = channel->Parameters()->headers;
        for (auto field = headers.begin(); field != headers.end(); ++field)
            seen += Std(field.Name()) + ": " + Std(field.Value()) + "\n";
        const bool html = seen.find("Html=1") != std::string::npos;
        // The BODY tag carries an attribute, so a page that gets something inserted after the tag
        // shows whether the whole tag was recognised.
        HTTPResponse response(200, Ref(html ? "<html><BODY class=\"x\">" + seen + "</BODY></html>" : seen));
        response.Header(U8("Content-Type"), html ? U8("text/html; charset=UTF-8") : U8("text/plain"));
        // Set on each answer, so that the proxy test can tell that a cookie of the fetched page
        // does not reach the browser.
        response.Header(U8("Set-Cookie"), U8("echo=1"));
        StartReceiveAndEnd(channel->Response(), response);
    }
};

class RelayDiagnosticsPlugInTest : public ::testing::Test {
protected:
    // An empty password leaves the setting unwritten, which is how the tests without a login are
    // set up. The settings and the style sheet are written before the server exists, so the first
    // request already finds them.
    void Start(const std::string& password, bool authenticating = false)
    {
        StartOpenSSL();
        // Points the storage path into the test's own folder.
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"),
                                                        U8("GlobalOptions"), U8("StoragePath"),
                                                        Ref(root.Path() + "/var/opt/KIVRelay")));
        SetNumber("Diagnostics", "Enable", 1);
        // A password setting goes to the password file, as the relay's start-up moves it there.
        InstallProtectedSecretsHooks();
        if (!password.empty())
            ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("Diagnostics"), U8("Password"), U8(""))
                .Set(Ref(password));
        // Comes before the site map, which is built from its inbox location.
        gather = std::make_unique<GatherOptionsManager>();
        sites = std::make_unique<URLToGatherIDMap>(gather->GetInboxLocation());
        root.Write("www/Diagnostics/RelayDiagnostics.css", ".settingsection {}\n");
        configuration.SetDefaults();
        // The last argument is the plug-in's clock: it reads the test's counter anew at each call,
        // so adding to the counter moves the time for a server that is already running.
        registry.Register(std::make_unique<RelayDiagnosticsPlugIn>(*gather, postFile, configuration, *sites, normal,
                                                                   fast, authenticating,
                                                                   [this] { return TimeMark(now.load()); }));
        registry.Register(std::make_unique<EchoPlugIn>());
        server = std::make_unique<PlugInServer>(root.Path() + "/www", registry, true);
        // The port is known only once the server has been made, so the configuration is completed
        // afterwards.
        server->configuration.PortNumber = server->Port();
    }

    // The options stand in front of the URL, and the single quotes keep "?" and "&" from the
    // shell. In spite of the name the request becomes a POST when the options say "-X POST".
    Reply Get(const std::string& path, const std::string& options = "", bool https = true)
    {
        return Curl(options + " '" + server->Url(path, https) + "'");
    }
    // The values are URL-encoded by curl because a nonce may hold "+", which a form would
    // otherwise turn into a blank. Neither value may contain a single quote, as that would end the
    // shell's quoting.
    Reply PostLogin(const std::string& password, const std::string& nonce, const std::string& options = "")
    {
        return Curl(options + " --data-urlencode 'password=" + password + "' --data-urlencode 'rnd=" + nonce + "' '" +
                    server->Url("rd", true) + "'");
    }
    // Empty when the reply has no such field or its value is not exactly 27 characters long, so an
    // empty result also stands for "no login form here".
    static std::string NonceOf(const Reply& reply)
    {
        std::smatch match;
        static const std::regex field("name=\"rnd\" value=\"([A-Za-z0-9+/]{27})\"");
        return std::regex_search(reply.body, match, field) ? match[1].str() : std::string();
    }
    // Empty when the reply sets no session cookie; the tests take that as "not logged in".
    static std::string SessionOf(const Reply& reply)
    {
        std::smatch match;
        static const std::regex cookie("KIVRelayDiagnosticsSession=\"([A-Za-z0-9+/]{27})\"");
        const std::string header = reply.Header("Set-Cookie");
        return std::regex_search(header, match, cookie) ? match[1].str() : std::string();
    }
    // Gives a curl option to pass to Get, with the value in double quotes just as the server sets
    // it.
    std::string Session(const std::string& value) const
    {
        return "-H 'Cookie: KIVRelayDiagnosticsSession=\"" + value + "\"'";
    }
    // Logs in with a fresh nonce; the session value.
    std::string LogIn(const std::string& password)
    {
        // Takes two requests, since a password is accepted only together with a nonce from an
        // earlier login page. The result is empty if the login was refused.
        const std::string nonce = NonceOf(Get("rd"));
        return SessionOf(PostLogin(password, nonce));
    }
    // The status counts as well as the form: a spent nonce gives 400 and a lock-out 401, and
    // neither may pass for the login page.
    static bool IsLoginPage(const Reply& reply)
    {
        return reply.status == 200 && reply.body.find("<form action=\"/rd\" method=\"POST\">") != std::string::npos;
    }

    KivRoot root;
    CapturingLog log;
    // Atomic because the plug-in reads it on the server's threads while the test thread moves it.
    std::atomic<int64_t> now{1000 * cMinute};
    std::unique_ptr<GatherOptionsManager> gather;
    std::unique_ptr<URLToGatherIDMap> sites;
    PostFileOptionsManager postFile;
    HTTPServerConfiguration configuration;
    BufferDirCounter normal;
    BufferDirCounter fast;
    HTTPPlugInRegistry registry;
    // Declared last and so destroyed first, while the registry, the settings objects and the clock
    // that its requests use are still there.
    std::unique_ptr<PlugInServer> server;
};

TEST_F(RelayDiagnosticsPlugInTest, ALoginGivesASessionCookieAndThePage)
{
    // The blank in the password also checks that the form value is decoded before it is compared.
    Start("pass word");
    // With a password set, plain HTTP gets only a redirect to the https address.
    const Reply plain = Get("rd", "", false);
    EXPECT_EQ(301, plain.status);
    EXPECT_EQ(0u, plain.Header("Location").find("https://"));

    const Reply login = Get("rd");
    ASSERT_TRUE(IsLoginPage(login));
    EXPECT_EQ(std::string::npos, login.body.find("The password was wrong."));
    EXPECT_EQ("text/html; charset=UTF-8", login.Header("Content-Type"));
    const std::string nonce = NonceOf(login);
    ASSERT_FALSE(nonce.empty());

    // A wrong password: the login page with a new nonce; the posted one still works afterwards.
    const Reply wrong = PostLogin("pass wore", nonce);
    ASSERT_TRUE(IsLoginPage(wrong));
    EXPECT_NE(std::string::npos, wrong.body.find("The password was wrong."));
    EXPECT_NE(nonce, NonceOf(wrong));
    EXPECT_EQ("", wrong.Header("Set-Cookie"));

    const Reply right = PostLogin("pass word", nonce);
    EXPECT_EQ(200, right.status);
    EXPECT_NE(std::string::npos, right.body.find("<TITLE>Relay Diagnostics</TITLE>"));
    const std::string session = SessionOf(right);
    ASSERT_FALSE(session.empty());
    // Max-Age=600 is the same 10 minutes that the end of this test measures on the server's side.
    EXPECT_TRUE(std::regex_match(right.Header("Set-Cookie"),
                                 std::regex("KIVRelayDiagnosticsSession=\"[A-Za-z0-9+/]{27}\";Secure;HttpOnly;"
                                            "SameSite=Strict;Max-Age=600;Expires=[A-Z][a-z]{2}, .* \\+0000;")))
        << right.Header("Set-Cookie");
    // The password must not show up in the log, whether the login failed or succeeded.
    EXPECT_EQ(0u, log.Count("critical", "pass word"));
    EXPECT_EQ(0u, log.Count("debug", "pass word"));

    // The nonce served its one login.
    EXPECT_EQ(400, PostLogin("pass word", nonce).status);

    // The session works for 10 minutes, not a microsecond longer.
    now += 10 * cMinute;
    const Reply page = Get("RelayDiagnostics", Session(session));
    EXPECT_NE(std::string::npos, page.body.find("Relay Status Information"));
    // The page hands out the same session value again, yet one microsecond later that value is
    // refused: using a session does not prolong it.
    EXPECT_NE(std::string::npos, page.Header("Set-Cookie").find(session));
    now += 1;
    EXPECT_TRUE(IsLoginPage(Get("RelayDiagnostics", Session(session))));
}

TEST_F(RelayDiagnosticsPlugInTest, NoncesExpireAndArePushedOut)
{
    Start("pw");
    const std::string first = NonceOf(Get("rd"));
    // One microsecond past the nonce's 10 minutes; the right password does not help then.
    now += 10 * cMinute + 1;
    EXPECT_EQ(400, PostLogin("pw", first).status);

    const std::string oldest = NonceOf(Get("rd"));
    std::string newest;
    // With the one before the loop this makes 65 unused nonces, which is more than the plug-in
    // keeps, so the oldest is dropped and the newest still works.
    for (int i = 0; i < 64; ++i) newest = NonceOf(Get("rd"));
    EXPECT_EQ(400, PostLogin("pw", oldest).status);
    EXPECT_FALSE(SessionOf(PostLogin("pw", newest)).empty());
    // A password and nonce in the query do not log in.
    EXPECT_TRUE(IsLoginPage(Get("rd?password=pw&rnd=" + NonceOf(Get("rd")))));
}

TEST_F(RelayDiagnosticsPlugInTest, OneNonceServesOneLoginWhenPostsRace)
{
    Start("pw");
    const std::string nonce = NonceOf(Get("rd"));
    // Sized before the threads start: each thread writes to its own element, and the vector must
    // not move them. Six posts stay below the ten a minute that one peer may send, so a loser gets
    // 400 for the spent nonce and not 429.
    std::vector<Reply> replies(6);
    std::vector<std::thread> posts;
    for (Reply& reply : replies) posts.emplace_back([&] { reply = PostLogin("pw", nonce); });
    for (std::thread& post : posts) post.join();
    int sessions = 0;
    for (const Reply& reply : replies) {
        if (!SessionOf(reply).empty())
            ++sessions;
        else
            EXPECT_EQ(400, reply.status);
    }
    EXPECT_EQ(1, sessions);
}

TEST_F(RelayDiagnosticsPlugInTest, FailuresLockTheLoginOutButNotASession)
{
    Start("pw");
    // Taken before the failures, to show later that the lock-out leaves it alone.
    const std::string session = LogIn("pw");
    ASSERT_FALSE(session.empty());
    // One nonce is enough for the whole test, as neither a wrong password nor a post refused
    // during the lock-out uses it up.
    const std::string nonce = NonceOf(Get("rd"));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(IsLoginPage(PostLogin("bad", nonce)));
    // The fifth failure locks: the answer is the lock-out page, saying for how long, and so is the right
    // password now. The log says it once, with the address of the failure that locked.
    const Reply fifth = PostLogin("bad", nonce);
    EXPECT_EQ(401, fifth.status);
    EXPECT_NE(std::string::npos, fifth.body.find("Too many failed login attempts. Try again in 1 minute.")) << fifth.body;
    // Half of the one-minute lock-out has passed, so the next answer has to name the remaining 30
    // seconds.
    now += cMinute / 2;
    const Reply locked = PostLogin("pw", nonce);
    EXPECT_EQ(401, locked.status);
    EXPECT_NE(std::string::npos, locked.body.find("Try again in 30 seconds.")) << locked.body;
    EXPECT_EQ(1u, log.Count("critical", "RelayDiagnostics: 5 failed logins, the last from 127.0.0.1: logins are locked "
                                        "out for 1 minute (_KIVRelay_Diagnostics_MaxLoginAttempts"));
    // During the lock-out even asking for the login page is refused, while a request with a
    // session gets its page.
    EXPECT_EQ(401, Get("rd").status);
    EXPECT_EQ(200, Get("rd", Session(session)).status);
    // The clock now stands a minute and a half after the fifth failure, past the lock-out but well
    // within the nonce's 10 minutes.
    now += cMinute;
    EXPECT_FALSE(SessionOf(PostLogin("pw", nonce)).empty());
}

TEST_F(RelayDiagnosticsPlugInTest, APeerPostsAtMostTenLoginsAMinute)
{
    Start("pw");
    const std::string nonce = NonceOf(Get("rd"));
    // Raised so that ten failures do not lock the login, which would answer 401 and hide the limit
    // per peer. The running plug-in takes up the new value.
    SetNumber("Diagnostics", "MaxLoginAttempts", 100);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(IsLoginPage(PostLogin("bad", nonce))) << i;
    // The eleventh post within the minute is turned away although its password is right. Its nonce
    // stays usable, as the login a minute later shows.
    EXPECT_EQ(429, PostLogin("pw", nonce).status);
    now += cMinute;
    EXPECT_FALSE(SessionOf(PostLogin("pw", nonce)).empty());
}

TEST_F(RelayDiagnosticsPlugInTest, CleanQCEmptiesTheFastQuestions)
{
    Start("pw");
    // The collection is shared by the whole process, so the test fills it directly and sees at
    // once what a request did to it.
    ASSERT_TRUE(FastQuestionCollection::The().AddFastQuestion(
        SerializedFastQuestion{7, 3, {}, CopiedUString<UTF8>(U8("<Q>names</Q>"))}));
    ASSERT_NE(0u, FastQuestionCollection::The().GetCollectionSize());
    const std::string session = LogIn("pw");
    // A valid session is not enough: a request that names another site as its origin, or that the
    // browser marks as cross-site, must leave the questions alone.
    EXPECT_EQ(403, Curl("-X POST -H 'Origin: https://evil.example.test' " + Session(session) + " '" +
                        server->Url("cleanQC", true) + "'")
                       .status);
    EXPECT_EQ(403, Get("cleanQC", "-H 'Sec-Fetch-Site: cross-site' " + Session(session)).status);
    EXPECT_NE(0u, FastQuestionCollection::The().GetCollectionSize());
    // The command is also reached below "rd/", and a plain GET without either of those fields is
    // accepted.
    const Reply cleaned = Get("rd/cleanQC", Session(session));
    EXPECT_EQ(200, cleaned.status);
    EXPECT_EQ("Query Queues correctly cleaned up.", cleaned.body);
    EXPECT_EQ(0u, FastQuestionCollection::The().GetCollectionSize());
}

TEST_F(RelayDiagnosticsPlugInTest, TheProxyFetchesOnlyThePageCGIPathsOverThePinnedCertificate)
{
    Start("pw");
    const std::string session = LogIn("pw");
    // "%3F" decodes to "?", so RequestUrl brings its own query and the remaining parameter is
    // joined to it with "&". The leading "../../" is dropped, which gives the path expected below.
    const Reply answer = Get("rd-proxy?RequestUrl=../../cgi-bin/qvtrennavar/ClientRegister.exe%3FRequestType%3DVersion"
                             "&Body=IsDescendant",
                             Session(session) + " -H 'Accept-Language: en' -H 'X-Secret: 1' -H 'User-Agent: ua' "
                                                "-X POST -d 'body=1'");
    ASSERT_EQ(200, answer.status) << answer.body << log.Count("critical", "RelayDiagnostics");
    EXPECT_EQ(0u, answer.body.find("/cgi-bin/qvtrennavar/ClientRegister.exe?RequestType=Version&Body=IsDescendant\n"))
        << answer.body;
    EXPECT_NE(std::string::npos, answer.body.find("Accept-Language: en\n"));
    EXPECT_NE(std::string::npos, answer.body.find("User-Agent: ua\n"));
    // The browser's session cookie and fields such as X-Secret stay behind; Accept-Language and
    // User-Agent are passed on.
    EXPECT_EQ(std::string::npos, answer.body.find("Cookie"));
    EXPECT_EQ(std::string::npos, answer.body.find("X-Secret"));
    EXPECT_EQ(std::string::npos, answer.body.find("body=1"));
    // The echo plug-in did set a cookie, so an empty field here means that the proxy removed it.
    EXPECT_EQ("", answer.Header("Set-Cookie"));
    EXPECT_EQ("SAMEORIGIN", answer.Header("X-Frame-Options"));

    // An HTML page the browser goes to leads back to the diagnostics page; one the page's script fetches does not.
    const std::string html = "rd-proxy?RequestUrl=cgi-bin/qvtrennavar/ClientRegister.exe%3FHtml%3D1";
    // The link has to stand right after the complete opening tag, with the page's own text
    // following it.
    const std::string back = "<BODY class=\"x\"><p><a href=\"rd\">Back to the diagnostics page</a></p>/cgi-bin/";
    // Without a Sec-Fetch-Mode field the request is treated like one with "navigate" and gets the
    // link; "cors" marks a script's fetch.
    const Reply page = Get(html, Session(session));
    EXPECT_NE(std::string::npos, page.body.find(back)) << page.body;
    EXPECT_NE(std::string::npos, Get(html, Session(session) + " -H 'Sec-Fetch-Mode: navigate'").body.find(back));
    EXPECT_EQ(std::string::npos, Get(html, Session(session) + " -H 'Sec-Fetch-Mode: cors'").body.find("Back to"));
    EXPECT_EQ(std::string::npos, answer.body.find("Back to"));

    // In order: a path that climbs out with "..", no RequestUrl at all, another host with and
    // without a scheme, and a doubly encoded path, where "%252F" is still "%2F" after one
    // decoding. The session is valid, so each 403 comes from the target and not from a missing
    // login.
    for (const char* refused : {"rd-proxy?RequestUrl=/cgi-bin/qvtrennavar/../../etc/passwd", "rd-proxy",
                                "rd-proxy?RequestUrl=https://127.0.0.2/cgi-bin/qvtrennavar/ClientRegister.exe",
                                "rd-proxy?RequestUrl=//127.0.0.2/cgi-bin/qvtrennavar/ClientRegister.exe",
                                "rd-proxy?RequestUrl=cgi-bin/qvtrennavar/ClientRegister.exe%252F..%252F..%252Fx"})
        EXPECT_EQ(403, Get(refused, Session(session)).status) << refused;
}

TEST_F(RelayDiagnosticsPlugInTest, WithoutAPasswordThePagesAreOpenAndTheCommandsLocal)
{
    Start("");
    // The login fields are ignored when no password is set: the page comes at once, over plain
    // HTTP and without a cookie.
    const Reply page = Get("cgi-bin/qvtrennavar/RelayDiagnostics.exe", "-X POST -d 'password=x&rnd=y'", false);
    EXPECT_EQ(200, page.status);
    EXPECT_EQ("text/html; charset=UTF-8", page.Header("Content-Type"));
    EXPECT_EQ("", page.Header("Set-Cookie"));
    EXPECT_NE(std::string::npos, page.body.find("<TITLE>Relay Diagnostics</TITLE>"));
    // No session is needed here; the request comes from the loopback address.
    EXPECT_EQ(200, Get("rd-proxy?RequestUrl=cgi-bin/qvtrennavar/ClientRegister.exe", "", false).status);
    EXPECT_EQ(200, Get("Diagnostics/RelayDiagnostics.css", "", false).status);
    // The style sheet can be fetched but not posted to.
    EXPECT_EQ(405, Get("Diagnostics/RelayDiagnostics.css", "-X POST", false).status);
}

TEST_F(RelayDiagnosticsPlugInTest, AnAuthenticatingRelayWithoutAPasswordRefusesTheProxy)
{
    Start("", true);
    // The same request gets 200 in the test above; only the authenticating flag given to Start
    // differs.
    const Reply refused = Get("rd-proxy?RequestUrl=cgi-bin/qvtrennavar/ClientRegister.exe", "", false);
    EXPECT_EQ(403, refused.status);
    EXPECT_NE(std::string::npos, refused.body.find("This Relay is an Authenticating Relay."));
}

}  // namespace
