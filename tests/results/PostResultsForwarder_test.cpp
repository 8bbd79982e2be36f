// The results forwarder against a parent on a loopback port: archiving the collection directory, posting the
// forwarding directory, the answers of the parent, back-off, the expired cache and its debug copies.

#include "results/PostResultsForwarder.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsTemporaryFiles.h"

#include "http/client/HTTPRequester.h"
#include "logging/LogManager.h"
#include "logging/LogWriter.h"
#include "platform/Event.h"
#include "settings/RegistryImplementation.h"

#include "ResultsTestSupport.h"
#include "UploadTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace resultstest;

namespace {

std::atomic<int64_t> g_now{1700000000LL * 1000000};
Instant FakeNow() { return Instant(g_now.load()); }
void Advance(int64_t seconds) { g_now += seconds * 1000000; }

class FakeSettings : public PostResultsForwardingSettings {
public:
    TimeInterval ForwardingInterval() const override { return interval; }
    uint64_t ForwardingSizeLimit() const override { return sizeLimit; }
    uint64_t FastQuestionForwardingSizeLimit() const override { return sizeLimit; }
    CopiedUString<UTF8> ForwardingURL() const override { return CopiedUString<UTF8>(Ref(url)); }
    TimeInterval ForwardingTimeout() const override { return timeout; }
    AutoX509 EncryptionRecipient() const override { return AutoX509(); }
    const EVP_CIPHER* EncryptionCipher() const override { return nullptr; }

    TimeInterval interval = 3 * TimeInterval::Second();
    TimeInterval timeout = 600 * TimeInterval::Second();
    uint64_t sizeLimit = 1048576;
    std::string url;
};

std::set<std::string> Names(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

std::set<std::string> Files(const std::string& directory)
{
    std::set<std::string> files;
    for (const std::string& name : Names(directory)) {
        struct stat info;
        if (::lstat((directory + "/" + name).c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) files.insert(name);
    }
    return files;
}

// Every critical line, as it is logged (a writer formats a line when it is queued).
class CriticalLines : public LogWriter {
public:
    CriticalLines() { LogManager::The().AddWriter(this); }
    ~CriticalLines() override { LogManager::The().RemoveWriter(this); }
    bool IsWriting(const UStringRef<UTF8>& category) override { return Text(category) == "critical"; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (Text(category) == "critical") m_lines.push_back(Text(message));
        return MakeUString(message);
    }
    void Write(const std::vector<CopiedUString<UTF8>>&) override {}
    std::string All() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }
    size_t Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        size_t n = 0;
        for (const std::string& line : m_lines) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    static std::string Text(const UStringRef<UTF8>& text)
    {
        return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
    }
    LogWriterThread m_running;  // lines are taken only while the manager runs
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class ForwarderTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        StartOpenSSL();
        for (const char* name : {"storage", "buffer", "fast"}) ASSERT_EQ(::mkdir(Path(name).c_str(), 0755), 0);
        ASSERT_TRUE(RegistryImplementation::WriteString(cConfigurationServer, U8("Trennavar Server"),
                                                        U8("GlobalOptions"), U8("StoragePath"), Ref(Path("storage"))));
        configuration = std::make_unique<PostResultsConfiguration>(Location("buffer"), Location("fast"),
                                                                   [] { return AutoX509(); });
        parent = std::make_unique<uploadtest::StubParent>([this](const uploadtest::StubRequest&, uploadtest::StubParent&) {
            return uploadtest::StubParent::Answer(status.load(), "x",
                                                  clientStatus.empty() ? "" : "x-tavrix-itclient-status: " + clientStatus + "\r\n");
        });
        settings.url = parent->Host() + "/cgi-bin/qvtrennavar/PostResults.exe";
        forwarder = std::make_unique<PostResultsForwarder>(*configuration, settings, stop, failed, requester, &FakeNow);
    }

    void Report(const std::string& name, const std::string& content) { WriteFile(Path("buffer/" + name), content); }
    std::set<std::string> Forwarding() { return Files(Path("buffer/ForwardingBufferDir")); }
    std::set<std::string> Debug() { return Files(Path("buffer/Debug")); }
    bool Failed() { return *failed.Acquire(); }
    void ExpireCache() { Advance(3601); }

    FakeSettings settings;
    std::unique_ptr<PostResultsConfiguration> configuration;
    std::unique_ptr<uploadtest::StubParent> parent;
    std::atomic<int> status{200};
    std::string clientStatus = "1";
    UnixPlatform::Event stop;
    MutexGuarded<bool> failed{false};
    HTTPRequester requester;
    std::unique_ptr<PostResultsForwarder> forwarder;
};

}  // namespace

TEST_F(ForwarderTest, DefaultsGiveTheFirstFailureDelayAndTheCacheExpiry)
{
    EXPECT_EQ(forwarder->FirstFailureDelay(), 6 * TimeInterval::Second());
    EXPECT_EQ(forwarder->CacheExpiryPeriod(), 3600 * TimeInterval::Second());
    EXPECT_EQ(forwarder->Timer().MaximumDelay(), 3600 * TimeInterval::Second());
}

