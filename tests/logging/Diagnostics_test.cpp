#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "RecordingLogWriter.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/RequirementFailure.h"
#include "logging/ScopedTimer.h"

namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    RecordingLogWriter writer{{"critical", "debug", "timing"}};
};

template <class Throw>
std::string DiagnosticOf(Throw thrower)
{
    try {
        thrower();
    } catch (...) {
        return ToStd(MakeDiagnosticMessage());
    }
    return "nothing thrown";
}

class NamedOnly : public DebuggableException {};

}  // namespace

TEST_F(DiagnosticsTest, ScopedTimerLogsEntryAndExitAroundIndentedLines)
{
    {
        LoggingScope scope(writer);
        ScopedTimer timer(U8("ProcessReport"));
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << "working";
    }
    const std::vector<std::string> lines = writer.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "timing|Entering ProcessReport");
    EXPECT_EQ(lines[1], "debug|  working");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(timing\|Exiting ProcessReport \(\d+ ms\))"))) << lines[2];
    EXPECT_EQ(writer.flags, (std::vector<bool>{true, false, true}));
}

TEST_F(DiagnosticsTest, ScopedTimerWithoutTimingStillPairsTheDepth)
{
    writer.Refuse("timing");
    {
        LoggingScope scope(writer);
        {
            ScopedTimer timer("quiet");
            ScopedTimer inner(ConstData(reinterpret_cast<const unsigned char*>("inner"), 5));
        }
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << "after";
    }
    EXPECT_EQ(writer.Lines(), std::vector<std::string>{"debug|after"});
}

TEST_F(DiagnosticsTest, ScopedTimerWarnsOnlyPastItsThreshold)
{
    {
        LoggingScope scope(writer);
        {
            ScopedTimer quick("quick");
            quick.WarnOnHighTimeConsuming(1, U8("quick was slow"));
        }
        {
            ScopedTimer noText("noText");
            noText.WarnOnHighTimeConsuming(1, U8(""));
            ScopedTimer slow("slow");
            slow.WarnOnHighTimeConsuming(1, U8("slow was slow"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        }
    }
    std::vector<std::string> warnings;
    for (const std::string& line : writer.Lines())
        if (line.rfind("critical|", 0) == 0)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(std::regex_match(warnings[0], std::regex(R"(critical\|  slow was slow \(1\d{3} ms\))"))) << warnings[0];
}

TEST_F(DiagnosticsTest, RequirementFailureIsLoggedAndThrown)
{
    LoggingScope scope(writer);
    try {
        ShowRequirementFailure("download\\sub/dir\\DownloadState.cpp", 412, "count == expected");
        FAIL() << "returned";
    } catch (const RequirementFailure& failure) {
        EXPECT_EQ(ToStd(failure.uwhat()), "Requirement failure at DownloadState.cpp: 412 (count == expected)");
        EXPECT_STREQ(failure.what(), "Requirement failure at DownloadState.cpp: 412 (count == expected)");
    }
    EXPECT_THROW(KIV_REQUIRE(1 + 1 == 3), RequirementFailure);
    EXPECT_NO_THROW(KIV_REQUIRE(1 + 1 == 2));
    LogManager::The().FlushMessages();
    const std::vector<std::string> lines = writer.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "critical|REQUIREMENT FAILURE: count == expected (DownloadState.cpp:412)");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(critical\|REQUIREMENT FAILURE: 1 \+ 1 == 3 \(Diagnostics_test\.cpp:\d+\))")))
        << lines[1];
}

TEST(MakeDiagnosticMessage, TextOfEveryKindOfException)
{
    EXPECT_EQ(DiagnosticOf([] { throw 42; }), "No diagnostic message available");
    EXPECT_EQ(DiagnosticOf([] { throw std::out_of_range("index 7 out of range"); }), "index 7 out of range");
    EXPECT_EQ(DiagnosticOf([] { throw ExceptionPL(U8("disk full")); }), "disk full");
    EXPECT_EQ(DiagnosticOf([] { throw RequirementFailure(U8("broken")); }), "broken");
    EXPECT_NE(DiagnosticOf([] { throw NamedOnly(); }).find("NamedOnly"), std::string::npos);
}
