// The real relay program under a temporary root: start-up lines, plain HTTP and TLS on one port, the stop,
// the start-up failures with their lines and status, a second instance, a busy port, authenticating mode.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "RelayProcess.h"
#include "support/HTTPTestPeer.h"

using namespace relaytest;

namespace {

std::string Url(const char* scheme, const RelayRoot& root, const std::string& path)
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(root.Port()) + "/" + path;
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// Position of the first line equal to the message, or -1.
long LinePosition(const RelayRoot& root, const std::string& message)
{
    const std::vector<std::string> lines = LogMessages(root);
    const auto found = std::find(lines.begin(), lines.end(), message);
    return found == lines.end() ? -1 : found - lines.begin();
}

bool AnyLineStartsWith(const RelayRoot& root, const std::string& head)
{
    const std::vector<std::string> lines = LogMessages(root);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return StartsWith(line, head); });
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

// The main road: start-up lines in order, a file over plain HTTP and over TLS on the same port (the TLS one
// verified against the development root), and SIGTERM ending it in order with status 0. Started with umask 0,
// the folders the relay makes are still 0755.
TEST(RelayProgram, ServesPlainAndTLSOnOnePortAndStopsInOrder)
{
    RelayRoot root;
    root.WriteWebFile("page.html", "<p>relay page</p>\n");
    // A secret left in clear in the settings goes into the relay's password file at start-up.
    root.Set("KIVRelay_Diagnostics_Password", "clear-text-secret-4711");
    root.WriteSettings();
    Launch launch;
    launch.umask = 0;
    RelayProcess relay(root, launch);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();

    const CurlResult plain = Curl(root, {Url("http", root, "page.html")});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.body, "<p>relay page</p>\n");
    EXPECT_NE(plain.headers.find("Content-Type: text/html"), std::string::npos) << plain.headers;
    const CurlResult tls = Curl(root, {"--cacert", PKIFile("root.cert.pem"), Url("https", root, "page.html")});
    EXPECT_EQ(tls.exitCode, 0);
    EXPECT_EQ(tls.body, "<p>relay page</p>\n");
    EXPECT_NE(tls.headers.find("Content-Type: text/html"), std::string::npos) << tls.headers;
    // The mirror's connectivity test file, made at start-up, empty.
    const CurlResult connectivity = Curl(root, {Url("http", root, "qvmirror/downloads/ConnectivityTest")});
    EXPECT_EQ(connectivity.headers.compare(0, 12, "HTTP/1.1 200"), 0) << connectivity.headers;
    EXPECT_EQ(connectivity.body, "");

    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();

    const std::vector<std::string> lines = LogMessages(root);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_TRUE(StartsWith(lines[0], "Tavrix Relay version 10.0.0.0 built for ")) << lines[0];
    EXPECT_NE(lines[0].find(" running on sysname:Linux release:"), std::string::npos) << lines[0];
    EXPECT_TRUE(StartsWith(lines[1], "Soft Limit for Max Open Files: ")) << lines[1];
    EXPECT_EQ(lines[1].back(), '.');
    EXPECT_TRUE(StartsWith(lines[2], "Using cURL library - ")) << lines[2];
    EXPECT_EQ(lines[3], "OpenSSL Initialized (Non-FIPS Mode)");
    EXPECT_TRUE(StartsWith(lines[4], "Using OpenSSL crypto library libKIVcrypto - OpenSSL 3.")) << lines[4];
    // The deployment masthead's allow-lists and the cipher list in force, logged at every start.
    EXPECT_TRUE(AnyLineStartsWith(root, "Signature Algorithms: "));
    EXPECT_TRUE(AnyLineStartsWith(root, "Download Algorithms: "));
    EXPECT_TRUE(AnyLineStartsWith(root, "TLS Cipher List: "));
    const long stopRequest = LinePosition(root, "KIV Relay received stop request");
    const long shuttingDown = LinePosition(root, "KIV Relay shutting down");
    ASSERT_GE(stopRequest, 0);
    EXPECT_GT(shuttingDown, stopRequest);

    struct stat info;
    ASSERT_EQ(stat((root.RelayDir() + "/TrustedDownloadCerts").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // The databases of the object graph were built: the registration list's and the mailboxes'.
    EXPECT_TRUE(Exists(root.RelayDir() + "/ClientRegisterData/registrationlist.db"));
    EXPECT_TRUE(Exists(root.WebRoot() + "/mailbox/Mailboxes.db"));

    const std::string passwords = stub::ReadFile(root.RelayDir() + "/kivrelay.obf");
    EXPECT_NE(passwords.find("KIVRelay_Diagnostics_Password"), std::string::npos) << passwords;
    EXPECT_EQ(passwords.find("clear-text-secret-4711"), std::string::npos);
    EXPECT_EQ(stub::ReadFile(root.RelayDir() + "/kivrelay.config").find("clear-text-secret-4711"), std::string::npos);
}

struct StartFailure {
    const char* name;
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> settings;
    std::vector<std::string> lines;  // consecutive at the end of the log
};

class RelayStartFailure : public testing::TestWithParam<StartFailure> {};

// Each failure ends the relay with status 1 after its lines, before the single-instance lock is taken or any
// stored data is opened.
TEST_P(RelayStartFailure, LogsItsLinesAndExitsWithoutTouchingStoredData)
{
    const StartFailure& failure = GetParam();
    RelayRoot root;
    for (const auto& setting : failure.settings) root.Set(setting.first, setting.second);
    root.WriteSettings();
    Launch launch;
    launch.environment = failure.environment;
    for (auto& entry : launch.environment) {
        if (entry.second == "{empty dir}") {
            entry.second = root.Path() + "/emptylib";
            mkdir(entry.second.c_str(), 0755);
        } else if (entry.second == "{incomplete}") {
            entry.second = BinaryDir() + "/crypto-fixtures/incomplete";
        }
    }
    RelayProcess relay(root, launch);
    EXPECT_EQ(relay.WaitExit(), 1) << relay.Stderr();

    const std::vector<std::string> lines = LogMessages(root);
    ASSERT_GE(lines.size(), failure.lines.size());
    const std::vector<std::string> last(lines.end() - static_cast<long>(failure.lines.size()), lines.end());
    for (size_t i = 0; i < failure.lines.size(); ++i) {
        if (failure.lines[i].back() == '*')
            EXPECT_TRUE(StartsWith(last[i], failure.lines[i].substr(0, failure.lines[i].size() - 1))) << last[i];
        else
            EXPECT_EQ(last[i], failure.lines[i]);
    }
    EXPECT_TRUE(StartsWith(lines[0], "Tavrix Relay version ")) << lines[0];
    EXPECT_FALSE(Exists(root.RelayDir() + "/.KIVServiceRunning.write"));
    EXPECT_FALSE(Exists(root.RelayDir() + "/ClientRegisterData"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelayStartFailure,
    testing::Values(
        StartFailure{"NoMastheadVariable",
                     {{"KIVClientActionMastheadPath", ""}},
                     {},
                     {"Environment variable KIVClientActionMastheadPath missing.",
                      "Unable to determine location of action masthead. Exiting."}},
        StartFailure{"EmptyLibraryDirectory", {{"KIV_LIBPATH", "{empty dir}"}}, {}, {"Missing libKIVcrypto library."}},
        StartFailure{"LibraryLacksAName",
                     {{"KIV_LIBPATH", "{incomplete}"}},
                     {},
                     {"Missing function '*"}},
        StartFailure{"FipsRequired",
                     {},
                     {{"KIVClient_Cryptography_FipsMode", "Required"}},
                     {"*", "Failed FIPS setup! Exiting."}}),
    [](const testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

// A masthead that requires FIPS cryptography starts the crypto layer in FIPS mode, which this machine cannot give;
// the client setting "NONE" overrides the masthead.
TEST(RelayProgram, MastheadFipsRequirementAndTheClientOverride)
{
    RelayRoot root;
    root.WriteMasthead(DevelopmentMasthead("x-kiv-require-fips-cryptography: 1"));
    RelayProcess required(root);
    EXPECT_EQ(required.WaitExit(), 1) << required.Stderr();
    EXPECT_EQ(LogMessages(root).back(), "Failed FIPS setup! Exiting.");

    root.Set("KIVClient_Cryptography_FipsMode", "NONE");
    root.WriteSettings();
    RelayProcess overridden(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << overridden.Stderr();
    overridden.Signal(SIGTERM);
    EXPECT_EQ(overridden.WaitExit(), 0);
    const std::vector<std::string> lines = LogMessages(root);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "OpenSSL Initialized (Non-FIPS Mode)"), 1);
}

// The lacking name is the one the fixture library leaves out, and the line names it exactly.
TEST(RelayProgram, AMissingCryptoFunctionIsNamed)
{
    RelayRoot root;
    Launch launch;
    launch.environment["KIV_LIBPATH"] = BinaryDir() + "/crypto-fixtures/incomplete";
    RelayProcess relay(root, launch);
    EXPECT_EQ(relay.WaitExit(), 1) << relay.Stderr();
    const std::vector<std::string> lines = LogMessages(root);
    ASSERT_FALSE(lines.empty()) << relay.Stderr();
    const std::string& last = lines.back();
    ASSERT_TRUE(StartsWith(last, "Missing function '")) << last;
    const std::string name = last.substr(18, last.find('\'', 18) - 18);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(last, "Missing function '" + name + "' in libKIVcrypto library.");
}

// A missing storage setting is said at "critical", and the status is 1.
TEST(RelayProgram, MissingStoragePathIsLoggedAndFails)
{
    RelayRoot root;
    root.WithoutStoragePath();
    root.WriteSettings();
    RelayProcess relay(root);
    EXPECT_EQ(relay.WaitExit(), 1) << relay.Stderr();
    EXPECT_TRUE(LogHas(root, "Error detected during service run: Missing configuration setting "
                             "Software\\Tavrix\\Trennavar Server\\GlobalOptions\\StoragePath"))
        << stub::ReadFile(root.LogFile());
}

// The server trusts clients through the deployment masthead's chains: without the file it cannot be built.
TEST(RelayProgram, MissingMastheadFileFailsTheServer)
{
    RelayRoot root;
    unlink((root.RelayDir() + "/actionsite.afxm").c_str());
    RelayProcess relay(root);
    EXPECT_EQ(relay.WaitExit(), 1) << relay.Stderr();
    EXPECT_TRUE(AnyLineStartsWith(root, "Error detected during RelayRun() :")) << stub::ReadFile(root.LogFile());
    EXPECT_FALSE(LogHas(root, "KIV Relay shutting down"));
}

// A second relay on the same storage is refused after its own version line, and leaves the first one's files
// as they were; the first goes on serving.
TEST(RelayProgram, SecondInstanceIsRefused)
{
    RelayRoot root;
    // The first relay's gather loop tests connectivity once at start-up and stores the result in the settings
    // file; after a failed test it would test (and store) again a minute later, which is switched off here.
    root.Set("KIVGather_ConnectivityTest_FailureInterval", "0");
    root.WriteSettings();
    root.WriteWebFile("a.txt", "first\n");
    RelayProcess first(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << first.Stderr();
    // Its last start-up line is written: the two processes keep their own positions in the shared log file, so
    // the second one's lines must come after everything the first writes while both run.
    ASSERT_TRUE(WaitForLogLine(root, "No client certificate exists at " + root.ClientDir() +
                                         "/KeyStorage/__ClientCertLegacy.crt"));
    const std::string database = root.RelayDir() + "/ClientRegisterData/registrationlist.db";
    const std::string settings = root.RelayDir() + "/kivrelay.config";
    // Its own last start-up write to the settings file, which the gather loop's thread makes when it will (a
    // loaded machine may put it after the line above): the files are taken as they are once it is there.
    ASSERT_TRUE(stub::WaitUntil(
        [&] { return stub::ReadFile(settings).find("ConnectivityTestResult") != std::string::npos; }, 60))
        << stub::ReadFile(settings);
    struct stat databaseBefore, settingsBefore;
    ASSERT_EQ(stat(database.c_str(), &databaseBefore), 0);
    ASSERT_EQ(stat(settings.c_str(), &settingsBefore), 0);
    const std::string settingsText = stub::ReadFile(settings);

    RelayProcess second(root);
    EXPECT_EQ(second.WaitExit(), 1) << second.Stderr();
    EXPECT_EQ(second.Stderr(), "KIVService is already running.\n");
    EXPECT_TRUE(LogHas(root, "Another instance of KIVRelay is already running! Exiting."));
    const std::vector<std::string> lines = LogMessages(root);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return StartsWith(line, "Tavrix Relay version "); }),
              2);

    struct stat databaseAfter, settingsAfter;
    ASSERT_EQ(stat(database.c_str(), &databaseAfter), 0);
    ASSERT_EQ(stat(settings.c_str(), &settingsAfter), 0);
    EXPECT_EQ(databaseAfter.st_mtim.tv_nsec, databaseBefore.st_mtim.tv_nsec);
    EXPECT_EQ(databaseAfter.st_mtim.tv_sec, databaseBefore.st_mtim.tv_sec);
    EXPECT_EQ(databaseAfter.st_ino, databaseBefore.st_ino);
    EXPECT_EQ(settingsAfter.st_ino, settingsBefore.st_ino);
    EXPECT_EQ(stub::ReadFile(settings), settingsText);

    EXPECT_EQ(Curl(root, {Url("http", root, "a.txt")}).body, "first\n");
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(), 0);
    // The first relay's last lines went after the second one's (the log is appended to), not over them.
    const long refused = LinePosition(root, "Another instance of KIVRelay is already running! Exiting.");
    const long stopped = LinePosition(root, "KIV Relay shutting down");
    EXPECT_NE(refused, -1) << stub::ReadFile(root.LogFile());
    EXPECT_GT(stopped, refused) << stub::ReadFile(root.LogFile());
}

// While the port is taken the relay logs the retry line and waits; a stop ends the wait at once.
TEST(RelayProgram, BusyPortRetriesUntilStopped)
{
    RelayRoot root;
    // Beside the root's own hold on the port (SO_REUSEADDR).
    const int holder = testpeer::ListenOn("127.0.0.1", root.Port(), true, 1);
    ASSERT_GE(holder, 0);

    RelayProcess relay(root);
    const std::string retryLine = "Unable to start http server: socket may already be in use on port " +
                                  std::to_string(root.Port()) + ",  next retry in 30 seconds";
    ASSERT_TRUE(WaitForLogLine(root, retryLine)) << stub::ReadFile(root.LogFile());
    const auto signalled = std::chrono::steady_clock::now();
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    // The wait ends on the stop event: no second try, and the exit comes before the retry would have been due (the
    // one time here that is compared is the relay's own 30 s, far above a stop on a quiet machine).
    const std::vector<std::string> lines = LogMessages(root);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), retryLine), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
    EXPECT_GT(LinePosition(root, "KIV Relay shutting down"), LinePosition(root, "KIV Relay received stop request"));
    close(holder);
}

