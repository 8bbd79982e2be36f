// The upload manager against a stub parent on a loopback port. DoWork is called by the test itself (the
// worker thread stays paused) and its waits are checked, never slept.

#include "ResultsTestSupport.h"
#include "UploadTestSupport.h"

#include "http/client/HTTPRequester.h"
#include "results/PostFileOptionsManager.h"
#include "results/UploadManager.h"
#include "results/UploadManagerLog.h"
#include "settings/ConfigurationNumber.h"
#include "tests/logging/RecordingLogWriter.h"

#include <memory>
#include <sys/stat.h>

using namespace resultstest;
using namespace uploadtest;

namespace {

const std::string kSha1Dir = "/var/opt/KIVRelay/UploadManagerData/BufferDir/sha1";

class RecordingUploadLog : public UploadManagerLog {
public:
    void LogMessage(const UStringRef<UTF8>& text) override { messages.push_back(Str(text)); }
    void LogDebugMessage(const UStringRef<UTF8>& text) override { debug.push_back(Str(text)); }
    void LogMessage(const char* text) override { messages.push_back(text); }
    void LogDebugMessage(const char* text) override { debug.push_back(text); }
    std::vector<std::string> messages, debug;
};

class UploadManagerTest : public ResultsTest {
protected:
    void SetUp() override
    {
        // The base goes first because it creates KIV_ROOT and /var/opt/KIVRelay; mkdir makes one
        // level at a time, so the outer directories come before sha1.
        ResultsTest::SetUp();
        ::mkdir(Path("/var/opt/KIVRelay/UploadManagerData").c_str(), 0750);
        ::mkdir(Path("/var/opt/KIVRelay/UploadManagerData/BufferDir").c_str(), 0750);
        ::mkdir(Path(kSha1Dir).c_str(), 0750);
    }
    void TearDown() override
    {
        // The manager goes before the directory it works in is removed and KIV_ROOT is put back.
        manager.reset();
        ResultsTest::TearDown();
    }
    void Start(StubParent& parent)
    {
        // One manager at a time: a replaced one would put its predecessor back as the process's manager.
        manager.reset();
        // The true makes the manager start paused, so that work happens when a test calls DoWork.
        // Its clock is the test's now, which stands still unless a test moves it. Tests that
        // change ChunkSize or ThrottleKBPS do so before calling Start, so that the new manager
        // works with them.
        manager = std::make_unique<UploadManager>(log, true, FileLocation(), [this] { return TimeMark(now); });
        manager->parentRelayHost = parent.Host();
        manager->requester = &requester;
    }
    // A waiting file with its modification time the seconds ago.
    std::string Buffer(const std::string& content, int64_t age = 10)
    {
        // The file's name is the digest of its content. substr(1) drops the leading slash that
        // Path would double: the system treats both spellings alike, but tests compare this string
        // with the path in the log.
        const std::string path = Path(kSha1Dir.substr(1) + "/" + SHA1Hex(content));
        WriteFile(path, content);
        SetAge(path, age);
        return path;
    }
    static void Set(const char* name, uint32_t value)
    {
        ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"), Ref(name), 0).Set(value);
    }