TEST_F(ForwarderTest, EmptyDirectoriesPostNothingAndCountAsSuccess)
{
    *failed.Acquire() = true;
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_TRUE(parent->Requests().empty());
    EXPECT_FALSE(Failed());
    EXPECT_TRUE(Forwarding().empty());
    EXPECT_TRUE(Files(Path("buffer/TemporaryDir")).empty());
}

TEST_F(ForwarderTest, ReportsArePackedUpToTheLimitThenPostedAsOneDocument)
{
    const std::string big(600 * 1024, 'r');
    Report("0000000000000001", big);
    Report("0000000000000002", big);
    Report("0000000000000003", big);
    forwarder->ArchiveSingleResults();
    // The second report passes the limit and is still in the first archive; the third has one of its own.
    EXPECT_EQ(Forwarding(), (std::set<std::string>{"0000000000000001", "0000000000000002"}));
    EXPECT_TRUE(Files(Path("buffer")).empty());

    ASSERT_TRUE(forwarder->Attempt());
    ASSERT_EQ(parent->Requests().size(), 1u);
    const std::string body = parent->Requests()[0].body;
    EXPECT_EQ(body.compare(0, 8, std::string("##SN001\0", 8)), 0);
    EXPECT_NE(body.compare(8, 4, std::string(4, '\0')), 0) << "the check value is filled in";
    EXPECT_EQ(body.compare(12, 7, "PRFILE:"), 0);
    EXPECT_TRUE(Forwarding().empty());
    EXPECT_FALSE(Failed());
}

// Once archived, a small report is kept in a temporary subdirectory for a later report to write over (sparing
// that report an inode allocation); one larger than a spare may be, or with a second name that writing over it
// would change, is deleted. Either way it leaves the buffer.
TEST_F(ForwarderTest, ArchivedSmallReportsBecomeSparesAndLargeOnesAreDeleted)
{
    ASSERT_EQ(::mkdir(Path("buffer/TemporaryDir").c_str(), 0750), 0);
    for (int shard = 0; shard < 16; ++shard)
        ASSERT_EQ(::mkdir(Path("buffer/TemporaryDir/" + std::to_string(shard)).c_str(), 0750), 0);
    Report("0000000000000001", "small report");
    Report("0000000000000002", std::string(SpareReportFiles::maximumSize + 1, 'x'));
    Report("0000000000000003", "linked report");
    ASSERT_EQ(::link(Path("buffer/0000000000000003").c_str(), Path("linked").c_str()), 0);
    forwarder->ArchiveSingleResults();
    EXPECT_EQ(ReadFile(Path("linked")), "linked report");
    EXPECT_TRUE(Files(Path("buffer")).empty());
    EXPECT_EQ(Forwarding(), std::set<std::string>{"0000000000000001"});

    std::set<std::string> spares;
    for (int shard = 0; shard < 16; ++shard)
        for (const std::string& name : Files(Path("buffer/TemporaryDir/" + std::to_string(shard))))
            spares.insert(std::to_string(shard) + "/" + name);
    ASSERT_EQ(spares.size(), 1u);
    const NullOr<FileLocation> spare = SpareReportFiles::Take(Location("buffer/TemporaryDir"));
    ASSERT_FALSE(spare.IsNull());
    EXPECT_EQ(spare.Value().LibPath(), Path("buffer/TemporaryDir/" + *spares.begin()));
    EXPECT_EQ(ReadFile(spare.Value().LibPath()), "small report");
    EXPECT_TRUE(SpareReportFiles::Take(Location("buffer/TemporaryDir")).IsNull());
}

TEST_F(ForwarderTest, TheParentsAnswersDecideWhatHappensToTheBatch)
{
    // 503: the batch stays and the next try is 6 to 9 s later.
    status = 503;
    Report("0000000000000001", "first report");
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_EQ(Forwarding().size(), 1u);
    EXPECT_TRUE(Failed());
    const int64_t wait = (forwarder->Timer().NextTry() - FakeNow()).Microseconds();
    EXPECT_GE(wait, 6000000);
    EXPECT_LE(wait, 9000000);

    // 200 with status "0": the batch is deleted, the rejection is a failure while the cache is fresh.
    status = 200;
    clientStatus = "0";
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_EQ(parent->Requests().size(), 2u);
    EXPECT_TRUE(Forwarding().empty());
    EXPECT_TRUE(Failed());

    // A 200 without the status header is a rejection too; "1" is a success.
    clientStatus = "";
    Report("0000000000000002", "second report");
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_TRUE(Forwarding().empty());
    EXPECT_TRUE(Failed());
    clientStatus = "1";
    Report("0000000000000003", "third report");
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_FALSE(Failed());
    EXPECT_TRUE(Debug().empty());
}

