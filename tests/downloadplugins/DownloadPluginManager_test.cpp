// The plug-in manager and its batches over a real "DownloadPlugins.db" and real plug-in processes (shell
// scripts): the schema version, protocol lookup, inbox messages, batches per protocol and pass, status
// reports, dead plug-ins, removal and suspension, and the refusal of inbox files others could have written.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "crypto/OpenSSLInitialization.h"
#include "downloadplugins/DownloadPluginFileChecks.h"
#include "downloadplugins/DownloadPluginManager.h"
#include "formats/JSONExceptions.h"
#include "platform/FileOperations.h"
#include "tests/downloadplugins/DownloadPluginTestSupport.h"

using namespace plugintest;

namespace {

class PluginManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    void SetUp() override
    {
        SuiteRoot();
        inbox = settings.Path("inbox");
        CreateDirectoryTree(Loc(inbox));
        CreateDirectoryTree(Loc(settings.Path("state")));
        ::chmod(inbox.c_str(), 0700);
        built = NowUnixTime();
        manager = std::make_unique<DownloadPluginManager>(settings, Loc(inbox), reports);
    }
    std::string Script(const std::string& name, const std::string& body)
    {
        const std::string path = settings.Path(name);
        WriteScript(path, body);
        return path;
    }
    void Message(const std::string& name, const std::string& json)
    {
        const std::string path = inbox + "/" + name;
        std::ofstream(path) << json;
        manager->ReceiveMessage(Loc(path));
        ::unlink(path.c_str());
    }
    void Add(const std::string& protocol, const std::string& program)
    {
        Message("plugin_add", "{\"message\":\"add\",\"protocol\":\"" + protocol + "\",\"location\":\"" + program + "\"}");
    }
    // A script that marks its start and then waits to be terminated, or until its test's folder is gone.
    std::string Waiter(const std::string& name)
    {
        return Script(name, "trap 'echo TERM >> \"" + settings.Path(name + ".terms") + "\"; exit 0' TERM\n"
                            "touch '" + settings.Path(name + ".started") + "'\n"
                            "while [ -d '" + settings.Root() + "' ]; do sleep 0.05; done\n");
    }
    // What the gather loop does with the inbox between mark and sweep.
    void ReceiveInbox()
    {
        const std::string listing = settings.Path("listing");
        std::system(("ls '" + inbox + "' > '" + listing + "'").c_str());
        std::istringstream names(ReadAll(listing));
        std::string name;
        while (std::getline(names, name)) {
            if (name.rfind("plugin_", 0) != 0) continue;
            try {
                manager->ReceiveMessage(Loc(inbox + "/" + name));
            } catch (const std::exception&) {
            }
            ::unlink((inbox + "/" + name).c_str());
        }
    }
    void Pass()
    {
        manager->MarkDeadPlugins();
        ReceiveInbox();
        manager->SweepDeadPlugins();
    }
    void WaitUntilNotRunning(int64_t batch)
    {
        const volatile int stop = 0;
        ASSERT_TRUE(manager->RunningBatches().at(batch).Process().Wait(stop, 60));
    }

    downloadtest::TestDownloadSettings settings;
    std::string inbox;
    RecordingReports reports;
    std::unique_ptr<DownloadPluginManager> manager;
    // The time just before the manager was built.
    int64_t built = 0;
};

TEST_F(PluginManagerTest, AFreshDatabaseHoldsVersionOneAndAnotherVersionIsRefused)
{
    EXPECT_EQ(manager->GetSchemaVersion().Value(), 1u);
    manager.reset();
    manager = std::make_unique<DownloadPluginManager>(settings, Loc(inbox), reports);
    EXPECT_EQ(manager->GetSchemaVersion().Value(), 1u);
    manager.reset();
    std::system(("sqlite3 '" + settings.Path("state/DownloadPlugins.db") + "' 'update DBINFO set Version = 2'").c_str());
    try {
        DownloadPluginManager refused(settings, Loc(inbox), reports);
        FAIL() << "version 2 accepted";
    } catch (const DownloadPluginException& failure) {
        EXPECT_STREQ(failure.what(), "Invalid download plugin SQLite database version");
    }
}