    // In microseconds: the throttle test adds 1500000 for 1.5 s.
    int64_t now = 1000000000;
    RecordingUploadLog log;
    HTTPRequester requester;
    // Declared last and so destroyed first: its clock reads now, and it was given the log and the
    // requester's address.
    std::unique_ptr<UploadManager> manager;
};

// The end is inclusive, so 0,199 stands for the first 200 bytes.
std::string Range(const StubRequest& request)
{
    return std::to_string(request.start) + "," + std::to_string(request.end) + "," + std::to_string(request.total);
}

TEST_F(UploadManagerTest, AFileGoesAsAProbeThenChunksAndIsDeletedWhenTheParentHoldsIt)
{
    StubParent parent;
    Start(parent);
    const std::string content = Pattern(1000000);
    const std::string path = Buffer(content);
    // The first call builds the list and sends nothing; each later call in this test sends one
    // request.
    EXPECT_EQ(manager->DoWork(), 1000u) << "a listing that takes no time";
    EXPECT_EQ(manager->ListedFiles(), 1u);
    while (manager->CurrentIndex() < manager->ListedFiles())
        EXPECT_EQ(manager->DoWork(), 100u);
    const std::vector<StubRequest> requests = parent.Requests();
    // One probe of 200 bytes, seven chunks of 131072 and a rest of 82296: 200 + 7 * 131072 =
    // 917704, where the ninth request starts.
    ASSERT_EQ(requests.size(), 9u);
    EXPECT_EQ(Range(requests[0]), "0,199,1000000");
    EXPECT_EQ(Range(requests[1]), "200,131271,1000000");
    EXPECT_EQ(Range(requests[8]), "917704,999999,1000000");
    EXPECT_EQ(requests[0].target.substr(0, requests[0].target.find('?')), "/cgi-bin/qvtrennavar/postfile.exe");
    EXPECT_EQ(requests[0].sha1, SHA1Hex(content));
    EXPECT_EQ(parent.Held(SHA1Hex(content)), content);
    EXPECT_FALSE(Exists(path));
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front(), "Starting upload of file '" + SHA1Hex(content) + "' of size 1000000");
    EXPECT_EQ(log.messages.back(), "Successfully uploaded file '" + path + "'");
    EXPECT_EQ(manager->GetUploadProgress(), SHA1Hex(content) + ": 1000000 of 1000000 bytes in 0 seconds");
}

// An empty file goes as its total alone with an empty body, to a parent that is the relay's own file-upload
// plug-in on loopback: the parent holds an empty file under the digest of nothing, the file leaves the
// buffer after one request, and nothing is retried.
TEST_F(UploadManagerTest, AnEmptyFileGoesUpAsAnEmptyFile)
{
    // Start needs a stub to take a host from; that address is replaced below by the one of the
    // UploadServer.
    StubParent unused;
    Start(unused);
    // The parent's buffer apart from this relay's (read by the manager when it was made).
    ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"), U8("BufferDirectory"), U8(""))
        .Set(Ref(Path("parent-buffer")));
    // Turns the free-space check off so that the outcome does not depend on the disk the test runs
    // on.
    ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"), U8("CheckOnFreeDiskSpaceEnabled"), 1)
        .Set(0);
    StartOpenSSL();
    PostFileOptionsManager options;
    UploadServer parent(options);
    manager->parentRelayHost = "http://127.0.0.1:" + std::to_string(parent.Port());

    const std::string path = Buffer("");
    manager->DoWork();
    ASSERT_EQ(manager->ListedFiles(), 1u);
    EXPECT_EQ(manager->DoWork(), 100u);
    // One call finishes the file: with no bytes there is no chunk to follow the first request.
    EXPECT_EQ(manager->CurrentIndex(), 1u);
    EXPECT_FALSE(Exists(path));
    const std::string held = Path("parent-buffer/sha1/" + SHA1Hex(""));
    ASSERT_TRUE(Exists(held));
    EXPECT_EQ(ReadFile(held), "");
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.back(), "Successfully uploaded file '" + path + "'");
    EXPECT_EQ(manager->GetUploadProgress(), SHA1Hex("") + ": 0 of 0 bytes in 0 seconds");
}

