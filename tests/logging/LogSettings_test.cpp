/*
 * Checks that the log settings and the task periods follow the relay's settings store at each
 * question, with no restart or new object in between. The fixture points KIV_ROOT at a fresh
 * directory tree, the tests store values through ConfigurationNumber and ConfigurationString, and
 * then read them back through ReadRelayLogSettings, the file writer or the scheduler hooks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "RecordingLogWriter.h"
#include "logging/LogFileStatusUpdaterLogWriter.h"
#include "logging/RelayTaskSchedulerHooks.h"
#include "settings/ConfigurationNumber.h"
#include "text/EncodingCast.h"

namespace {

// The relay's settings under a temporary KIV_ROOT.
class LogSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv-logsettings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // Parents come first, since mkdir creates one level at a time.
        for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
            mkdir((root + dir).c_str(), 0755);
        // The temporary stream creates an empty file and closes it at once, so each test starts
        // with nothing stored.
        std::ofstream(root + "/var/opt/KIVRelay/kivrelay.config");
        setenv("KIV_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KIV_ROOT");
        std::system(("rm -rf '" + root + "'").c_str());
    }

    static void SetVerbose(uint32_t value)
    {
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Log"), U8("Verbose"), 0).Set(value);
    }
    static void SetEnabledLogs(const char* text)
    {
        ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("Log"), U8("EnabledLogs"), U8(""))
            .Set(EncodingCast<UTF8>(text));
    }

    std::string root;
};

}  // namespace

TEST_F(LogSettingsTest, TheFileWriterReadsTheRelaysLogSettingsOnEveryQuestion)
{
    LogFileStatusUpdater file(U8(""), 0, 10);
    // Built once and asked after each change below, so an answer kept inside the writer would
    // show.
    LogFileStatusUpdaterLogWriter writer(file, false);

    EXPECT_FALSE(ReadRelayLogSettings().verbose);
    EXPECT_EQ(ToStd(ReadRelayLogSettings().enabledLogs.Ref()), "");
    EXPECT_TRUE(writer.IsWriting(U8("critical")));
    EXPECT_FALSE(writer.IsWriting(U8("debug")));

    SetVerbose(1);  // no list stored: "all"
    EXPECT_EQ(ToStd(ReadRelayLogSettings().enabledLogs.Ref()), "all");
    EXPECT_TRUE(writer.IsWriting(U8("debug")));
    // "all" does not include "audit".
    EXPECT_FALSE(writer.IsWriting(U8("audit")));

    // The exclusion wins over "all" for "debug" and leaves the other categories on.
    SetEnabledLogs("all;!debug");
    EXPECT_FALSE(writer.IsWriting(U8("debug")));
    EXPECT_TRUE(writer.IsWriting(U8("timing")));

    SetVerbose(0);  // the list alone enables nothing
    EXPECT_FALSE(writer.IsWriting(U8("timing")));
}

TEST_F(LogSettingsTest, TaskPeriodsAreReadFromTheSettingsStore)
{
    const TaskSchedulerHooks hooks = RelayTaskSchedulerHooks();
    ASSERT_TRUE(hooks.readPeriod && hooks.reportFailure);
    // Nothing is stored yet, so the caller's default of 60 comes back.
    EXPECT_EQ(hooks.readPeriod("KIVRelay", "Maintenance", "HealthCheckMinutes", 60), 60u);
    ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Maintenance"), U8("HealthCheckMinutes"), 0).Set(5);
    EXPECT_EQ(hooks.readPeriod("KIVRelay", "Maintenance", "HealthCheckMinutes", 60), 5u);
    ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("Maintenance"), U8("HealthCheckMinutes"), U8(""))
        .Set(U8("soon"));
    // "soon" replaced the 5 and is not a number, so the result is the default again, neither 5 nor
    // 0.
    EXPECT_EQ(hooks.readPeriod("KIVRelay", "Maintenance", "HealthCheckMinutes", 60), 60u);
}
