/*
 * Sends raw HTTP requests to a key-exchange plug-in on the test server and checks both the
 * client's answer and what reached the stub parent. The three derived fixtures differ only in the
 * mode and password they hand to KeyExchangeTest, whose AddPlugIns builds the plug-in while
 * PlugInTest::SetUp runs, before the server starts. A test first sets the parent's answer, then
 * posts, then reads the parent's recorded requests, so their count also proves that refused
 * exchanges were not forwarded. The last test calls the credential parser and the comparison
 * directly, without using a server.
 */
#include <gtest/gtest.h>

#include "PlugInTestSupport.h"
#include "registration/BasicAuthCredentials.h"
#include "registration/KeyExchangePlugIn.h"
#include "settings/ConfigurationType.h"

using namespace registrationtest;
using stubparent::Message;

namespace {

// Packs three bytes at a time into 24 bits and writes them as four 6-bit digits; missing bytes
// count as zero bits and their digits become '='. For "ab", n is 0x616200, the digits are 24, 22
// and 8, and the result is "YWI=".
std::string Base64(const std::string& text)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(text[i]) << 16;
        // Where char is signed, a byte above 0x7F would be negative without the cast, and the OR
        // would then overwrite the bits of the byte before it.
        if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < text.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

std::string Basic(const std::string& user, const std::string& password)
{
    return "Authorization: Basic " + Base64(user + ":" + password);
}

// A key-exchange plug-in beside the registration plug-in: authenticating or not, with a fixed password or
// (empty) the one from the settings.
class KeyExchangeTest : public PlugInTest {
protected:
    // Only stores the choice: the test's root directory does not exist yet, so the plug-in has to
    // wait for AddPlugIns.
    KeyExchangeTest(bool authenticating, std::string password) : m_authenticating(authenticating), m_password(password) {}
    void AddPlugIns(HTTPPlugInRegistry& registry) override
    {
        oneTimeFile = Path("KeyExchangePasswords");
        // Must come before the plug-in is built. The two-argument constructor below gets no
        // password file, yet the one-time test expects it to use oneTimeFile, so the storage path
        // has to lead there.
        SetText(cConfigurationServer, "Trennavar Server", "GlobalOptions", "StoragePath", Root());
        if (m_password.empty())
            registry.Register(std::make_unique<RelayKeyExchangePlugIn>(m_authenticating, requester));
        else
            registry.Register(std::make_unique<RelayKeyExchangePlugIn>(m_authenticating, requester, m_password,
                                                                       FileLocation(Ref(oneTimeFile))));
    }
    // Header lines are passed without their line endings, which are added here. Content-Length is
    // taken from the body, so a test can change the body without breaking the framing.
    Message Post(const std::string& target, const std::vector<std::string>& headerLines = {},
                 const std::string& body = "exchange-body")
    {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n";
        for (const std::string& line : headerLines) request += line + "\r\n";
        return Send("127.0.0.2", request + "\r\n" + body);
    }

