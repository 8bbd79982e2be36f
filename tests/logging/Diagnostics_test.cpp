#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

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

// Time that passes only when the test says so.
class ManualClock : public TimerClock {
public:
    TimeMark Now() const override { return TimeMark(m_now); }
    void Advance(int64_t microseconds) { m_now += microseconds; }

private:
    int64_t m_now = 5000000;
};

}  // namespace

TEST_F(DiagnosticsTest, ScopedTimerLogsEntryAndExitAroundIndentedLines)
{
    ManualClock clock;
    {
        LoggingScope scope(writer);
        ScopedTimer timer(U8("ProcessReport"), &clock);
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << "working";
        clock.Advance(1234999);  // milliseconds truncated
        EXPECT_EQ(timer.ElapsedTime(), TimeInterval(1234999));
    }
    const std::vector<std::string> lines = writer.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "timing|Entering ProcessReport");
    EXPECT_EQ(lines[1], "debug|  working");
    EXPECT_EQ(lines[2], "timing|Exiting ProcessReport (1234 ms)");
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
    ManualClock clock;
    {
        LoggingScope scope(writer);
        {
            ScopedTimer quick("quick", &clock);
            quick.WarnOnHighTimeConsuming(1, U8("quick was slow"));
        }
        {
            ScopedTimer exact("exact", &clock);  // exactly the threshold is not over it
            exact.WarnOnHighTimeConsuming(2, U8("exact was slow"));
            clock.Advance(2000000);
        }
        {
            ScopedTimer noText("noText", &clock);
            noText.WarnOnHighTimeConsuming(1, U8(""));
            ScopedTimer slow("slow", &clock);
            slow.WarnOnHighTimeConsuming(2, U8("slow was slow"));
            clock.Advance(2000001);
        }
    }
    std::vector<std::string> warnings;
    for (const std::string& line : writer.Lines())
        if (line.rfind("critical|", 0) == 0)
            warnings.push_back(line);
    EXPECT_EQ(warnings, std::vector<std::string>{"critical|  slow was slow (2000 ms)"});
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