// Without certificate files, and with mixed mode switched off in the settings, the port still takes plain HTTP
// and TLS: the server makes its own credentials.
TEST(RelayProgram, GeneratedCredentialsServeTLSWhateverMixedModeSays)
{
    RelayRoot root;
    root.UseGeneratedTLSCredentials();
    root.Set("KIVRelay_HTTPServer_AllowSSLMixedMode", "0");
    root.WriteSettings();
    root.WriteWebFile("a.txt", "mixed\n");
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    EXPECT_EQ(Curl(root, {Url("http", root, "a.txt")}).body, "mixed\n");
    const CurlResult tls = Curl(root, {"-k", Url("https", root, "a.txt")});
    EXPECT_EQ(tls.exitCode, 0);
    EXPECT_EQ(tls.body, "mixed\n");
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0);
}

// "HeadersSizeLimit" (KiB) bounds the header fields of every request the server reads.
TEST(RelayProgram, HeaderSizeLimitComesFromTheSettings)
{
    RelayRoot root;
    root.Set("KIVRelay_HTTPServer_HeadersSizeLimit", "2");
    root.WriteSettings();
    root.WriteWebFile("a.txt", "small\n");
    // A plain file where the trusted download certificates folder goes is left alone, without a line.
    const std::string certificates = root.RelayDir() + "/TrustedDownloadCerts";
    FILE* placeholder = fopen(certificates.c_str(), "w");
    ASSERT_NE(placeholder, nullptr);
    fclose(placeholder);
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    EXPECT_EQ(Curl(root, {Url("http", root, "a.txt")}).body, "small\n");
    const CurlResult large = Curl(root, {"-H", "x-large: " + std::string(3000, 'a'), Url("http", root, "a.txt")});
    EXPECT_NE(large.body, "small\n") << large.headers;
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0);
    struct stat info;
    ASSERT_EQ(stat(certificates.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_FALSE(AnyLineStartsWith(root, "Error in creating appCaCert path: "));
}

// The epoch check behind the requests: a new epoch the client writes on disk while the relay serves is seen by a
// later request (the server looks at most once a second, so not by every one); the relay then deletes the old
// epoch's actions and mailboxes and keeps the new epoch as its copy.
TEST(RelayProgram, ANewClientEpochOnDiskIsSeenByALaterRequest)
{
    RelayRoot root;
    root.WriteWebFile("a.txt", "small\n");
    const std::string clientFile = root.ClientDir() + "/kivclient.config";
    const std::string relayFile = root.RelayDir() + "/kivrelay.config";
    const auto writeClientEpoch = [&](const std::string& epoch) {
        // As the client saves its file: a new one renamed in place.
        const std::string temporary = clientFile + ".new";
        FILE* out = fopen(temporary.c_str(), "w");
        ASSERT_NE(out, nullptr);
        fprintf(out, "[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nActionSiteEpoch = %s\n", epoch.c_str());
        ASSERT_EQ(fclose(out), 0);
        ASSERT_EQ(rename(temporary.c_str(), clientFile.c_str()), 0);
    };
    const auto relayCopyIs = [&](const char* epoch) {
        return stub::ReadFile(relayFile).find(epoch) != std::string::npos;
    };
    writeClientEpoch("epoch-one-4711");
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    // The first request checks at once: the client's epoch becomes the copy.
    EXPECT_EQ(Curl(root, {Url("http", root, "a.txt")}).body, "small\n");
    EXPECT_TRUE(relayCopyIs("epoch-one-4711"));

    writeClientEpoch("epoch-two-4711");
    // The request that sees the change may lose its answer: the deletion closes the connections that are writing.
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        Curl(root, {"--max-time", "5", Url("http", root, "a.txt")});
        seen = relayCopyIs("epoch-two-4711");
        if (!seen) usleep(100000);
    }
    EXPECT_TRUE(seen) << stub::ReadFile(relayFile);
    EXPECT_FALSE(relayCopyIs("epoch-one-4711"));
    EXPECT_EQ(Curl(root, {Url("http", root, "a.txt")}).body, "small\n");
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0);
}