TEST_F(PluginManagerTest, ProtocolsMatchByteForByteAndAddReplaces)
{
    Add("ftp", "/opt/ftp-one");
    EXPECT_TRUE(manager->HasPluginFor(Url("ftp://host/file")));
    EXPECT_FALSE(manager->HasPluginFor(Url("FTP://host/file")));
    EXPECT_FALSE(manager->HasPluginFor(Url("no-scheme-here")));
    Add("ftp", "/opt/ftp-two");
    EXPECT_EQ(FixtureString(manager->PluginFor(U8("ftp")).Value().PathRef()), "/opt/ftp-two");
    EXPECT_EQ(FixtureString(manager->PluginFor(ConstData("ftp")).Value().PathRef()), "/opt/ftp-two");
    Message("plugin_rm", "{\"message\":\"remove\",\"protocol\":\"ftp\"}");
    EXPECT_FALSE(manager->HasPluginFor(Url("ftp://host/file")));
}

TEST_F(PluginManagerTest, MessagesThatCannotBeAppliedAreRejected)
{
    struct Case {
        const char* json;
        bool applied;
    };
    const Case cases[] = {
        {"{\"message\":\"add\",\"protocol\":\"x\"}", false},                        // no location key
        {"{\"message\":\"add\",\"protocol\":null,\"location\":\"/opt/x\"}", false},  // null protocol
        {"{\"message\":\"add\",\"protocol\":\"x\",\"location\":\"opt/x\"}", false},  // relative program
        {"{\"message\":\"status\",\"id\":null,\"status\":[]}", false},
        {"{\"message\":\"status\",\"id\":1,\"status\":[{\"id\":1,\"success\":true}]}", false},  // no "error"
        {"{\"message\":\"status\",\"id\":1,\"status\":[{\"id\":1,\"success\":true,\"error\":null}]}", true},
        {"{\"message\":\"ADD\",\"protocol\":\"x\",\"location\":\"/opt/x\"}", true},  // unrecognised: ignored
        {"[\"message\"]", false},
        {"not json", false},
    };
    for (const Case& c : cases) {
        bool applied = true;
        try {
            Message("plugin_case", c.json);
        } catch (const std::exception&) {
            applied = false;
        }
        EXPECT_EQ(applied, c.applied) << c.json;
    }
    EXPECT_FALSE(manager->HasPluginFor(Url("x://h/f")));
}

TEST_F(PluginManagerTest, InboxFilesOthersCouldWriteAreRefused)
{
    const std::string program = "/opt/plugin";
    const std::string json = "{\"message\":\"add\",\"protocol\":\"x\",\"location\":\"" + program + "\"}";
    const std::string writable = inbox + "/plugin_writable";
    std::ofstream(writable) << json;
    ::chmod(writable.c_str(), 0666);
    const std::string real = settings.Path("real-message");
    std::ofstream(real) << json;
    const std::string link = inbox + "/plugin_link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    for (const std::string& file : {writable, link})
        EXPECT_THROW(manager->ReceiveMessage(Loc(file)), DownloadPluginFileRefused) << file;
    EXPECT_FALSE(manager->HasPluginFor(Url("x://h/f")));

    // An inbox others may enter is made private again at start-up.
    ::chmod(inbox.c_str(), 0777);
    manager = std::make_unique<DownloadPluginManager>(settings, Loc(inbox), reports);
    struct stat info {};
    ASSERT_EQ(::stat(inbox.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(PluginManagerTest, OnePassGoesIntoOneBatchAndStatusesAreReportedOnce)
{
    const std::string program = Waiter("w");
    Add("fakeproto", program);
    manager->AddToBatch(Indexed(1, "fakeproto://h/1"), Loc(settings.Path("d1")));
    manager->AddToBatch(Indexed(2, "fakeproto://h/2"), Loc(settings.Path("d2")));
    manager->AddToBatch(Indexed(3, "fakeproto://h/3"), Loc(settings.Path("d3")));
    manager->StartBatch();
    ASSERT_EQ(manager->RunningBatches().size(), 1u);
    // Batch IDs count on from the time the manager was built (a second may have passed since).
    const int64_t batch = manager->RunningBatches().begin()->first;
    EXPECT_GE(batch, built);
    EXPECT_LE(batch, NowUnixTime());
    const DownloadPluginDownloads& downloads = manager->RunningBatches().at(batch).Downloads();
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads.begin()->first, 0);
    EXPECT_EQ(downloads.rbegin()->first, 2);
    ASSERT_TRUE(WaitForFile(settings.Path("w.started")));

    const std::string id = std::to_string(batch);
    Message("plugin_s1", "{\"message\":\"status\",\"id\":" + id + ",\"status\":[{\"id\":1,\"success\":false,\"error\":null}]}");
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].kind, Report::Failed);
    EXPECT_EQ(reports.reports[0].target, Indexed(2, "fakeproto://h/2"));
    EXPECT_EQ(reports.reports[0].error, "No error specified");
    Message("plugin_s2", "{\"message\":\"status\",\"id\":" + id + ",\"status\":[{\"id\":1,\"success\":true,\"error\":null}]}");
    EXPECT_EQ(reports.reports.size(), 1u) << "a second report of download 1 changes nothing";
    EXPECT_EQ(manager->RunningBatches().at(batch).Downloads().size(), 2u);

    // The next pass's download goes into a new batch with the next ID and its own process.
    manager->AddToBatch(Indexed(4, "fakeproto://h/4"), Loc(settings.Path("d4")));
    manager->StartBatch();
    ASSERT_EQ(manager->RunningBatches().size(), 2u);
    EXPECT_EQ(manager->RunningBatches().rbegin()->first, batch + 1);
    EXPECT_EQ(manager->RunningBatches().rbegin()->second.Downloads().begin()->first, 3);

    Message("plugin_s3", "{\"message\":\"status\",\"id\":" + id +
                             ",\"status\":[{\"id\":0,\"success\":true,\"error\":null},"
                             "{\"id\":2,\"success\":false,\"error\":\"\"}]}");
    ASSERT_EQ(reports.reports.size(), 3u);
    EXPECT_EQ(reports.reports[1].kind, Report::Succeeded);
    EXPECT_EQ(reports.reports[1].target, Indexed(1, "fakeproto://h/1"));
    EXPECT_EQ(reports.reports[2].error, "");
    EXPECT_EQ(manager->RunningBatches().count(batch), 0u) << "a finished batch is removed";
    // Unknown batch IDs change nothing.
    Message("plugin_s4", "{\"message\":\"status\",\"id\":1,\"status\":[{\"id\":3,\"success\":true,\"error\":null}]}");
    EXPECT_EQ(reports.reports.size(), 3u);
    manager->Suspend();
}