TEST_F(UploadManagerTest, ChunksLargerThanTheCopyPiecesArriveWhole)
{
    // Odd sizes across the staging copy's and the request body's pieces, from an offset that is not aligned.
    Set("ChunkSize", 600001);
    StubParent parent;
    Start(parent);
    const std::string content = Pattern(1500000);
    const std::string path = Buffer(content);
    manager->DoWork();
    while (manager->CurrentIndex() < manager->ListedFiles())
        EXPECT_EQ(manager->DoWork(), 100u);
    const std::vector<StubRequest> requests = parent.Requests();
    // The probe, two chunks of 600001 bytes (200 to 600200 and 600201 to 1200201) and the
    // remaining 299798.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(Range(requests[1]), "200,600200,1500000");
    EXPECT_EQ(Range(requests[3]), "1200202,1499999,1500000");
    EXPECT_EQ(parent.Held(SHA1Hex(content)), content);
    EXPECT_FALSE(Exists(path));
}

TEST_F(UploadManagerTest, FilesGoOldestFirstAndUnderscoreFilesExpireUnsent)
{
    StubParent parent;
    Start(parent);
    const std::string ten = Pattern(150) + "10", nine = Pattern(150) + "09", eleven = Pattern(150) + "11";
    // The files are created neither oldest first nor newest first, so the order of the requests
    // below must come from the modification times.
    Buffer(ten, 3600 * 2);
    Buffer(nine, 3600 * 3);
    Buffer(eleven, 3600);
    WriteFile(Path(kSha1Dir + "/_stale"), "x");
    // 73 and 71 hours lie on either side of the age limit, which the listing applies: the one call
    // below removes the older file and keeps the newer.
    SetAge(Path(kSha1Dir + "/_stale"), 73 * 3600);
    WriteFile(Path(kSha1Dir + "/_recent"), "x");
    SetAge(Path(kSha1Dir + "/_recent"), 71 * 3600);
    manager->DoWork();
    EXPECT_FALSE(Exists(Path(kSha1Dir + "/_stale")));
    EXPECT_TRUE(Exists(Path(kSha1Dir + "/_recent")));
    ASSERT_EQ(manager->ListedFiles(), 3u);
    while (manager->CurrentIndex() < manager->ListedFiles())
        manager->DoWork();
    const std::vector<StubRequest> requests = parent.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].sha1, SHA1Hex(nine));
    EXPECT_EQ(requests[1].sha1, SHA1Hex(ten));
    EXPECT_EQ(requests[2].sha1, SHA1Hex(eleven));
    EXPECT_EQ(Range(requests[0]), "0,151,152") << "a small file goes in one request";
}

// A manager built after another one went (a relay that rebuilds its upload worker) stages, sends and
// deletes like the first: nothing of the first one's is left in the process to trip it.
TEST_F(UploadManagerTest, AManagerBuiltAfterAnotherUploadsLikeTheFirst)
{
    StubParent parent;
    const std::string first = Pattern(3000) + "1", second = Pattern(3000) + "2";
    for (const std::string& content : {first, second}) {
        Start(parent);
        EXPECT_EQ(&UploadManager::GetUploadManager(), manager.get());
        const std::string path = Buffer(content);
        manager->DoWork();
        ASSERT_EQ(manager->ListedFiles(), 1u);
        while (manager->CurrentIndex() < manager->ListedFiles())
            EXPECT_EQ(manager->DoWork(), 100u);
        EXPECT_EQ(parent.Held(SHA1Hex(content)), content);
        EXPECT_FALSE(Exists(path));
        manager.reset();
        EXPECT_FALSE(UploadManager::IsUploadManagerInstalled());
    }
    EXPECT_EQ(parent.Requests().size(), 4u) << "a probe and one chunk per file";
}

TEST_F(UploadManagerTest, WithoutAParentNothingIsTouched)
{
    StubParent parent;
    Start(parent);
    manager->parentRelayHost.clear();
    const std::string path = Buffer(Pattern(10));
    // Three calls show that the wait stays at 1000 and does not grow as it does after errors. No
    // list is built either, so the file remains where it was.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(manager->DoWork(), 1000u);
    EXPECT_EQ(manager->ListedFiles(), 0u);
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(parent.Requests().empty());
}

