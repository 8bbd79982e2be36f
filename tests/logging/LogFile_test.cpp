#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "RecordingLogWriter.h"
#include "logging/LogFileStatusUpdater.h"
#include "platform/FileRetry.h"
#include "text/EncodingCast.h"

namespace {

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv-logfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/KIVRelay.log";
        previousSleeper = UnixPlatform::SetFileRetrySleeper([](uint32_t) {});
    }
    void TearDown() override
    {
        UnixPlatform::SetFileRetrySleeper(previousSleeper);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    static std::string Read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool Exists(const std::string& file) { return access(file.c_str(), F_OK) == 0; }
    static void Write(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    static void SetAge(const std::string& file, time_t secondsAgo)
    {
        timeval times[2] = {{time(nullptr) - secondsAgo, 0}, {time(nullptr) - secondsAgo, 0}};
        ASSERT_EQ(utimes(file.c_str(), times), 0);
    }
    std::string Copy(int n) const { return path + "_" + std::to_string(n); }

    std::string dir, path;
    UnixPlatform::MilliSecondSleeper previousSleeper = nullptr;
};

// "Tue, 15 Dec 2026 05:56:06 +0100 - "
const std::string timeStamp = R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4} - )";

// A 40-byte entry: the 34-byte stamp and separator, then the text and the line feed.
const std::string fiveBytes = "abcde";

}  // namespace

TEST_F(LogFileTest, LinesAndStatusLinesHaveTheirExactForm)
{
    LogFileStatusUpdater file(View(path), 0, 10);
    file.LogMessage(U8("Logging (12) - first line"));
    file.SetStatus(U8("ready"));
    const std::string text = Read(path);
    EXPECT_TRUE(std::regex_match(text, std::regex(timeStamp + "Logging \\(12\\) - first line\n" + "STATUS:" + timeStamp +
                                                  "ready\n")))
        << text;
}

TEST_F(LogFileTest, AnExistingFileIsAppendedToAndCountsTowardsTheLimit)
{
    Write(path, std::string(100, 'x'));
    LogFileStatusUpdater file(View(path), 0, 10);
    EXPECT_EQ(file.ByteCount(), 100u);
    file.LogMessage(View(fiveBytes));
    EXPECT_EQ(file.ByteCount(), 140u);
    EXPECT_EQ(Read(path).substr(0, 100), std::string(100, 'x'));
    EXPECT_FALSE(Exists(Copy(0)));  // no limit: no rotation
}

// Two relays on one log (a second instance starts, writes its lines and is refused): each line lands after
// everything either wrote before it, none over another's, whichever wrote first.
TEST_F(LogFileTest, TwoWritersOfOneFileEachAppendAfterTheOthersLines)
{
    LogFileStatusUpdater running(View(path), 0, 10);
    running.LogMessage(U8("running 1"));
    {
        LogFileStatusUpdater second(View(path), 0, 10);
        running.LogMessage(U8("running 2"));
        second.LogMessage(U8("second 1"));
        second.LogMessage(U8("second 2"));
    }
    running.LogMessage(U8("running 3"));
    const std::string text = Read(path);
    EXPECT_TRUE(std::regex_match(text, std::regex(timeStamp + "running 1\n" + timeStamp + "running 2\n" + timeStamp +
                                                  "second 1\n" + timeStamp + "second 2\n" + timeStamp +
                                                  "running 3\n")))
        << text;
}

TEST_F(LogFileTest, AFileThatPassesTheLimitIsMovedToTheNextCopy)
{
    LogFileStatusUpdater file(View(path), 100, 10);
    file.LogMessage(U8("one"));
    file.LogMessage(U8("two"));
    EXPECT_FALSE(Exists(Copy(0)));
    file.LogMessage(U8("three, which passes the limit"));  // written whole, then the file moves
    EXPECT_TRUE(std::regex_match(Read(Copy(0)), std::regex("(" + timeStamp + "[^\n]*\n){3}")));
    EXPECT_TRUE(std::regex_search(Read(Copy(0)), std::regex("three, which passes the limit\n$")));
    EXPECT_EQ(Read(path), "");
    EXPECT_EQ(file.ByteCount(), 0u);
    for (int i = 0; i < 3; ++i)
        file.LogMessage(View(std::string(70, 'y')));  // each line passes the limit alone
    EXPECT_TRUE(Exists(Copy(1)) && Exists(Copy(2)) && Exists(Copy(3)));
}

