// The upload settings and directories, the failed-upload clean-up on real files aged with utimes, and the
// running digests of console uploads.

#include "ResultsTestSupport.h"
#include "UploadTestSupport.h"

#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "platform/TaskScheduler.h"
#include "results/GUIDToHashSetMap.h"
#include "results/PostFileCleanup.h"
#include "results/PostFileOptionsManager.h"
#include "settings/ConfigurationNumber.h"
#include "tests/logging/RecordingLogWriter.h"

#include <sys/stat.h>

using namespace resultstest;
using namespace uploadtest;

namespace {

class UploadSettingsTest : public ResultsTest {
protected:
    static void Set(const char* section, const char* name, uint32_t value)
    {
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), Ref(section), Ref(name), 0).Set(value);
    }
    static void SetText(const char* section, const char* name, const std::string& value)
    {
        ConfigurationString(cConfigurationClient, U8("KIVRelay"), Ref(section), Ref(name), U8("")).Set(Ref(value));
    }
    std::vector<std::string> Lines(RecordingLogWriter& writer)
    {
        LogManager::The().FlushMessages();
        std::vector<std::string> lines = writer.Lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }
    static uint32_t Mode(const std::string& path)
    {
        struct stat record;
        EXPECT_EQ(::stat(path.c_str(), &record), 0) << path;
        return record.st_mode & 07777;
    }

private:
    size_t m_seen = 0;
};

TEST_F(UploadSettingsTest, DefaultsAndTheirRules)
{
    const PostFileOptionsManager options;
    EXPECT_EQ(options.GetTimeOutInterval().Microseconds(), 300000000);
    EXPECT_EQ(options.GetThrottleBPS(), 0u);
    EXPECT_EQ(options.GetChunkSize(), 0u);
    EXPECT_EQ(options.GetComputerFolderCount(), 100u);
    EXPECT_EQ(options.GetCompressedFileMaxSize(), 20971520u);
    EXPECT_EQ(options.GetBufferDirectoryMaxSize(), 1073741824u);
    EXPECT_EQ(options.GetBufferDirectoryMaxCount(), 10000u);
    EXPECT_FALSE(options.AreConsoleUploadsAllowed());
    EXPECT_TRUE(options.IsCheckOnFreeDiskSpaceEnabled());
    EXPECT_EQ(options.GetMinFreeDiskSpaceMB(), 2048u);
    EXPECT_EQ(Str(options.UploadManagerBufferDir().PathRef()),
              Path("var/opt/KIVRelay/UploadManagerData/BufferDir/sha1"));
    EXPECT_EQ(Str(options.WWWUploadsDir().PathRef()), Path("var/opt/KIVRelay/wwwrootkiv/Uploads"));
    EXPECT_EQ(Mode(Path("var/opt/KIVRelay/UploadManagerData")), uploadDirectoryMode);
    EXPECT_EQ(Mode(Path("var/opt/KIVRelay/UploadManagerData/BufferDir/sha1")), uploadDirectoryMode);
    EXPECT_EQ(Mode(Path("var/opt/KIVRelay/wwwrootkiv/Uploads")), webRootDirectoryMode);

    struct Case {
        uint32_t configured;
        uint64_t chunk;
    } chunks[] = {{0, 0}, {1, 1024}, {1024, 1024}, {1025, 1025}};
    for (const Case& c : chunks) {
        Set("PostFile", "ChunkSize", c.configured);
        EXPECT_EQ(options.GetChunkSize(), c.chunk) << c.configured;
    }
    Set("PostFile", "ThrottleKBPS", 3);
    EXPECT_EQ(options.GetThrottleBPS(), 3072u);
    for (uint32_t flag : {0u, 1u, 2u}) {
        Set("UploadManager", "CheckOnFreeDiskSpaceEnabled", flag);
        EXPECT_EQ(options.IsCheckOnFreeDiskSpaceEnabled(), flag != 0);
    }
    Set("PostFile", "TimeoutSeconds", 7);
    EXPECT_EQ(options.GetTimeOutInterval().Microseconds(), 300000000) << "read once";
    EXPECT_EQ(PostFileOptionsManager().GetTimeOutInterval().Microseconds(), 7000000);
}

TEST_F(UploadSettingsTest, AConfiguredBufferIsCreatedWithItsAncestors)
{
    SetText("UploadManager", "BufferDirectory", Path("deep/er/buffer"));
    const PostFileOptionsManager options;
    EXPECT_EQ(Str(options.UploadManagerBufferDir().PathRef()), Path("deep/er/buffer/sha1"));
    EXPECT_EQ(Mode(Path("deep/er")), uploadDirectoryMode);
    WriteFile(Path("file"), "in the way");
    SetText("UploadManager", "BufferDirectory", Path("file/buffer"));
    EXPECT_ANY_THROW(options.GetBufferDirectory());
}