TEST_F(ForwarderTest, AfterExpiryTheFirstFour500sDropTheirBatchesAndTheFifthBacksOff)
{
    status = 500;
    ExpireCache();
    for (int i = 1; i <= 5; ++i) {
        Report("000000000000000" + std::to_string(i), "report " + std::to_string(i));
        ASSERT_TRUE(forwarder->Attempt());
        EXPECT_TRUE(forwarder->CacheExpired());
        if (i < 5) {
            EXPECT_TRUE(Forwarding().empty()) << "500 number " << i;
            EXPECT_FALSE(Failed()) << "500 number " << i;
        }
    }
    EXPECT_EQ(Forwarding().size(), 1u);
    EXPECT_TRUE(Failed());
    // Each failed post left a copy; the counter runs on across statuses.
    EXPECT_EQ(Debug(), (std::set<std::string>{"http500-01", "http500-02", "http500-03", "http500-04", "http500-05"}));

    // A success resets the series.
    status = 200;
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_FALSE(Failed());
    status = 500;
    ExpireCache();
    Report("0000000000000009", "report 9");
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_TRUE(Forwarding().empty());

    // A refused connection is copied under its libcurl code; the eleventh copy starts again at 01.
    settings.url = "http://127.0.0.1:1/PostResults";
    for (int i = 0; i < 5; ++i) {
        Report("000000000000001" + std::to_string(i), "report");
        ASSERT_TRUE(forwarder->Attempt());
    }
    EXPECT_TRUE(Debug().count("http500-06"));
    EXPECT_TRUE(Debug().count("curl7-07"));
    EXPECT_TRUE(Debug().count("curl7-10"));
    EXPECT_TRUE(Debug().count("curl7-01"));
    EXPECT_TRUE(Failed());
}

TEST_F(ForwarderTest, AFileThatCannotBeArchivedGoesToDebugAndNoUnsentReportIsDropped)
{
    ExpireCache();
    Report("0000000000000001", "good report");
    ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("buffer/0000000000000002").c_str()), 0);
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_TRUE(Failed());
    EXPECT_EQ(Files(Path("buffer")), (std::set<std::string>{"0000000000000001"}));
    EXPECT_EQ(Debug(), (std::set<std::string>{"bad-0000000000000002"}));
    EXPECT_TRUE(parent->Requests().empty());

    ASSERT_TRUE(forwarder->Attempt());
    ASSERT_EQ(parent->Requests().size(), 1u);
    EXPECT_TRUE(Files(Path("buffer")).empty());
    EXPECT_FALSE(Failed());
}

TEST_F(ForwarderTest, TheStopEventEndsTheWaitingThreadWithoutAFurtherAttempt)
{
    settings.interval = 300 * TimeInterval::Second();
    status = 503;
    Report("0000000000000001", "report");
    PostResultsForwarder slow(*configuration, settings, stop, failed, requester);
    std::thread thread([&] { slow(); });
    for (int i = 0; i < 6000 && parent->Requests().empty(); ++i) ::usleep(10000);
    ASSERT_EQ(parent->Requests().size(), 1u);
    UnixPlatform::SetEvent(stop);
    thread.join();
    EXPECT_EQ(parent->Requests().size(), 1u);
    EXPECT_EQ(Forwarding().size(), 1u);
}

TEST_F(ForwarderTest, AParentThatStaysDownIsSaidOnceAPeriodWithTheSettingItWasReadFrom)
{
    CriticalLines log;
    const std::string down = "http://127.0.0.1:1/cgi-bin/qvtrennavar/PostResults.exe";
    settings.url = down;
    Report("0000000000000001", "report");
    // Twenty refused connections over 200 s: one line, naming the setting and its value.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(forwarder->Attempt());
        Advance(10);
    }
    EXPECT_EQ(log.Count("PostResultsForwarder ( CURL Error 7 ): "), 1u) << log.All();
    EXPECT_EQ(log.Count(" (parent from _KIVRelay_PostResults_ParentRelayURL: " + down + ")"), 1u);
    // Ten minutes after it, the next one is said with the count of those held back.
    Advance(600);
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_EQ(log.Count("PostResultsForwarder ( CURL Error 7 ): "), 2u);
    EXPECT_EQ(log.Count("(19 more since the last such line)"), 1u);

    // The setting emptied: another failure, said at once, and what to set.
    settings.url = "";
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_EQ(log.Count(" (_KIVRelay_PostResults_ParentRelayURL is empty: reports stay buffered until it names the "
                        "parent's /cgi-bin/qvtrennavar/PostResults.exe)"),
              1u);

    // After a success the same failure is said again at once.
    settings.url = parent->Host() + "/cgi-bin/qvtrennavar/PostResults.exe";
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_FALSE(Failed());
    settings.url = down;
    Report("0000000000000002", "report");
    ASSERT_TRUE(forwarder->Attempt());
    EXPECT_EQ(log.Count("PostResultsForwarder ( CURL Error 7 ): "), 3u);
}
