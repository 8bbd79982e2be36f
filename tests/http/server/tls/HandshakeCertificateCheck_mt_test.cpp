// The client certificate's check made inside the TLS handshake: the server's own port with client
// certificates requested, curl as the client. The verdict reaches the request with the check that made it,
// once per connection, made off the server loop's thread; a connection without a certificate, or a question
// from another check, has none.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../ServerFixture.h"
#include "../TLSTestFixture.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/tls/HandshakeCertificateCheck.h"

using namespace tlstest;

namespace {

// Valid for the certificate whose subject is "/CN=KIV Test Client"; counts its calls and the threads that
// made them.
class SubjectCheck : public HandshakeCertificateCheck {
public:
    // Judges by the subject alone and ignores the chain: "/CN=KIV Other Client" differs from the
    // expected string, so that certificate is refused. The lock is needed because the test's
    // thread reads the counters while handshakes run elsewhere.
    bool IsValid(X509* certificate, STACK_OF(X509)*) const override
    {
        char name[256];
        // Writes at most 256 bytes, the closing zero included; a longer subject is cut and so
        // cannot match.
        X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        thread = std::this_thread::get_id();
        return std::strcmp(name, "/CN=KIV Test Client") == 0;
    }

    mutable std::mutex mutex;
    mutable int calls = 0;
    mutable std::thread::id thread;
};

struct Seen {
    HandshakeCertificateVerdict own = HandshakeCertificateVerdict::None;
    HandshakeCertificateVerdict other = HandshakeCertificateVerdict::None;
    std::thread::id loop;
};

// Guards seen, which the server's thread writes and the test's thread reads.
std::mutex seenMutex;
Seen seen;
// Read by the request hook without a lock, so it is set before the server starts and cleared only
// after the server has been reset.
const HandshakeCertificateCheck* asked = nullptr;
// Never installed, so asking for its verdict must give None whatever the real check decided.
const SubjectCheck stranger;

class VerdictRecordingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    void OnNewRequest(const HTTPRequestPtr& request) override
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.own = request->connection.HandshakeVerdict(asked);
        seen.other = request->connection.HandshakeVerdict(&stranger);
        seen.loop = std::this_thread::get_id();
    }
};

class HandshakeCertificateCheckTest : public ::testing::Test {
protected:
    // Leaves the check uninstalled: each test installs it on the running server, which lets one of
    // them begin without any.
    void SetUp() override
    {
        StartOpenSSL();
        pair = MakeCredentials(dir.Path(), "KIV Test Server");
        valid = MakeCredentials(dir.Path(), "KIV Test Client");
        other = MakeCredentials(dir.Path(), "KIV Other Client");
        web.Write("index.htm", "<p>hello</p>");
        check = std::make_shared<SubjectCheck>();
        asked = check.get();
        HTTPServerConfiguration configuration = TestConfiguration(web.Path());
        configuration.UseSSLFlag = true;
        // Without this the server would not ask for a certificate, curl would send none, and every
        // verdict would be None.
        configuration.RequestClientCertificate = true;
        configuration.SSLCertificateFilePath = FileLocation(pair.certificate.c_str());
        configuration.SSLPrivateKeyFilePath = FileLocation(pair.key.c_str());
        running = RunningServer::With<VerdictRecordingServer>(configuration);
    }
    void TearDown() override
    {
        // The server goes first, so that no request still reads asked when it is cleared. The
        // removal also runs after a test that has already removed the check itself.
        running.reset();
        RemoveHandshakeCertificateCheck(check.get());
        asked = nullptr;
    }

    // Fetches the file with the credentials given (none without), and what the request saw.
    Seen Fetch(const Credentials* credentials)
    {
        std::string options = "-k";
        if (credentials) options += " --cert '" + credentials->certificate + "' --key '" + credentials->key + "'";
        std::string out;
        // Each call is a new curl process, hence a new connection with a handshake of its own. The
        // status is appended to the body, and 2>&1 puts curl's error text into the same string, so
        // a failed fetch explains itself in the comparison below.
        Shell("curl -s -S --max-time 60 -w ' %{http_code}' " + options + " 'https://127.0.0.1:" +
                  std::to_string(running->Port()) + "/index.htm' 2>&1",
              &out);
        EXPECT_EQ(out, "<p>hello</p> 200");
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen;
    }
    int Calls() const
    {
        std::lock_guard<std::mutex> lock(check->mutex);
        return check->calls;
    }

    // Members are destroyed in reverse order, so the log scope and the directories outlive the
    // server declared last.
    LoggerScope logs;
    TempDir dir;
    TempDir web;
    Credentials pair;
    Credentials valid;
    Credentials other;
    std::shared_ptr<SubjectCheck> check;
    std::unique_ptr<RunningServer> running;
};

TEST_F(HandshakeCertificateCheckTest, TheVerdictComesWithTheSessionFromTheCheckThatMadeIt)
{
    InstallHandshakeCertificateCheck(check);
    const struct {
        const Credentials* credentials;
        // An Invalid verdict does not end the connection: Fetch expects the page and a 200 in all
        // three cases.
        HandshakeCertificateVerdict verdict;
        int calls;
    } cases[] = {
        {&valid, HandshakeCertificateVerdict::Valid, 1},
        {&other, HandshakeCertificateVerdict::Invalid, 1},
        {nullptr, HandshakeCertificateVerdict::None, 0},
    };
    for (const auto& c : cases) {
        // The counter runs on through the cases, so the difference is compared: 0 to 1 for the
        // valid client, 1 to 2 for the other, then 2 to 2 without a certificate.
        const int before = Calls();
        const Seen got = Fetch(c.credentials);
        EXPECT_EQ(c.verdict, got.own) << (c.credentials ? c.credentials->certificate : "no certificate");
        EXPECT_EQ(HandshakeCertificateVerdict::None, got.other);
        EXPECT_EQ(c.calls, Calls() - before);
    }
}

TEST_F(HandshakeCertificateCheckTest, TheCheckRunsOffTheServerLoop)
{
    InstallHandshakeCertificateCheck(check);
    const Seen got = Fetch(&valid);
    // Had the check not run, its thread id would still be the default one, which differs from the
    // loop's, and the last comparison would pass without proving anything.
    ASSERT_EQ(HandshakeCertificateVerdict::Valid, got.own);
    std::lock_guard<std::mutex> lock(check->mutex);
    EXPECT_NE(got.loop, check->thread);
}

TEST_F(HandshakeCertificateCheckTest, WithoutAnInstalledCheckNoVerdictIsMade)
{
    EXPECT_EQ(HandshakeCertificateVerdict::None, Fetch(&valid).own);
    InstallHandshakeCertificateCheck(check);
    EXPECT_EQ(HandshakeCertificateVerdict::Valid, Fetch(&valid).own);
    // Another check installed since is not removed by the first one's removal.
    auto later = std::make_shared<SubjectCheck>();
    InstallHandshakeCertificateCheck(later);
    RemoveHandshakeCertificateCheck(check.get());
    // The later check now makes the verdict, but the request hook still asks about the first one,
    // so the answer is None although the certificate is valid.
    EXPECT_EQ(HandshakeCertificateVerdict::None, Fetch(&valid).own);
    RemoveHandshakeCertificateCheck(later.get());
    EXPECT_EQ(HandshakeCertificateVerdict::None, Fetch(&valid).own);
    std::lock_guard<std::mutex> lock(later->mutex);
    // Exactly one of the fetches reached the later check, the one between the two removals: this
    // shows that removing the first check left the later one installed, and that its own removal
    // took effect.
    EXPECT_EQ(1, later->calls);
}

}  // namespace