TEST_F(PluginManagerTest, APluginThatExitsAfterOneOfTwoReportsFailsTheOtherInThatPass)
{
    // Reports download 0 and exits; download 1 stays unreported.
    const std::string program = Script(
        "one.sh", "args=$(cat \"${1#--downloads=}\")\n"
                  "batch=$(printf '%s' \"$args\" | sed 's/^{\"id\":\\([0-9]*\\).*/\\1/')\n"
                  "printf '{\"message\":\"status\",\"id\":%s,\"status\":[{\"id\":0,\"success\":true,\"error\":null}]}' "
                  "\"$batch\" > '" + inbox + "/tmp.json'\n"
                  "mv '" + inbox + "/tmp.json' '" + inbox + "/plugin_'\"$batch\"\n");
    Add("fakeproto", program);
    manager->AddToBatch(Indexed(1, "fakeproto://h/1"), Loc(settings.Path("d1")));
    manager->AddToBatch(Indexed(2, "fakeproto://h/2"), Loc(settings.Path("d2")));
    manager->StartBatch();
    const int64_t batch = manager->RunningBatches().begin()->first;
    WaitUntilNotRunning(batch);
    ASSERT_TRUE(Exists(inbox + "/plugin_" + std::to_string(batch)));
    Pass();
    ASSERT_EQ(reports.reports.size(), 2u);
    EXPECT_EQ(reports.reports[0].kind, Report::Succeeded);
    EXPECT_EQ(reports.reports[1].kind, Report::Failed);
    EXPECT_EQ(reports.reports[1].target, Indexed(2, "fakeproto://h/2"));
    EXPECT_EQ(reports.reports[1].error, "The download plugin exited unexpectedly");
    EXPECT_TRUE(manager->RunningBatches().empty());
}

TEST_F(PluginManagerTest, APluginThatReportsEverythingAndExitsIsNotFailed)
{
    const std::string program = Script(
        "all.sh", "args=$(cat \"${1#--downloads=}\")\n"
                  "batch=$(printf '%s' \"$args\" | sed 's/^{\"id\":\\([0-9]*\\).*/\\1/')\n"
                  "printf '{\"message\":\"status\",\"id\":%s,\"status\":[{\"id\":0,\"success\":false,\"error\":\"nope\"}]}' "
                  "\"$batch\" > '" + inbox + "/tmp.json'\n"
                  "mv '" + inbox + "/tmp.json' '" + inbox + "/plugin_'\"$batch\"\n");
    Add("fakeproto", program);
    manager->AddToBatch(Indexed(1, "fakeproto://h/1"), Loc(settings.Path("d1")));
    manager->StartBatch();
    WaitUntilNotRunning(manager->RunningBatches().begin()->first);
    Pass();
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].error, "nope");
    EXPECT_TRUE(manager->RunningBatches().empty());
}