TEST_F(UploadManagerTest, TheListingWaitFollowsItsDuration)
{
    StubParent parent;
    Start(parent);
    // The wait in milliseconds is 100 times the listing's duration, held between 1000 and 100000:
    // 25 ms gives 2500, 3 ms would give 300 and is raised, 2 s would give 200000 and is cut.
    struct Case {
        int64_t microseconds;
        uint32_t wait;
    } cases[] = {{25000, 2500}, {3000, 1000}, {2000000, 100000}};
    for (const Case& c : cases) {
        // The listing reads the clock at its start and its end.
        manager.reset();
        // Each reading moves the clock on by one step, so the start and end readings differ by
        // exactly the case's duration. The case is captured by copy because the manager is a
        // fixture member and outlives the array.
        manager = std::make_unique<UploadManager>(log, true, FileLocation(), [this, c] {
            const int64_t reading = now;
            now += c.microseconds;
            return TimeMark(reading);
        });
        manager->parentRelayHost = parent.Host();
        EXPECT_EQ(manager->BuildFileList(), c.wait) << c.microseconds;
    }
}

TEST_F(UploadManagerTest, AnAnswerThatTellsWhereToGoOnIsFollowed)
{
    int answer = 0;
    StubParent parent([&answer](const StubRequest& request, StubParent& self) {
        ++answer;
        if (answer == 1)
            return StubParent::Answer(200, "", "x-kiv-upload-result: Success=0,0,0\r\n");  // start again
        return self.Keep(request, 0, 500);  // a chunk size below the floor
    });
    Start(parent);
    const std::string content = Pattern(5000);
    Buffer(content);
    manager->DoWork();
    // At most five calls, so a manager that kept returning to position 0 would fail the checks
    // below instead of looping without end.
    for (int call = 0; call < 5 && manager->CurrentIndex() < manager->ListedFiles(); ++call)
        manager->DoWork();
    const std::vector<StubRequest> requests = parent.Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(Range(requests[0]), "0,199,5000");
    EXPECT_EQ(Range(requests[1]), "0,199,5000") << "position 0 starts the file anew";
    // 1024 bytes from 200 end at 1223, so the next chunk begins at 1224; the raised size holds for
    // that one too.
    EXPECT_EQ(Range(requests[2]), "200,1223,5000") << "the parent's 500 is used as 1024";
    EXPECT_EQ(Range(requests[3]), "1224,2247,5000");
}

TEST_F(UploadManagerTest, RefusalsBackOffAndTheSeventhMovesOn)
{
    // Status 200 without a result header is a refusal, which is retried on the same file, unlike
    // the status 500 of the failed-request test.
    StubParent parent([](const StubRequest&, StubParent&) { return StubParent::Answer(200, "not today\n"); });
    Start(parent);
    const std::string first = Pattern(300) + "a", second = Pattern(300) + "b";
    Buffer(first, 200);
    Buffer(second, 100);
    manager->DoWork();
    // The wait doubles from 1000; after 16000 the next would be 32000 and is held at 30000. For
    // these six refusals the file stays current and begins again at 0.
    for (uint32_t expected : {1000u, 2000u, 4000u, 8000u, 16000u, 30000u}) {
        EXPECT_EQ(manager->DoWork(), expected);
        EXPECT_EQ(manager->CurrentIndex(), 0u);
        EXPECT_EQ(manager->Position(), 0u);
    }
    // The seventh refusal waits no longer than the sixth but moves on to the second file.
    EXPECT_EQ(manager->DoWork(), 30000u);
    EXPECT_EQ(manager->CurrentIndex(), 1u);
    EXPECT_EQ(manager->GetUploadProgress(), "not today");
    ASSERT_FALSE(log.debug.empty());
    ASSERT_GE(log.messages.size(), 3u);
    EXPECT_EQ(log.debug.back(), "not today");
    EXPECT_EQ(log.messages.back(), "Error uploading file '" + SHA1Hex(first) + "', moving to next file in 30 second(s)");
    // Every restart from 0 starts the file anew.
    EXPECT_EQ(log.messages[log.messages.size() - 2], "Starting upload of file '" + SHA1Hex(first) + "' of size 301");
    EXPECT_EQ(log.messages[log.messages.size() - 3],
              "Error uploading file '" + SHA1Hex(first) + "', restarting in 30 second(s)");
    // Giving up on a file leaves it in the buffer, where a later listing can offer it again.
    EXPECT_TRUE(Exists(Path(kSha1Dir + "/" + SHA1Hex(first))));
}