TEST_F(LogFileTest, TheFirstRotationFillsTheFirstMissingCopy)
{
    Write(Copy(0), "old 0\n");
    Write(Copy(1), "old 1\n");
    LogFileStatusUpdater file(View(path), 10, 10);
    file.LogMessage(U8("into copy 2"));
    EXPECT_EQ(Read(Copy(0)), "old 0\n");
    EXPECT_EQ(Read(Copy(1)), "old 1\n");
    EXPECT_NE(Read(Copy(2)).find("into copy 2"), std::string::npos);
    file.LogMessage(U8("into copy 3"));
    EXPECT_NE(Read(Copy(3)).find("into copy 3"), std::string::npos);
}

TEST_F(LogFileTest, WithAllCopiesPresentTheOldestIsReplacedThenTheNumbersCycle)
{
    for (int n = 0; n < 10; ++n) {
        Write(Copy(n), "old\n");
        SetAge(Copy(n), 1000 - n);
    }
    SetAge(Copy(7), 5000);  // the oldest
    LogFileStatusUpdater file(View(path), 10, 10);
    const char* texts[] = {"into 7", "into 8", "into 9", "into 0"};
    for (const char* text : texts)
        file.LogMessage(EncodingCast<UTF8>(text));
    EXPECT_NE(Read(Copy(7)).find("into 7"), std::string::npos);
    EXPECT_NE(Read(Copy(8)).find("into 8"), std::string::npos);
    EXPECT_NE(Read(Copy(9)).find("into 9"), std::string::npos);
    EXPECT_NE(Read(Copy(0)).find("into 0"), std::string::npos);
    EXPECT_EQ(Read(Copy(6)), "old\n");
}

TEST_F(LogFileTest, ARotationLimitOfZeroIsIgnored)
{
    LogFileStatusUpdater file(View(path), 10, 2);
    file.SetLogFileRotationLimit(0);
    const char* texts[] = {"into 0", "into 1", "into 0 again"};
    for (const char* text : texts)
        file.LogMessage(EncodingCast<UTF8>(text));
    EXPECT_NE(Read(Copy(0)).find("into 0 again"), std::string::npos);
    EXPECT_NE(Read(Copy(1)).find("into 1"), std::string::npos);
    EXPECT_FALSE(Exists(Copy(2)));
}

TEST_F(LogFileTest, WithoutAFileLinesGoToStandardErrorInTheFileForm)
{
    const std::string captured = dir + "/stderr";
    fflush(stderr);
    const int saved = dup(2);
    const int target = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, 2);
    {
        LogFileStatusUpdater file(View(dir + "/missing/dir/KIVRelay.log"), 0, 10);
        file.LogMessage(U8("to stderr"));
        file.SetStatus(U8("status to stderr"));
        LogFileStatusUpdater none(U8(""), 0, 10);
        none.LogMessage(U8("no path"));
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(target);
    EXPECT_TRUE(std::regex_match(Read(captured), std::regex(timeStamp + "to stderr\nSTATUS:" + timeStamp +
                                                            "status to stderr\n" + timeStamp + "no path\n")))
        << Read(captured);
}

TEST_F(LogFileTest, AFailedRotationKeepsWritingTheFileAndIsRetriedLater)
{
    // A non-empty directory where the copy must go makes the removal fail.
    ASSERT_EQ(mkdir(Copy(0).c_str(), 0700), 0);
    Write(Copy(0) + "/blocker", "x");
    LogFileStatusUpdater file(View(path), 100, 1);
    file.LogMessage(View(std::string(70, 'a')));  // 105 bytes: the rotation fails
    file.LogMessage(View(std::string(70, 'b')));  // still in the file, retried after 10 more bytes: fails again
    EXPECT_TRUE(std::regex_match(Read(path), std::regex("(" + timeStamp + "a{70}\n)(" + timeStamp + "b{70}\n)")));
    EXPECT_EQ(file.ByteCount(), 210u);

    std::system(("rm -rf '" + Copy(0) + "'").c_str());
    file.LogMessage(U8("c"));  // passes the retry mark: rotates now
    EXPECT_NE(Read(Copy(0)).find("c\n"), std::string::npos);
    EXPECT_EQ(Read(path), "");
    file.LogMessage(U8("d"));
    EXPECT_NE(Read(path).find(" - d\n"), std::string::npos);
}