TEST_F(PluginManagerTest, AMissingProgramFailsEveryDownloadWithTheLaunchFailure)
{
    Add("fakeproto", "/nonexistent");
    manager->AddToBatch(Indexed(1, "fakeproto://h/1"), Loc(settings.Path("d1")));
    manager->AddToBatch(Indexed(2, "fakeproto://h/2"), Loc(settings.Path("d2")));
    manager->StartBatch();
    Pass();
    ASSERT_EQ(reports.reports.size(), 2u);
    for (const Report& report : reports.reports)
        EXPECT_EQ(report.error, "Failed to launch download plugin: No such file or directory");
    EXPECT_TRUE(manager->RunningBatches().empty());
}

TEST_F(PluginManagerTest, RemoveStopsTheRunningBatchOnceAndLaterStatusesAreIgnored)
{
    const std::string program = Waiter("w");
    Add("fakeproto", program);
    Add("other", program);
    manager->AddToBatch(Indexed(1, "fakeproto://h/1"), Loc(settings.Path("d1")));
    manager->AddToBatch(Indexed(2, "fakeproto://h/2"), Loc(settings.Path("d2")));
    manager->StartBatch();
    const int64_t batch = manager->RunningBatches().begin()->first;
    const DownloadPluginBaseProcess process = manager->RunningBatches().at(batch).Process();
    ASSERT_TRUE(WaitForFile(settings.Path("w.started")));
    Message("plugin_rm", "{\"message\":\"remove\",\"protocol\":\"fakeproto\"}");
    ASSERT_EQ(reports.reports.size(), 2u);
    EXPECT_EQ(reports.reports[0].kind, Report::Interrupted);
    EXPECT_EQ(reports.reports[0].target, Indexed(1, "fakeproto://h/1"));
    EXPECT_EQ(reports.reports[1].kind, Report::Interrupted);
    EXPECT_TRUE(manager->RunningBatches().empty());
    const volatile int stop = 0;
    EXPECT_TRUE(process.Wait(stop, 60));
    EXPECT_EQ(ReadAll(settings.Path("w.terms")), "TERM\n");
    Message("plugin_s", "{\"message\":\"status\",\"id\":" + std::to_string(batch) +
                            ",\"status\":[{\"id\":0,\"success\":true,\"error\":null}]}");
    EXPECT_EQ(reports.reports.size(), 2u);

    // A pending batch whose protocol lost its program fails at StartBatch.
    manager->AddToBatch(Indexed(3, "other://h/3"), Loc(settings.Path("d3")));
    Message("plugin_rm2", "{\"message\":\"remove\",\"protocol\":\"other\"}");
    manager->StartBatch();
    ASSERT_EQ(reports.reports.size(), 3u);
    EXPECT_EQ(reports.reports[2].error, "The download plugin has been deleted.");
}

TEST_F(PluginManagerTest, SuspendInterruptsEveryRunningDownloadAndTheBatchIsSweptLater)
{
    const std::string program = Waiter("w");
    Add("fakeproto", program);
    manager->AddToBatch(Indexed(1, "fakeproto://h/1"), Loc(settings.Path("d1")));
    manager->AddToBatch(Indexed(2, "fakeproto://h/2"), Loc(settings.Path("d2")));
    manager->StartBatch();
    ASSERT_TRUE(WaitForFile(settings.Path("w.started")));
    manager->Suspend();
    ASSERT_EQ(reports.reports.size(), 2u);
    EXPECT_EQ(reports.reports[0].kind, Report::Interrupted);
    EXPECT_EQ(reports.reports[1].kind, Report::Interrupted);
    EXPECT_EQ(manager->RunningBatches().size(), 1u);
    EXPECT_FALSE(manager->RunningBatches().begin()->second.Running());
    Pass();
    EXPECT_TRUE(manager->RunningBatches().empty());
    EXPECT_EQ(reports.reports.size(), 2u);
}

}  // namespace
