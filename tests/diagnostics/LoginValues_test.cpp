// The login values: the SHA-1 Base64 form, the nonces, the session tokens and their expiry, the bounded
// nonce queue and the login page.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "diagnostics/CircularQueue.h"
#include "diagnostics/DigestText.h"
#include "diagnostics/RelayDiagnosticsLogin.h"
#include "diagnostics/SessionToken.h"
#include "formats/JSONParser.h"
#include "formats/JSONWriter.h"
#include "text/UStringBuilder.h"
#include "http/server/HTTPText.h"
#include "plugins/PlugInsTestSupport.h"

namespace {

using HTTPText::Ref;
using HTTPText::Std;

// OpenSSL is started once before the first test of the suite, since digests, nonces and new tokens
// depend on it.
class LoginValuesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pluginstest::StartOpenSSL(); }
};

TEST_F(LoginValuesTest, SHA1Base64DropsThePaddingOfTheDigest)
{
    // A SHA-1 digest has 20 bytes, which Base64 writes as 28 characters including one equals sign;
    // without it 27 remain.
    EXPECT_EQ("qZk+NkcGgWq6PiVxeFDCbJzQ2J0", Std(SHA1Base64(U8("abc"))));
    // The salt is appended to the text before hashing, with nothing between the two.
    EXPECT_EQ(Std(SHA1Base64(U8("abcsalt"))), Std(SHA1Base64Salted(U8("abc"), U8("salt"))));
}