TEST_F(UploadSettingsTest, StaleUnderscoreFilesGoFromBothTempDirectories)
{
    PostFileOptionsManager options;
    const std::string client = Str(options.GetBufferDirectory().PathRef()) + "/Temp";
    const std::string console = Str(options.GetWWWDirectory().PathRef()) + "/Temp";
    ::mkdir(client.c_str(), 0750);
    ::mkdir(console.c_str(), 0755);
    ::mkdir((client + "/sub").c_str(), 0750);
    struct File {
        std::string path;
        int64_t hours;
        bool stays;
    } files[] = {
        {client + "/_old", 73, false},  {client + "/_young", 71, true}, {client + "/plain", 100, true},
        {client + "/sub/_deep", 100, true}, {console + "/_old1", 80, false}, {console + "/_old2", 90, false},
    };
    for (const File& f : files) {
        WriteFile(f.path, "x");
        SetAge(f.path, f.hours * 3600);
    }
    RecordingLogWriter writer({"debug"});
    LoggingScope logging(writer);
    CleanFailedUploads(options);
    for (const File& f : files)
        EXPECT_EQ(Exists(f.path), f.stays) << f.path;
    const std::vector<std::string> lines = Lines(writer);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "debug|PostFileCleanup : Deleted 1 files from folder '" + client + "'");
    EXPECT_EQ(lines[1], "debug|PostFileCleanup : Deleted 2 files from folder '" + console + "'");
    CleanFailedUploads(options);
    EXPECT_EQ(Lines(writer).front(), "debug|PostFileCleanup : No files to delete in the folder '" + client + "'");
}

TEST_F(UploadSettingsTest, TheAgeHasAOneDayFloorAndIsLoggedWhenScheduled)
{
    PostFileOptionsManager options;
    const std::string client = Str(options.GetBufferDirectory().PathRef()) + "/Temp";
    ::mkdir(client.c_str(), 0750);
    WriteFile(client + "/_day", "x");
    SetAge(client + "/_day", 23 * 3600);
    WriteFile(client + "/_days", "x");
    SetAge(client + "/_days", 25 * 3600);
    RecordingLogWriter writer({"debug"});
    LoggingScope logging(writer);
    struct Case {
        uint32_t hours;
        std::string line;
    } cases[] = {
        {1, "debug|PostFileCleanup enabled, delete files older than 24 hours ( value 1 is too low )"},
        {48, "debug|PostFileCleanup enabled, delete files older than 48 hours"},
    };
    for (const Case& c : cases) {
        Set("UploadManager", "CleanupHours", c.hours);
        TaskScheduler scheduler;
        SchedulePostFileCleanupTask(scheduler, options);
        EXPECT_EQ(Lines(writer), std::vector<std::string>{c.line});
    }
    Set("UploadManager", "CleanupHours", 1);
    CleanFailedUploads(options);
    EXPECT_TRUE(Exists(client + "/_day"));
    EXPECT_FALSE(Exists(client + "/_days"));
}

class HashSetMapTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        StartOpenSSL();
    }
    static std::string Hex(const OpenSSLHashValue& value) { return value.AsHexString(); }
    static void Feed(LockedHashSet& set, const std::string& bytes)
    {
        set.Receive(ConstData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    }

    int64_t now = 0;
    int64_t age = 72LL * 3600 * 1000000;
    GUIDToHashSetMap map{[this] { return TimeMark(now); }, [this] { return TimeInterval(age); }};
};

TEST_F(HashSetMapTest, ADigestRunsAcrossHoldersAndIsReadOnce)
{
    {
        auto first = map.Add("k", 64);
        first->Start();
        Feed(*first, "hello ");
        EXPECT_THROW(map.Get("k"), LockedHashSetInUse);
        EXPECT_THROW(map.Add("k", 64), LockedHashSetInUse);
        Feed(*first, "there");
    }
    auto last = map.Get("k");
    EXPECT_THROW(last->Hash(), HashCalculationNotFinished);
    last->ReceiveEnd();
    EXPECT_EQ(Hex(last->Hash()), SHA1Hex("hello there"));
    EXPECT_THROW(map.Get("k"), GUIDNotInHashMap);
    last.reset();  // unlocks nothing: the entry is gone
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_THROW(map.Unlock("k"), GUIDNotInHashMap);
}

TEST_F(HashSetMapTest, AddingAFreeKeyStartsItsDigestAfresh)
{
    {
        auto stale = map.Add("k", 672);
        stale->Start();
        Feed(*stale, "abandoned");
    }
    auto fresh = map.Add("k", 672);
    fresh->Start();
    Feed(*fresh, "data");
    fresh->ReceiveEnd();
    EXPECT_EQ(Hex(fresh->Hash()), SHA256Hex("data"));
}

TEST_F(HashSetMapTest, FinishingOneUploadExpiresStaleEntriesEvenHeldOnes)
{
    map.Add("kept", 64);  // dropped at once: free, last used at 0
    auto held = map.Add("held", 64);
    held->Start();
    Feed(*held, "abc");
    now = 10;
    map.Add("young", 64);
    now = age;  // "kept" and "held" are exactly the age old
    {
        auto finishing = map.Add("finishing", 64);
        finishing->Start();
        finishing->ReceiveEnd();
    }
    EXPECT_EQ(map.Size(), 3u);
    now = age + 1;
    {
        auto finishing = map.Add("finishing", 64);
        finishing->Start();
        finishing->ReceiveEnd();
    }
    EXPECT_EQ(map.Size(), 1u) << "only \"young\" is left";
    EXPECT_THROW(map.Get("kept"), GUIDNotInHashMap);
    // The holder of an expired entry still feeds and reads its own digest.
    Feed(*held, "def");
    held->ReceiveEnd();
    EXPECT_EQ(Hex(held->Hash()), SHA1Hex("abcdef"));

    age = 0;
    now += 1;
    auto other = map.Add("x", 64);
    other->Start();
    other->ReceiveEnd();
    EXPECT_EQ(map.Size(), 0u) << "CleanupHours 0 expires every other entry";
}

} // namespace
