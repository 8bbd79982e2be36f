// The plug-in process contract with real child processes: the argument vector, the argument file, the
// launch-failure status file, Running, Kill (one SIGTERM, caught by the script's trap), the descriptors and
// signal mask the program inherits, and the refusal of programs others could have changed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLInitialization.h"
#include "downloadplugins/DownloadPluginFileChecks.h"
#include "downloadplugins/DownloadPluginProcess.h"
#include "downloadplugins/DownloadPluginText.h"
#include "platform/FileOperations.h"
#include "tests/downloadplugins/DownloadPluginTestSupport.h"

using namespace plugintest;

namespace {

std::vector<std::string> Argv(const std::string& path, const std::string& arguments)
{
    const Owned<char**, DisposeArgvByFree> argv = DownloadPluginBaseProcess::ComputeArgv(path, arguments);
    std::vector<std::string> out;
    for (char** entry = argv.Get(); *entry != nullptr; ++entry) out.emplace_back(*entry);
    return out;
}

class PluginProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    void SetUp() override
    {
        root = SuiteRoot().Path("case" + std::to_string(++counter));
        inbox = root + "/inbox";
        CreateDirectoryTree(Loc(inbox));
        ::chmod(inbox.c_str(), 0700);
    }
    std::string Script(const std::string& name, const std::string& body)
    {
        const std::string path = root + "/" + name;
        WriteScript(path, body);
        return path;
    }
    DownloadPluginDownloads TwoDownloads()
    {
        DownloadPluginDownloads downloads;
        const OpenSSLHashValue sha256 =
            MakeOpenSSLHashValueFromHex(ConstData("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"),
                                        kNID_sha256);
        downloads.emplace(7, std::make_pair(DownloadRequestTarget::Dynamic(5, sha256, 1234, Url("fakeproto://h/a")),
                                            Loc(root + "/dest 7")));
        downloads.emplace(8, std::make_pair(Indexed(2, "fakeproto://h/b"), Loc(root + "/dest8")));
        return downloads;
    }
    static int counter;
    std::string root;
    std::string inbox;
};

int PluginProcessTest::counter = 0;