TEST_F(UploadManagerTest, AnswersWithoutAValidHeaderAreRefusals)
{
    // progress is what the manager reports: a header with too few commas names the missing one, a
    // short body is shown without its line end, and an empty or 600-character body is replaced by
    // the general text.
    struct Case {
        std::string fields, body, progress;
    } cases[] = {
        {"x-kiv-upload-result: Success=200,0\r\n", "", "Error: invalid result header in server response (second comma not found)"},
        {"x-kiv-upload-result: Success=200\r\n", "", "Error: invalid result header in server response (first comma not found)"},
        {"", "two words\n", "two words"},
        {"", "", "Error: invalid or missing result header in server response"},
        {"", std::string(600, 'x'), "Error: invalid or missing result header in server response"},
    };
    for (const Case& c : cases) {
        StubParent parent([&c](const StubRequest&, StubParent&) { return StubParent::Answer(200, c.body, c.fields); });
        // A new manager for each case, so the back-off begins at 1000 every time; the refused file
        // of the case before is simply written again.
        Start(parent);
        Buffer(Pattern(400));
        manager->DoWork();
        EXPECT_EQ(manager->DoWork(), 1000u);
        EXPECT_EQ(manager->Position(), 0u);
        EXPECT_EQ(manager->GetUploadProgress(), c.progress);
    }
}

TEST_F(UploadManagerTest, AFailedRequestPassesTheFileOverWithTheWorkBackOff)
{
    StubParent parent([](const StubRequest&, StubParent&) { return StubParent::Answer(500, "broken"); });
    Start(parent);
    const std::string first = Pattern(300) + "a", second = Pattern(300) + "b";
    Buffer(first, 200);
    Buffer(second, 100);
    EXPECT_EQ(manager->DoWork(), 1000u);
    EXPECT_EQ(manager->DoWork(), 1000u);
    // One failed request is enough to pass the file over, where refusals take seven.
    EXPECT_EQ(manager->CurrentIndex(), 1u);
    EXPECT_EQ(manager->Position(), 0u);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.back(), "Error uploading file '" + SHA1Hex(first) + "' at position 0");
    // The second failure in a row doubles the wait although it concerns the other file: this
    // back-off belongs to the work and not to one file.
    EXPECT_EQ(manager->DoWork(), 2000u);
    // The next listing offers both again; a good call brings the back-off back.
    EXPECT_EQ(manager->DoWork(), 1000u);
    EXPECT_EQ(manager->ListedFiles(), 2u);
    // 1000 and not 4000, because the listing in between succeeded and reset the back-off.
    EXPECT_EQ(manager->DoWork(), 1000u);
    EXPECT_TRUE(Exists(Path(kSha1Dir + "/" + SHA1Hex(first))));
}