TEST_F(LoginValuesTest, NoncesAre27Base64CharactersAndDiffer)
{
    // The set drops duplicates, so a final size of 20 means that no nonce came twice. The length
    // of 27 matches the unpadded digest form above.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string nonce = Std(RelayDiagnosticsLoginRnd());
        ASSERT_EQ(27u, nonce.size());
        EXPECT_EQ(std::string::npos, nonce.find_first_not_of(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
        seen.insert(nonce);
    }
    EXPECT_EQ(20u, seen.size());
}

TEST_F(LoginValuesTest, SecretsCompareByTheirWholeBytes)
{
    EXPECT_TRUE(SecretsEqual(U8("pass word"), U8("pass word")));
    // The pairs differ in the last byte, in length with a shared beginning, and by one side being
    // empty, so a comparison that stops early or looks at the shorter text only would fail.
    EXPECT_FALSE(SecretsEqual(U8("pass word"), U8("pass wore")));
    EXPECT_FALSE(SecretsEqual(U8("pass"), U8("pass word")));
    EXPECT_FALSE(SecretsEqual(U8(""), U8("x")));
    EXPECT_TRUE(SecretsEqual(U8(""), U8("")));
}

TEST_F(LoginValuesTest, ATokenTextHoldsAtMost128Bytes)
{
    // The limit is inclusive: 128 bytes are kept unchanged and 129 throw. A token made without a
    // text gets one of 88 characters, which stays within the limit.
    const std::string longest(128, 'a');
    EXPECT_EQ(longest, Std(SessionToken(Ref(longest)).Text()));
    const std::string tooLong(129, 'a');
    EXPECT_THROW(SessionToken(Ref(tooLong)), InvalidSessionToken);
    try {
        SessionToken token{Ref(tooLong)};
    } catch (const InvalidSessionToken& failure) {
        EXPECT_EQ("Invalid session token", Std(failure.uwhat()));
    }
    EXPECT_EQ(88u, SessionToken().Text().SizeInUnits());
}

TEST_F(LoginValuesTest, ATokenExpiresOneMicrosecondAfterItsLifetime)
{
    // A token whose age equals the lifetime is still valid; one microsecond more expires it.
    // ExpiredTokenDeleter removes nothing itself: it is a predicate holding the current time, and
    // it must draw the line at the same point as IsExpired.
    const TimeMark made(5000000000);
    const SessionToken token(U8("v"), made);
    EXPECT_FALSE(token.IsExpired(cSessionTokenLifetime, made + cSessionTokenLifetime));
    EXPECT_TRUE(token.IsExpired(cSessionTokenLifetime, made + cSessionTokenLifetime + TimeInterval(1)));
    EXPECT_FALSE(ExpiredTokenDeleter{made + cSessionTokenLifetime}(token));
    EXPECT_TRUE(ExpiredTokenDeleter{made + cSessionTokenLifetime + TimeInterval(1)}(token));
}

TEST_F(LoginValuesTest, TokensAreEqualByTextAlone)
{
    // The creation time takes no part in equality, so a token made from text received later equals
    // the stored one. Letter case and length do count.
    EXPECT_EQ(SessionToken(U8("v"), TimeMark(1)), SessionToken(U8("v"), TimeMark(99)));
    EXPECT_NE(SessionToken(U8("v")), SessionToken(U8("V")));
    EXPECT_NE(SessionToken(U8("v")), SessionToken(U8("vv")));
}

TEST_F(LoginValuesTest, TheJSONFormIsTheTextAlone)
{
    UStringBuilder<UTF8> out;
    JSONWriter writer(out);
    writer.BeginDocument();
    // Only the text is written, so the creation time is not carried through JSON.
    JSONSerialize(writer, SessionToken(U8("ab\"c")));
    writer.EndDocument();
    const AutoUString<UTF8> written = out.Finish();
    const std::string json = Std(written.Ref());
    EXPECT_EQ("\"ab\\\"c\"", json);
    SessionToken read(U8("x"));
    // Reading replaces the text the token already had. The length limit applies on this path too,
    // so 129 bytes throw just as they do in the constructor.
    JSONSerialize(ParseJSONToTree(Ref(json)), read);
    EXPECT_EQ("ab\"c", Std(read.Text()));
    const std::string tooLong = "\"" + std::string(129, 'a') + "\"";
    EXPECT_THROW(JSONSerialize(ParseJSONToTree(Ref(tooLong)), read), InvalidSessionToken);
}

TEST(CircularQueueTest, AFullQueueDropsItsOldestFirst)
{
    CircularQueue<int> queue(64);
    for (int i = 0; i < 64; ++i) queue.push_back(i);
    ASSERT_EQ(64u, queue.size());
    // The 65th item pushes out item 0, so the size stays at 64 and the front becomes 1.
    queue.push_back(64);
    ASSERT_EQ(64u, queue.size());
    EXPECT_EQ(1, queue.items().front());
    EXPECT_EQ(64, queue.items().back());

    // With a capacity of 0 a push is accepted without error and nothing is kept.
    CircularQueue<int> none(0);
    none.push_back(1);
    EXPECT_EQ(0u, none.size());
}

TEST_F(LoginValuesTest, TheLoginPagePostsPasswordAndNonceToRd)
{
    const std::string page = Std(RelayDiagnosticsLoginOut(U8("N0nce+/")));
    EXPECT_EQ(0u, page.find("<html><head>\t<title>Relay Diagnostics Login page</title></head><body>\t"
                            "<form action=\"/rd\" method=\"POST\">\t\t"
                            "Please, enter the password to access the Relay Diagnostics page:\t\t<br />"));
    EXPECT_NE(std::string::npos, page.find("<input type=\"password\" placeholder=\"Password\" name=\"password\" />"));
    // The nonce appears in the hidden field exactly as given, plus sign and slash included, so the
    // form can send it back unchanged.
    EXPECT_NE(std::string::npos, page.find("<input type=\"hidden\" name=\"rnd\" value=\"N0nce+/\" />\t</form></body></html>"));
    EXPECT_EQ(std::string::npos, page.find("wrong"));
}

TEST_F(LoginValuesTest, AfterAWrongPasswordTheLoginPageSaysSoAndIsOtherwiseTheSame)
{
    const std::string plain = Std(RelayDiagnosticsLoginOut(U8("N0nce+/")));
    const std::string after = Std(RelayDiagnosticsLoginOut(U8("N0nce+/"), true));
    const std::string note = "<strong>The password was wrong.</strong> ";
    const std::size_t at = after.find(note);
    // The position is used for cutting below, so the test stops here if the note is missing.
    ASSERT_NE(std::string::npos, at);
    // Cutting the note out must give the plain page again, and its position is where the plain
    // page has its prompt, so the note stands directly before the prompt.
    EXPECT_EQ(after.substr(0, at) + after.substr(at + note.size()), plain);
    EXPECT_EQ(at, plain.find("Please, enter the password"));
}

}  // namespace