TEST(PluginArgv, SplitsLikeTheProgramExpects)
{
    struct Case {
        const char* arguments;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"--downloads=\"/tmp/a b/tavrixQ\"", {"--downloads=/tmp/a b/tavrixQ"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"say \\\"hi\\\" there", {"say", "\"hi\"", "there"}},
        {"\\\"not quoted yet x", {"\"not", "quoted", "yet", "x"}},
        {"a\tb \t c", {"a", "b", "c"}},
        {"  \t lead and trail \t ", {"lead", "and", "trail"}},
        {"back\\slash \\x", {"back\\slash", "\\x"}},
        {"", {}},
        {" \t ", {}},
        {"\"\"", {""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected = {"/opt/my plugin\"x"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Argv("/opt/my plugin\"x", c.arguments), expected) << c.arguments;
    }
}

TEST_F(PluginProcessTest, ArgumentFileListsDownloadsAndTheProgramGetsItsPathAsOneArgument)
{
    const std::string seen = root + "/seen";
    // Copies its arguments and the argument file before the relay could delete it.
    const std::string program = Script("plug in.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + seen +
                                                         ".tmp'\ncp \"${1#--downloads=}\" '" + seen +
                                                         ".json'\nmv '" + seen + ".tmp' '" + seen + "'\n");
    const DownloadPluginDownloads downloads = TwoDownloads();
    std::string argumentFile;
    {
        const DownloadPluginProcess process =
            DownloadPluginProcess::StartProcess(Loc(program), 1700000000, downloads, Loc(inbox));
        argumentFile = FixtureString(process.ArgumentFile().PathRef());
        ASSERT_TRUE(WaitForFile(seen));
        EXPECT_EQ(ReadAll(seen), "--downloads=" + argumentFile + "\n");
        const volatile int stop = 0;
        EXPECT_TRUE(process.Wait(stop, 60));
        EXPECT_FALSE(process.Running());
        EXPECT_TRUE(Exists(argumentFile));
    }
    EXPECT_FALSE(Exists(argumentFile)) << "deleted with the last copy of the process";
    EXPECT_NE(argumentFile.find("/var/tmp/"), std::string::npos);
    EXPECT_NE(argumentFile.find("tavrix"), std::string::npos);
    EXPECT_NE(argumentFile.find("kiv root"), std::string::npos);
    EXPECT_EQ(Unescaped(ReadAll(seen + ".json")),
              "{\"id\":1700000000,\"inbox\":\"" + inbox + "\",\"downloads\":["
              "{\"id\":7,\"file\":\"" + root + "/dest 7\",\"url\":\"fakeproto://h/a\","
              "\"sha256\":{\"algorithm\":\"sha256\",\"value\":"
              "\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"},\"size\":1234},"
              "{\"id\":8,\"file\":\"" + root + "/dest8\",\"url\":\"fakeproto://h/b\","
              "\"sha1\":null,\"size\":null}]}");
}

TEST_F(PluginProcessTest, AMissingProgramLeavesALaunchFailureStatusInTheInbox)
{
    for (const std::string& program : {std::string("/nonexistent"), root + "/no/such/dir/plugin"}) {
        ::unlink((inbox + "/plugin_42").c_str());
        const DownloadPluginProcess process =
            DownloadPluginProcess::StartProcess(Loc(program), 42, TwoDownloads(), Loc(inbox));
        EXPECT_FALSE(process.Running());
        ASSERT_TRUE(Exists(inbox + "/plugin_42"));
        EXPECT_EQ(ReadAll(inbox + "/plugin_42"),
                  "{\"message\":\"status\",\"id\":42,\"status\":["
                  "{\"id\":7,\"success\":false,\"error\":\"Failed to launch download plugin: No such file or directory\"},"
                  "{\"id\":8,\"success\":false,\"error\":\"Failed to launch download plugin: No such file or directory\"}]}");
    }
}

TEST_F(PluginProcessTest, AnExecFailureInTheChildIsReportedByTheParent)
{
    // Executable but not a program the kernel can start.
    const std::string program = root + "/garbage";
    std::ofstream(program) << "\x7f" "ELF not really";
    ::chmod(program.c_str(), 0755);
    const DownloadPluginProcess process = DownloadPluginProcess::StartProcess(Loc(program), 43, TwoDownloads(), Loc(inbox));
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(process.ProcessID(), 0);
    const std::string message = ReadAll(inbox + "/plugin_43");
    EXPECT_NE(message.find("\"error\":\"Failed to launch download plugin: Exec format error\""), std::string::npos)
        << message;
}

TEST_F(PluginProcessTest, KillSendsOneSigtermToItsOwnChild)
{
    const std::string marker = root + "/terms";
    const std::string ready = root + "/ready";
    const std::string program =
        Script("sleeper.sh", "trap 'echo TERM >> \"" + marker + "\"; exit 0' TERM\ntouch '" + ready +
                                 "'\nwhile [ -d '" + root + "' ]; do sleep 0.05; done\n");
    DownloadPluginProcess process = DownloadPluginProcess::StartProcess(Loc(program), 44, TwoDownloads(), Loc(inbox));
    ASSERT_TRUE(WaitForFile(ready));
    EXPECT_TRUE(process.Running());
    DownloadPluginProcess copy = process;
    process.Kill();
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(process.ProcessID(), 0);
    process.Kill();  // nothing more: the ID is gone
    const volatile int stop = 0;
    EXPECT_TRUE(copy.Wait(stop, 60));
    EXPECT_FALSE(copy.Running());
    EXPECT_EQ(ReadAll(marker), "TERM\n");
    // A killed-and-reaped child's copy signals nothing any more, whatever now holds the PID.
    copy.Kill();
    EXPECT_EQ(ReadAll(marker), "TERM\n");
}

TEST_F(PluginProcessTest, NeverStartedIsNotRunning)
{
    const DownloadPluginBaseProcess process;
    EXPECT_FALSE(process.Running());
    EXPECT_FALSE(process.Notify(U8("x")));
}

TEST_F(PluginProcessTest, TheProgramInheritsNoDescriptorAndNoBlockedSignal)
{
    const std::string marker = root + "/leaked-marker";
    std::ofstream(marker) << "x";
    const int opened = ::open(marker.c_str(), O_RDONLY);  // not close-on-exec
    ASSERT_GE(opened, 0);
    const int leaked = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const std::string out = root + "/fds";
    // The mask is read by builtins only: a shell may block signals for a moment while it forks.
    const std::string program =
        Script("fds.sh", "while read key value; do [ \"$key\" = SigBlk: ] && blocked=$value; done < /proc/self/status\n"
                         "ls -l /proc/$$/fd > '" + out + ".tmp'\necho \"SigBlk: $blocked\" >> '" + out + ".tmp'\n"
                         "mv '" + out + ".tmp' '" + out + "'\n");
    const DownloadPluginProcess process = DownloadPluginProcess::StartProcess(Loc(program), 45, TwoDownloads(), Loc(inbox));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaked);
    ASSERT_TRUE(WaitForFile(out));
    const std::string listing = ReadAll(out);
    EXPECT_EQ(listing.find("leaked-marker"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(" 50 ->"), std::string::npos) << listing;
    const size_t blocked = listing.find("SigBlk:");
    ASSERT_NE(blocked, std::string::npos);
    EXPECT_EQ(listing.substr(blocked), "SigBlk: 0000000000000000\n");
}

TEST_F(PluginProcessTest, ProgramsOthersCouldChangeAreRefused)
{
    const std::string writable = Script("open.sh", "exit 0\n");
    ::chmod(writable.c_str(), 0777);
    const std::string notExecutable = Script("plain.sh", "exit 0\n");
    ::chmod(notExecutable.c_str(), 0644);
    const std::string link = root + "/link.sh";
    ASSERT_EQ(::symlink(Script("target.sh", "exit 0\n").c_str(), link.c_str()), 0);
    for (const std::string& program : {writable, notExecutable, link, root, std::string("relative/plugin.sh")}) {
        EXPECT_THROW(DownloadPluginProcess::StartProcess(Loc(program), 46, TwoDownloads(), Loc(inbox)),
                     DownloadPluginFileRefused)
            << program;
        EXPECT_FALSE(Exists(inbox + "/plugin_46")) << program;
    }
}

}  // namespace