TEST_F(UploadManagerTest, TheThrottlePacesChunksAndTheParentOnlyLowersIt)
{
    Set("ThrottleKBPS", 100);
    // With the 200 bytes of the probe this chunk makes 204800 sent, exactly 200 KiB. At 100 KiB/s
    // that takes 2 s, and after 1.5 s on the clock 500 ms remain.
    Set("ChunkSize", 204800 - 200);
    StubParent parent;
    Start(parent);
    Buffer(Pattern(1000000));
    manager->DoWork();
    manager->DoWork();  // the probe at time 0
    now += 1500000;
    EXPECT_EQ(manager->DoWork(), 500u) << "200 KiB at 100 KiB/s are due at 2 s";
    manager = nullptr;

    // The parent now answers with a rate of 1000 while none is configured here; the usual wait of
    // 100 shows that a parent cannot switch pacing on. The unfinished file of the first half is
    // still in the buffer and is what gets sent.
    Set("ThrottleKBPS", 0);
    StubParent slow([](const StubRequest& request, StubParent& self) { return self.Keep(request, 1000, 0); });
    Start(slow);
    manager->DoWork();
    EXPECT_EQ(manager->DoWork(), 100u);
    EXPECT_EQ(manager->DoWork(), 100u) << "no configured rate, no pacing";
}

TEST_F(UploadManagerTest, APauseRequestLeavesTheChunkForLater)
{
    StubParent parent;
    Start(parent);
    Buffer(Pattern(5000));
    manager->DoWork();
    manager->DoWork();  // the probe
    manager->Pause(0);  // the request alone, without waiting for the worker to take it
    // The pause is noticed before the chunk goes out: the position stays just behind the 200 probe
    // bytes and the parent has seen one request. The listing gives way to the pause in the same
    // manner.
    EXPECT_THROW(manager->DoWork(), InterruptWorkException);
    EXPECT_EQ(manager->Position(), 200u);
    EXPECT_EQ(parent.Requests().size(), 1u);
    EXPECT_THROW(manager->BuildFileList(), InterruptWorkException);
}

TEST_F(UploadManagerTest, SettersWorkOnlyWhilePausedAndTheRootHasNoManager)
{
    StubParent parent;
    Start(parent);
    EXPECT_TRUE(UploadManager::IsUploadManagerInstalled());
    EXPECT_EQ(&UploadManager::GetUploadManager(), manager.get());
    manager->SetChunkSize(5000);
    EXPECT_EQ(manager->chunkSize, 5000u) << "a manager that starts paused";
    ASSERT_TRUE(manager->Resume(5));
    // While the worker runs, the setter is ignored without an error, so the value set during the
    // pause stays.
    manager->SetChunkSize(7000);
    EXPECT_EQ(manager->chunkSize, 5000u);
    manager.reset();
    EXPECT_FALSE(UploadManager::IsUploadManagerInstalled());

    EXPECT_FALSE(UploadManager::IsRootServer(U8("KIVRelay")));
    // A relay whose settings say nothing of a parent is not taken for the root; one whose
    // ParentURL is stored as empty is.
    ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"), U8("ParentURL"), U8("x")).Set(U8(""));
    EXPECT_TRUE(UploadManager::IsRootServer(U8("KIVRelay")));
}

TEST_F(UploadManagerTest, TheRelayLogWritesDebugLinesOnly)
{
    RelayUploadManagerLog relayLog;
    {
        // This writer takes critical lines only, and the block ends its logging scope before the
        // debug writer is installed.
        RecordingLogWriter critical({"critical"});
        LoggingScope logging(critical);
        relayLog.LogMessage(U8("not written"));
        relayLog.LogMessage("nor this");
        LogManager::The().FlushMessages();
        EXPECT_TRUE(critical.Lines().empty());
        EXPECT_EQ(critical.formats, 0) << "no line is built";
    }
    RecordingLogWriter writer({"debug"});
    LoggingScope logging(writer);
    relayLog.LogMessage(U8("general"));
    relayLog.LogDebugMessage(U8(""));
    relayLog.LogMessage("plain");
    LogManager::The().FlushMessages();
    const std::vector<std::string> lines = writer.Lines();
    // Both kinds of message arrive at debug level with the same prefix, and the empty text still
    // makes a line of its own.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "debug|UploadManager: general");
    EXPECT_EQ(lines[1], "debug|UploadManager: ");
    EXPECT_EQ(lines[2], "debug|UploadManager: plain");
}

} // namespace
