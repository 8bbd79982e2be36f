// The per-day access log: line format, masking, day files, and the clean-up of old files by their date,
// with the clock replaced and the local zone fixed to UTC.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../ServerFixture.h"
#include "core/IPAddressText.h"
#include "http/server/plugin/HTTPAccessLog.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "text/time/TimeObject.h"

namespace {

// Held at namespace scope because the clock is installed as a plain function pointer, which cannot
// carry state. Each test sets it before its first Log call.
Instant g_now;
Instant Clock() { return g_now; }

Instant At(unsigned day, Month month, uint32_t year, unsigned char h, unsigned char m, unsigned char s)
{
    return Instant(TimeObject(DateRecord(static_cast<unsigned char>(day), month, year), TimeOfDay(h, m, s),
                              TimeZone::GMT()));
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class AccessLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        previous = SetAccessLogClock(&Clock);
        // The time of the last clean-up outlives a test. Without the reset, a run in one test
        // could hold back the clean-up that the next one expects.
        ResetAccessLogCleanupTime();
        configuration.SetDefaults();
        configuration.HttpLogDirectoryPath = NullOr<FileLocation>(FileLocation(HTTPText::Ref(dir.Path())));
    }
    // Puts back the clock found in SetUp, so that code running after the test does not go on
    // reading g_now.
    void TearDown() override { SetAccessLogClock(previous); }

    void Log(const char* method, const char* url)
    {
        LogHTTPConnection(configuration, HTTPMethod(HTTPText::Bytes(method)), URL(HTTPText::Ref(url)),
                          TextToIPAddress(HTTPText::Bytes("127.0.0.5")));
    }
    std::string File(const std::string& name) const { return dir.Path() + "/" + name; }

    TempDir dir;
    HTTPServerConfiguration configuration;
    AccessLogClock previous = nullptr;
};

TEST_F(AccessLogTest, OneMaskedLinePerRequestInTheDayFile)
{
    // The last second of one day, followed by midnight of the next: the request's own time picks
    // the file, so the two instants must land in different files.
    g_now = At(15, December, 2026, 23, 59, 59);
    Log("GET", "/cgi-bin/x?user=a&Password=hunter2");
    Log("POST", "/cgi-bin/x?user=a&Password=hunter2");
    g_now = At(16, December, 2026, 0, 0, 0);
    Log("GET", "/next");
    EXPECT_EQ(Read(File("20261215.log")),
              "2026-12-15 23:59:59 +0000 -- 127.0.0.5 GET /cgi-bin/x?user=a&Password=XXXXX\n"
              "2026-12-15 23:59:59 +0000 -- 127.0.0.5 POST /cgi-bin/x?user=a&Password=XXXXX\n");
    EXPECT_EQ(Read(File("20261216.log")), "2026-12-16 00:00:00 +0000 -- 127.0.0.5 GET /next\n");
}

TEST_F(AccessLogTest, NothingWithoutTheDirectory)
{
    configuration.HttpLogDirectoryPath = NullOr<FileLocation>();
    g_now = At(1, March, 2026, 10, 0, 0);
    Log("GET", "/x");
    // A directory that is configured but absent is not created, and the request is dropped from
    // the log without an error reaching the caller.
    configuration.HttpLogDirectoryPath = NullOr<FileLocation>(FileLocation(HTTPText::Ref(dir.Path() + "/missing")));
    Log("GET", "/x");
    EXPECT_FALSE(Exists(File("20260301.log")));
    EXPECT_FALSE(Exists(File("missing")));
}

TEST_F(AccessLogTest, OldFilesGoByTheirDateAtMostOnceADay)
{
    configuration.HttpLogExpirationDays = 30;
    // Counted from 15 December with 30 days to keep, 20261115 is exactly 30 days old and stays,
    // while 20261114 is 31 days old and goes, its upper-case extension notwithstanding. 20261216
    // lies in the future and goes too. Month 13, seven digits and letters are no dates, so those
    // files stay.
    const char* names[] = {"20261115.log", "20261114.LOG", "20261216.log", "20261301.log", "2026111.log",
                           "abcdefgh.log", "notes.txt"};
    for (const char* name : names) dir.Write(name, "x");
    // A directory whose name looks like an expired day file must survive the clean-up.
    mkdir(File("20261001.log").c_str(), 0755);

    g_now = At(15, December, 2026, 12, 0, 0);
    Log("GET", "/a");
    std::set<std::string> kept;
    for (const char* name : names)
        if (Exists(File(name))) kept.insert(name);
    EXPECT_EQ(kept, (std::set<std::string>{"20261115.log", "20261301.log", "2026111.log", "abcdefgh.log", "notes.txt"}));
    EXPECT_TRUE(Exists(File("20261215.log")));
    EXPECT_TRUE(Exists(File("20261001.log")));

    // Within a day of the last run nothing is looked at again.
    g_now = At(16, December, 2026, 12, 0, 0);
    Log("GET", "/b");
    EXPECT_TRUE(Exists(File("20261115.log")));
    // One second more than 24 hours after the first run; exactly 24 hours, as for /b, is not
    // enough. The oldest day kept is now 16 November, so 20261115 goes.
    g_now = At(16, December, 2026, 12, 0, 1);
    Log("GET", "/c");
    EXPECT_FALSE(Exists(File("20261115.log")));
    EXPECT_TRUE(Exists(File("20261215.log")));
    EXPECT_TRUE(Exists(File("20261301.log")));
}

TEST_F(AccessLogTest, ZeroDaysKeepsEverything)
{
    // The expiration setting stays as SetDefaults leaves it, and even a file from the year 2000 is
    // kept.
    dir.Write("20000101.log", "x");
    g_now = At(15, December, 2026, 12, 0, 0);
    Log("GET", "/a");
    EXPECT_TRUE(Exists(File("20000101.log")));
}

}  // namespace