// Authenticating mode without the relay's client credentials refuses to serve: its line, no port, status 1.
TEST(RelayProgram, AuthenticatingModeNeedsClientCredentials)
{
    RelayRoot root;
    root.Set("KIVRelay_Comm_Authenticating", "2");
    root.WriteSettings();
    RelayProcess relay(root);
    EXPECT_EQ(relay.WaitExit(), 1) << relay.Stderr();
    EXPECT_TRUE(LogHas(root,
                       "Cannot start in authenticating mode: the client certificates either do not exist or are not "
                       "valid. The client must perform a successful key exchange before authenticating mode can be "
                       "used."));
    EXPECT_TRUE(LogHas(root, "KIV Relay shutting down"));
}

// With its client credentials the relay serves TLS with its own client certificate; in authenticating mode a
// plain request is sent to https, and a loopback client over TLS is allowed without a certificate.
TEST(RelayProgram, AuthenticatingModeRedirectsPlainRequestsAndServesLoopbackOverTLS)
{
    RelayRoot root;
    root.InstallClientCredentials();
    root.Set("KIVRelay_Comm_Authenticating", "1");
    root.WriteSettings();
    root.WriteWebFile("a.txt", "secure\n");
    // An existing connectivity test file is left as it is.
    const std::string connectivity = root.WebRoot() + "/qvmirror/downloads/ConnectivityTest";
    ASSERT_EQ(std::system(("mkdir -p '" + root.WebRoot() + "/qvmirror/downloads'").c_str()), 0);
    root.WriteWebFile("qvmirror/downloads/ConnectivityTest", "kept");
    chmod(connectivity.c_str(), 0600);
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();

    const CurlResult plain = Curl(root, {Url("http", root, "a.txt")});
    EXPECT_NE(plain.headers.find("301"), std::string::npos) << plain.headers;
    EXPECT_NE(plain.headers.find("Location: https://127.0.0.1:" + std::to_string(root.Port()) + "/a.txt"),
              std::string::npos)
        << plain.headers;
    // The relay's own client certificate, sent with its CA (the owner); the client knows the rest of the chain.
    const std::string trusted = root.Path() + "/trusted.pem";
    {
        const std::string text =
            stub::ReadFile(PKIFile("registrar.cert.pem")) + stub::ReadFile(PKIFile("root.cert.pem"));
        FILE* out = fopen(trusted.c_str(), "w");
        ASSERT_NE(out, nullptr);
        fputs(text.c_str(), out);
        fclose(out);
    }
    const std::string file = Url("https", root, "a.txt");
    const auto withHeader = [&](const std::string& header) {
        return Curl(root, {"--cacert", trusted, "-H", header, file});
    };
    const CurlResult tls = Curl(root, {"--cacert", trusted, file});
    EXPECT_EQ(tls.exitCode, 0);
    EXPECT_EQ(tls.body, "secure\n");
    // A client address named in a header counts only from a trusted forwarding proxy (there is none).
    const CurlResult named = withHeader("x-kiv-dmz-address: 10.9.9.9");
    EXPECT_EQ(named.body, "secure\n");
    // The server answers these itself: a refreshed client certificate from loopback, a DMZ persistent request.
    const CurlResult refreshed = withHeader("x-kiv-client-certificate-refreshed-notification: 1");
    EXPECT_EQ(refreshed.headers.compare(0, 12, "HTTP/1.1 200"), 0) << refreshed.headers;
    EXPECT_EQ(refreshed.body, "");
    const CurlResult dmz = withHeader("x-kiv-dmz-persistent-header: 1");
    EXPECT_EQ(dmz.headers.compare(0, 12, "HTTP/1.1 403"), 0) << dmz.headers;

    relay.Signal(SIGINT);
    EXPECT_EQ(relay.WaitExit(), 0);
    EXPECT_EQ(stub::ReadFile(connectivity), "kept");
    struct stat info;
    ASSERT_EQ(stat(connectivity.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // With this machine as a trusted proxy the named address replaces the peer's: no longer loopback, and
    // without a valid client certificate the file is refused.
    root.Set("KIVRelay_HTTPServer_TrustedForwardingProxies", "127.0.0.1");
    root.WriteSettings();
    RelayProcess proxied(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << proxied.Stderr();
    const CurlResult forwarded = withHeader("x-kiv-dmz-address: 10.9.9.9");
    EXPECT_EQ(forwarded.headers.compare(0, 12, "HTTP/1.1 403"), 0) << forwarded.headers;
    EXPECT_EQ(Curl(root, {"--cacert", trusted, file}).body, "secure\n");
    proxied.Signal(SIGTERM);
    EXPECT_EQ(proxied.WaitExit(), 0);
}
