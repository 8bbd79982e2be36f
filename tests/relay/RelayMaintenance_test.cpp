// The relay's own maintenance in the running program: the action-site epoch check on the request road, and the
// health check's schedule and runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "RelayInProcess.h"
#include "RelayProcess.h"
#include "platform/SQLite.h"

using namespace relaytest;

namespace {

std::string Log(const RelayRoot& root)
{
    std::string text;
    for (const std::string& line : LogMessages(root)) text += line + "\n";
    return text;
}

std::string Url(const RelayRoot& root, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(root.Port()) + "/" + path;
}

int Count(const std::string& database, const std::string& table)
{
    SQLite::AutoDatabase db = SQLite::open_read_only(database.c_str());
    int count = -1;
    const std::string select = "select count(*) from " + table;
    SQLite::exec(db, select.c_str(),
                 [](void* out, int, char** values, char**) {
                     *static_cast<int*>(out) = std::stoi(values[0]);
                     return 0;
                 },
                 &count);
    return count;
}

void Execute(const std::string& database, const std::string& sql)
{
    SQLite::AutoDatabase db = SQLite::open_db(database.c_str());
    SQLite::exec(db, sql.c_str());
}

void SetClientEpoch(const RelayRoot& root, const std::string& epoch)
{
    WriteFileReplacing(root.ClientDir() + "/kivclient.config",
                       "[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nActionSiteEpoch = " + epoch + "\n");
}

bool RelayCopyIs(const RelayRoot& root, const std::string& epoch)
{
    std::istringstream lines(ReadWholeFile(root.RelayDir() + "/kivrelay.config"));
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 16, "ActionSiteEpoch ") != 0) continue;
        const auto value = line.find_first_not_of(" ", line.find('=') + 1);
        return value != std::string::npos && line.substr(value) == epoch;
    }
    return false;
}

TEST(RelayMaintenance, ANewActionSiteEpochEmptiesTheDownloadAndMailboxTablesAtTheNextRequest)
{
    RelayRoot root;
    root.WriteSettings();
    SetClientEpoch(root, "2026-01-01T00:00:00");
    const std::string downloads = root.RelayDir() + "/Mirror Server/config/DownloadState.db";
    const std::string mailboxes = root.WebRoot() + "/mailbox/Mailboxes.db";
    {
        // The first run only takes the epoch as its copy: nothing of an older one is known.
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        Curl(root, {Url(root, "masthead")});
        ASSERT_TRUE(stub::WaitUntil([&] { return RelayCopyIs(root, "2026-01-01T00:00:00"); }, 60)) << Log(root);
        relay.Signal(SIGTERM);
        ASSERT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    }
    // Actions and mailboxes of that epoch.
    Execute(downloads,
            "insert into URL_REQUESTS values (11, 3, 0, 0, NULL, NULL);"
            "insert into INDEXED_DOWNLOADS values (11, 0, 'http://127.0.0.9/a', 'sha1', "
            "'da39a3ee5e6b4b0d3255bfef95601890afd80709', 0, 0, 3, 0, 0, NULL, NULL);");
    Execute(mailboxes,
            "insert into COMPUTERS values (7, x'00', 0, NULL, 1, 64);"
            "insert into FILES values (1, 'da39a3ee5e6b4b0d3255bfef95601890afd80709', x'00');"
            "insert into COMPUTER_FILES values (7, 1, NULL);");

    SetClientEpoch(root, "2026-06-01T00:00:00");
    RelayProcess relay(root);
    ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
    // Nothing goes before a request asks.
    EXPECT_EQ(Count(downloads, "URL_REQUESTS"), 1);
    EXPECT_EQ(Count(mailboxes, "COMPUTERS"), 1);

    Curl(root, {Url(root, "masthead")});
    ASSERT_TRUE(stub::WaitUntil([&] { return RelayCopyIs(root, "2026-06-01T00:00:00"); }, 60)) << Log(root);
    for (const char* table : {"URL_REQUESTS", "INDEXED_DOWNLOADS", "DYNAMIC_DOWNLOADS"})
        EXPECT_EQ(Count(downloads, table), 0) << table;
    for (const char* table : {"COMPUTERS", "FILES", "COMPUTER_FILES"}) EXPECT_EQ(Count(mailboxes, table), 0) << table;
    // The server goes on serving.
    const CurlResult after = Curl(root, {Url(root, "qvmirror/downloads/ConnectivityTest")});
    EXPECT_EQ(after.headers.compare(0, 12, "HTTP/1.1 200"), 0) << after.headers;
    relay.Signal(SIGTERM);
    EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
}

