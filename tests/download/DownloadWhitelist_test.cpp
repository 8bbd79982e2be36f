// The download whitelist read from a real file, with its log line for an expression that does not compile.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "DownloadTestSupport.h"
#include "download/DownloadWhitelist.h"
#include "logging/RecordingLogWriter.h"

using namespace downloadtest;

TEST(DownloadWhitelist, FileLinesBecomeWholeTextFilters)
{
    char pattern[] = "/tmp/kivwhitelist.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/DownloadWhitelist.txt";
    std::ofstream(path, std::ios::binary) << "a/.*\n[\n";

    DownloadWhitelist whitelist;
    EXPECT_FALSE(whitelist.Passes(URL(U8("a/x"))));  // an empty list passes nothing
    RecordingLogWriter writer({"critical"});
    {
        LoggingScope logging(writer);
        whitelist.AddFile(FileLocation(Ref(path)));
    }
    EXPECT_EQ(whitelist.Size(), 1u);
    EXPECT_EQ(writer.Lines(), std::vector<std::string>{"critical|Discarding bad regex in DownloadWhitelist (line 2): ["});
    EXPECT_TRUE(whitelist.Passes(URL(U8("a/x"))));
    EXPECT_FALSE(whitelist.Passes(URL(U8("ba/x"))));  // the whole text must match
    EXPECT_FALSE(whitelist.Passes(URL(U8("A/x"))));

    whitelist.AddFile(FileLocation(Ref(dir + "/missing.txt")));
    EXPECT_EQ(whitelist.Size(), 1u);
    whitelist.AddFilter(U8(""), 9);  // an empty line matches only an empty URL
    EXPECT_TRUE(whitelist.Passes(URL(U8(""))));
    whitelist.Clear();
    EXPECT_FALSE(whitelist.Passes(URL(U8("a/x"))));

    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}