    std::string oneTimeFile;

private:
    bool m_authenticating;
    std::string m_password;
};

class OpenKeyExchange : public KeyExchangeTest {
protected:
    OpenKeyExchange() : KeyExchangeTest(false, "") {}
};

// The colon in the password is deliberate test data: it shows that credentials are split at the
// first colon only.
class AuthenticatingKeyExchange : public KeyExchangeTest {
protected:
    AuthenticatingKeyExchange() : KeyExchangeTest(true, "pa:ss") {}
};

class AuthenticatingWithoutPasswords : public KeyExchangeTest {
protected:
    AuthenticatingWithoutPasswords() : KeyExchangeTest(true, "") {}
};

// Runs through the plain mode in order: a forwarded exchange, the manual path, a wrong method, no
// parent and an unreachable parent. The parent's request indexes depend on this order.
TEST_F(OpenKeyExchange, ForwardsTheBodyAndPassesTheParentsAnswerBack)
{
    ParentAnswers([](const Message&) {
        return stubparent::Response(201, "Created", "certificate", {{"x-parent-only", "1"}});
    });
    const Message answer = Post("/key-exchange?CertificateRefreshCapable=true&other=2");
    EXPECT_EQ(answer.Status(), 201);
    EXPECT_EQ(answer.body, "certificate");
    // The status and body are passed back, but a header field of the parent's own is not.
    EXPECT_FALSE(answer.HasField("x-parent-only"));
    ASSERT_EQ(parent->Requests().size(), 1u);
    EXPECT_EQ(parent->Requests()[0].Method(), "POST");
    // The query is rebuilt rather than copied: "true" becomes "1" and the unknown "other=2" is
    // dropped. Without a query, as in the manual request below, the target has no question mark at
    // all.
    EXPECT_EQ(parent->Requests()[0].Target(), "/key-exchange?CertificateRefreshCapable=1");
    EXPECT_EQ(parent->Requests()[0].body, "exchange-body");
    // The manual path is served alike and reads no credentials.
    EXPECT_EQ(Post("/Manual-Key-Exchange").Status(), 201);
    EXPECT_EQ(parent->Requests()[1].Target(), "/key-exchange");

    const Message get = Send("127.0.0.2", "GET /key-exchange HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(get.Status(), 405);
    EXPECT_EQ(get.body, "Only POSTs are allowed");

    // The new URL has to take effect on the next request, since the server keeps running.
    SetParentURL("");
    const Message noParent = Post("/key-exchange");
    EXPECT_EQ(noParent.Status(), 503);
    EXPECT_EQ(noParent.body, "No parent relay is configured");
    SetParentURL("http://127.0.0.1:1/cgi-bin/qvtrennavar/clientregister.exe");
    const Message unreachable = Post("/key-exchange");
    EXPECT_EQ(unreachable.Status(), 500);
    // rfind with position 0 tests for a prefix; the rest of the text depends on how the connection
    // failed.
    EXPECT_EQ(unreachable.body.rfind("Unable to forward key-exchange: ", 0), 0u);
}

TEST_F(AuthenticatingKeyExchange, ManualPathNeedsTheRightCredentials)
{
    // In this mode the ordinary path is refused before anything is forwarded; the count at the end
    // of the test includes this request.
    EXPECT_EQ(Post("/key-exchange").body, "Key-exchanges are not allowed on authenticating relays");
    struct Case {
        std::string header;
        int status;
    };
    // User, password and scheme must match exactly, including case, and the scheme must start the
    // value. "tovekpass" has no colon to split at, and "pa" would pass if the password were cut at
    // its own colon.
    const Case cases[] = {
        {"", 401},
        {Basic("tovek", "wrong"), 401},
        {Basic("Tovek", "pa:ss"), 401},
        {"Authorization: basic " + Base64("tovek:pa:ss"), 401},
        {"Authorization: Token Basic " + Base64("tovek:pa:ss"), 401},
        {"Authorization: Basic " + Base64("tovekpass"), 401},
        {Basic("tovek", "pa"), 401},
        {Basic("tovek", "pa:ss"), 200},
    };
    ParentAnswers([](const Message&) { return stubparent::Response(200, "OK", "cert"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::vector<std::string> lines;
        if (!c.header.empty()) lines.push_back(c.header);
        const Message answer = Post("/MANUAL-key-exchange", lines);
        EXPECT_EQ(answer.Status(), c.status);
        if (c.status == 401) {
            EXPECT_EQ(answer.body, "Invalid manual-key-exchange authentication");
            EXPECT_EQ(answer.Field("WWW-Authenticate"), "Basic realm=\"Manual Key Exchange\"");
        }
    }
    // One request for eight cases plus the ordinary path: only the last case got through.
    EXPECT_EQ(parent->Requests().size(), 1u);
}

TEST_F(AuthenticatingWithoutPasswords, OneTimePasswordsAreConsumedOnce)
{
    // The password file does not exist yet, which gives a different refusal from wrong
    // credentials.
    EXPECT_EQ(Post("/manual-key-exchange").body, "Manual key exchange is not allowed on this relay");
    // "first" is listed twice. Using it once removes both lines, so the second attempt with it
    // gets 401 instead of using up the duplicate.
    WriteFile(oneTimeFile, "first\nsecond\nfirst\nthird\n");
    ParentAnswers([](const Message&) { return stubparent::Response(200, "OK", "cert"); });
    EXPECT_EQ(Post("/manual-key-exchange", {Basic("tovek", "first")}).Status(), 200);
    EXPECT_EQ(ReadFile(oneTimeFile), "second\nthird\n");
    EXPECT_EQ(Post("/manual-key-exchange", {Basic("tovek", "first")}).Status(), 401);
    EXPECT_EQ(Post("/manual-key-exchange", {Basic("tovek", "fourth")}).Status(), 401);
    // Neither the spent nor the unknown password changed the file.
    EXPECT_EQ(ReadFile(oneTimeFile), "second\nthird\n");
    EXPECT_EQ(Post("/manual-key-exchange", {Basic("tovek", "second")}).Status(), 200);
    EXPECT_EQ(Post("/manual-key-exchange", {Basic("tovek", "third")}).Status(), 200);
    // Emptied, the file still exists: refusals are 401 now, not 403.
    EXPECT_EQ(ReadFile(oneTimeFile), "");
    EXPECT_EQ(Post("/manual-key-exchange").Status(), 401);
    // Three accepted passwords make three forwarded requests; none of the refusals reached the
    // parent.
    EXPECT_EQ(parent->Requests().size(), 3u);
}

TEST(BasicAuth, ParseAndCompare)
{
    // The line ending after the padding must not make the value unreadable.
    const NullOr<BasicAuthCredentials> parsed = ParseBasicAuth(Ref("dG11ZBq7fEV7y4Q=\r\n"));
    ASSERT_FALSE(parsed.IsNull());
    EXPECT_EQ(parsed.Value().User(), "tovek");
    EXPECT_EQ(parsed.Value().Password(), "pa:ss");
    EXPECT_TRUE(ParseBasicAuth(Ref(Base64("nocolon"))).IsNull());
    EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
    // A matching prefix is not enough: the lengths must agree too.
    EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
}

}  // namespace