TEST(RelayMaintenance, TheHealthCheckIsOffByDefaultAndRunsAtItsPeriodInSeconds)
{
    {
        RelayRoot root;
        root.Set("KIVRelay_Log_Verbose", "1");
        root.WriteSettings();
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        relay.Signal(SIGTERM);
        ASSERT_EQ(relay.WaitExit(), 0) << relay.Stderr();
        for (const std::string& line : LogMessages(root)) EXPECT_EQ(line.find("Health Check"), std::string::npos) << line;
    }
    {
        // A start-up delay of 0 minutes is raised to 1, with its critical line.
        RelayRoot root;
        root.Set("KIVRelay_HealthCheck_Enable", "1");
        root.Set("KIVRelay_HealthCheck_EnableAtStartup", "1");
        root.Set("KIVRelay_HealthCheck_DelayedStartUpMinutes", "0");
        root.Set("KIVRelay_Log_Verbose", "1");
        root.WriteSettings();
        RelayProcess relay(root);
        EXPECT_TRUE(WaitForLogLine(root, "Value for DelayedStartUpMinutes too low, reset to a minimum value of 1 minutes"))
            << relay.Stderr();
        EXPECT_TRUE(WaitForLogLine(root, "Health Check enabled every: 60 minute, starts in 1minute"));
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    }
    {
        // HealthCheckIntervalMinutes counts seconds: 1 runs the check a second after start-up.
        RelayRoot root;
        root.Set("KIVRelay_HealthCheck_Enable", "1");
        root.Set("KIVRelay_HealthCheck_HealthCheckIntervalMinutes", "1");
        root.Set("KIVRelay_Log_Verbose", "1");
        root.WriteSettings();
        RelayProcess relay(root);
        EXPECT_TRUE(WaitForLogLine(root, "Health Check enabled every: 60")) << relay.Stderr();
        EXPECT_TRUE(WaitForLogLine(root, "Health Check end")) << relay.Stderr();
        EXPECT_TRUE(LogHas(root, "Checking mirrored sites end"));
        EXPECT_TRUE(LogHas(root, "Checking mailbox end"));
        EXPECT_TRUE(LogHas(root, "Checking GatherState directories end"));
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    }
}

// The value of a client setting in the relay's settings file ("" when it has none).
std::string ClientSetting(const RelayRoot& root, const std::string& name)
{
    std::istringstream lines(ReadWholeFile(root.RelayDir() + "/kivrelay.config"));
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[') {
            inSection = line == "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_" + name + "]";
            continue;
        }
        if (inSection && line.compare(0, 6, "value ") == 0) {
            const auto value = line.find_first_not_of(" ", line.find('=') + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::string();
}

TEST(RelayMaintenance, TheGatherLoopTakesTheLocalClientsParentUntilTheClientRegisters)
{
    {
        RelayRoot root;
        root.Set("_Relay_Control_Server1", "http://127.0.0.9:52311");
        root.WriteSettings();
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        EXPECT_EQ(ClientSetting(root, "KIVGather_Comm_ParentRelayURL"),
                  "http://127.0.0.9:52311/cgi-bin/qvtrennavar/KIVGatherMirror.exe");
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    }
    {
        // A gather parent already set stays; a client parent that is no http(s) URL is not taken.
        RelayRoot root;
        root.Set("_Relay_Control_Server1", "http://127.0.0.9:52311");
        root.Set("KIVGather_Comm_ParentRelayURL", "http://127.0.0.8:52311/cgi-bin/qvtrennavar/KIVGatherMirror.exe");
        root.WriteSettings();
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        EXPECT_EQ(ClientSetting(root, "KIVGather_Comm_ParentRelayURL"),
                  "http://127.0.0.8:52311/cgi-bin/qvtrennavar/KIVGatherMirror.exe");
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    }
    {
        RelayRoot root;
        root.Set("_Relay_Control_Server1", "ftp://127.0.0.9");
        root.WriteSettings();
        RelayProcess relay(root);
        ASSERT_TRUE(WaitForListener(root.Port())) << relay.Stderr();
        EXPECT_EQ(ClientSetting(root, "KIVGather_Comm_ParentRelayURL"), "");
        relay.Signal(SIGTERM);
        EXPECT_EQ(relay.WaitExit(), 0) << relay.Stderr();
    }
}

}  // namespace
