// Site clean, the obsolete-download clean-up and the health check, in process over real files, settings and
// databases of a relay root.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "RelayInProcess.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLHashValue.h"
#include "http/server/HTTPText.h"
#include "download/DownloadCache.h"
#include "download/DownloadState.h"
#include "download/ServiceDownloadManager.h"
#include "downloadplugins/DownloadVerification.h"
#include "gather/GatherOptionsManager.h"
#include "logging/RelayTaskSchedulerHooks.h"
#include "gather/GatherState.h"
#include "gather/URLToGatherIDMap.h"
#include "gather/VersionOrCRC.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "platform/SQLite.h"
#include "registration/RelayRegistrationList.h"
#include "relay/program/LowFrequencyTasks.h"
#include "relay/program/RelayHealthCheck.h"
#include "settings/ConfigurationNumber.h"

using namespace relaytest;

namespace {

namespace fs = std::filesystem;

// Swallows the gather state's notices about new sites, so the fixture needs no real listener.
class NoSiteChanges : public SiteChangeNotifier {
public:
    void NewActionSite(const ManyVersion&) override {}
    void NewExternalSite(const UStringRef<UTF8>&, uint32_t) override {}
    void NewLocalSite(const UStringRef<UTF8>&, const ManyVersion&) override {}
};

// Answers a version query with an exception, so that no invented parent version can enter a
// result.
class NoParent : public ParentVersionQuery {
public:
    uint32_t GetExpectedVersionOfParent(const URL&, bool, const NullOr<IPAddressUnified>&) override
    {
        throw std::runtime_error("no parent");
    }
};

class NoPings : public DownloadPingQueue {
public:
    void NewIndexedDownload(ActionID) override {}
    void NewDynamicDownload(const OpenSSLHashValue&) override {}
};

// Builds the string from pointer and length, so it does not rely on a terminating zero.
std::string PathOf(const FileLocation& location)
{
    return std::string(reinterpret_cast<const char*>(location.PathRef().begin()), location.PathRef().SizeInUnits());
}

// Creates the parent folders first, because an ofstream does not. The stream is a temporary that
// closes at the end of its statement, so the content is on disk before the caller goes on. An
// existing file is replaced.
void Write(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The 999 passed last equals none of the values the tests expect, so a result that came from it
// would fail the comparison.
uint32_t Setting(const char* section, const char* name)
{
    return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), HTTPText::Ref(section), HTTPText::Ref(name), 999)
        .value;
}

void SetSetting(const char* section, const char* name, uint32_t value)
{
    ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), HTTPText::Ref(section), HTTPText::Ref(name), 0).Set(value);
}

// The relay's gather and mailbox objects over the test's root.
class Maintenance : public RelayInProcess {
protected:
    // The base class goes first, because the locations used here depend on the root it puts in
    // KIV_ROOT. After that each object is built before the ones that take it: options, then site
    // numbers, then the gather state; registrations and mailbox database, then the mailbox.
    void SetUp() override
    {
        RelayInProcess::SetUp();
        options = std::make_unique<GatherOptionsManager>();
        siteNumbers = std::make_unique<URLToGatherIDMap>(options->GetInboxLocation());
        gatherState = std::make_unique<GatherState>(options->GetInboxLocation(), *options, *siteNumbers, siteChanges,
                                                    parent);
        const FileLocation registrationDatabase((Root().RelayDir() + "/registrations.db").c_str());
        // The database has to be initialized before the registration list is built on it.
        InitializeRelayRegistrationDatabase(registrationDatabase);
        registrations = std::make_unique<RelayRegistrationList>(registrationDatabase);
        mailboxFolder = options->GetWWWRootLocation().Child(U8("mailbox"));
        mailboxDatabase = std::make_unique<RelayMailboxDatabase>(mailboxFolder);
        mailbox = std::make_unique<MailboxState>(mailboxFolder, *mailboxDatabase, *registrations);
    }
    // Takes the objects down in the reverse of their construction, so none outlives something it
    // was given by reference. The base class comes last, since it releases the root whose files
    // they use.
    void TearDown() override
    {
        mailbox.reset();
        mailboxDatabase.reset();
        registrations.reset();
        gatherState.reset();
        siteNumbers.reset();
        options.reset();
        RelayInProcess::TearDown();
    }

    // The two stubs are plain members declared ahead of the pointers, so they still exist when the
    // gather state that was given them is destroyed.
    NoSiteChanges siteChanges;
    NoParent parent;
    // Handed to the health check and the download manager as their stop event; no test here sets
    // it, so their work is not cut short.
    UnixPlatform::Event stop;
    std::unique_ptr<GatherOptionsManager> options;
    std::unique_ptr<URLToGatherIDMap> siteNumbers;
    std::unique_ptr<GatherState> gatherState;
    std::unique_ptr<RelayRegistrationList> registrations;
    // Assigned in SetUp, because the location is known only once the options exist.
    FileLocation mailboxFolder;
    std::unique_ptr<RelayMailboxDatabase> mailboxDatabase;
    std::unique_ptr<MailboxState> mailbox;
};

// Three runs cover the day count: nothing stored gives 7, a stored 0 gives 7 and is overwritten
// with 7, and a stored 3 is passed on as it is.
TEST_F(Maintenance, SiteCleanHandsTheDaysToTheCleanerAndWritesBackAStoredZero)
{
    std::vector<uint32_t> asked;
    // This cleaner records the day count and erases nothing, so the runs differ only in their
    // setting.
    RelaySiteClean siteClean(*gatherState, [&](GatherState& state, uint32_t days) {
        EXPECT_EQ(&state, gatherState.get());
        asked.push_back(days);
    });
    siteClean.EraseNonGathered();
    SetSetting("SiteClean", "SiteNotGatheringDays", 0);
    siteClean.EraseNonGathered();
    EXPECT_EQ(Setting("SiteClean", "SiteNotGatheringDays"), 7u);
    SetSetting("SiteClean", "SiteNotGatheringDays", 3);
    siteClean.EraseNonGathered();
    EXPECT_EQ(asked, (std::vector<uint32_t>{7, 7, 3}));

    // No cleaner installed: the run still reads and repairs its setting.
    SetSetting("SiteClean", "SiteNotGatheringDays", 0);
    RelaySiteClean bare(*gatherState);
    EXPECT_NO_THROW(bare.EraseNonGathered());
    EXPECT_EQ(Setting("SiteClean", "SiteNotGatheringDays"), 7u);
}

// With now at 1800000000 and 60 days of 86400 seconds, the cut-off is 1794816000. Actions 1, 2 and
// 3 are stamped one second before it, exactly on it and one second after it, so action 1 alone may
// go.
TEST_F(Maintenance, ObsoleteDownloadsGoAtTheNextWorkPassStrictlyBeforeTheCutOff)
{
    // The download state is prepared before the cache and the manager are built, and before rows
    // are inserted into its URL_REQUESTS table.
    InitializeDownloadState(*options, false);
    DownloadCache cache(options->DownloadCacheLocation(), options->DownloadCacheDatabaseLocation(),
                        options->CacheLimitBytes(), options->CacheMinAge());
    NoPings pings;
    const DownloadVerificationFunctions availability;
    ServiceDownloadManager manager(*options, cache, pings, stop, availability);
    manager.Resume();
    const std::string database = PathOf(options->DownloadStateLocation());
    const int64_t now = 1800000000;  // seconds
    const int64_t cutOff = now - 60 * 86400;
    {
        SQLite::AutoDatabase db = SQLite::open_db(database.c_str());
        const std::string sql = "insert into URL_REQUESTS values (1, 3, " + std::to_string(cutOff - 1) +
                                ", 0, NULL, NULL); insert into URL_REQUESTS values (2, 3, " + std::to_string(cutOff) +
                                ", 0, NULL, NULL); insert into URL_REQUESTS values (3, 3, " +
                                std::to_string(cutOff + 1) + ", 0, NULL, NULL);";
        SQLite::exec(db, sql.c_str());
    }
    // Opens a new read-only connection on each call, so it reports what is stored in the file at
    // that moment. The ordering makes the result comparable with a fixed list.
    auto actions = [&] {
        std::vector<std::string> rows;
        SQLite::AutoDatabase db = SQLite::open_read_only(database.c_str());
        SQLite::exec(db, "select ActionID from URL_REQUESTS order by ActionID",
                     [](void* out, int, char** values, char**) {
                         static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
                         // A nonzero return would make SQLite abort the query after this row.
                         return 0;
                     },
                     &rows);
        return rows;
    };

    // Off: nothing is handed over.
    SetSetting("Downloads", "OlderThanInDays", 0);
    // Instant counts microseconds, hence the factor of a million on the seconds value.
    MaybeCleanUpObsoleteDownloads(manager, Instant(now * 1000000));
    manager.DoWork();
    EXPECT_EQ(actions(), (std::vector<std::string>{"1", "2", "3"}));

    // The default, 60 days: handed over now, deleted by the work pass.
    ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Downloads"), U8("OlderThanInDays"), 0).Set(60);
    MaybeCleanUpObsoleteDownloads(manager, Instant(now * 1000000));
    // All three rows are still present here, which shows that the call itself deletes nothing; the
    // following DoWork does.
    EXPECT_EQ(actions(), (std::vector<std::string>{"1", "2", "3"}));
    manager.DoWork();
    EXPECT_EQ(actions(), (std::vector<std::string>{"2", "3"}));
    manager.Suspend();
}

// ---- Schedules ----

// Records how long the periodic-task thread is told to wait first, then keeps it waiting until the stop.
class FirstWaitClock : public TaskClock {
public:
    // A fixed time keeps the computed waits independent of how fast the test runs.
    Instant Now() const override { return Instant(1800000000LL * 1000000); }
    bool WaitForStop(const UnixPlatform::Event& stop, TimeInterval interval) const override
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_waits.push_back(interval.Microseconds());
        }
        // The interval asked for is ignored: the thread sleeps until the scheduler is stopped, so
        // an expected wait of a day costs the test no real time. Returning true then reports the
        // stop.
        UnixPlatform::WaitForSingleEvent(stop, TimeInterval(INT64_MAX));
        return true;
    }
    std::vector<int64_t> Waits() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_waits;
    }

private:
    // Mutable because the clock interface declares its methods const, while recording a wait
    // changes the list.
    mutable std::mutex m_mutex;
    mutable std::vector<int64_t> m_waits;
};

// The first wait of the periodic thread after the tasks are scheduled, in seconds; -1 when no periodic task exists
// (then the scheduler starts no periodic thread, so there is nothing to wait for).
int64_t FirstWaitSeconds(const std::function<void(TaskScheduler&)>& schedule, bool expectTask = true)
{
    // Shared between the hooks and this function, so the recorded waits can still be read after
    // the scheduler has stopped.
    auto clock = std::make_shared<FirstWaitClock>();
    TaskSchedulerHooks hooks = RelayTaskSchedulerHooks();
    hooks.clock = clock;
    TaskScheduler scheduler(hooks);
    schedule(scheduler);
    scheduler.Start();
    // Without this polling, Stop could arrive before the periodic thread has recorded its first
    // wait. Callers that expect no task pass false, since the condition would never come true for
    // them.
    if (expectTask) stub::WaitUntil([&] { return !clock->Waits().empty(); }, 60);
    scheduler.Stop();
    // Recorded waits are in microseconds: 3600000000 becomes 3600. If a wait was expected but none
    // came, the -1 makes the caller's comparison fail.
    return clock->Waits().empty() ? -1 : clock->Waits().front() / 1000000;
}

// One check object is scheduled on a new scheduler for each step. A setting changed in between
// shows up in the next first wait, so ScheduleTasks reads the settings at each call.
TEST_F(Maintenance, HealthCheckScheduleFromItsSettings)
{
    RelayHealthCheck check(*options, stop, *gatherState, *mailbox);
    auto schedule = [&check](TaskScheduler& scheduler) { check.ScheduleTasks(scheduler); };
    CapturedLog log;
    EXPECT_EQ(FirstWaitSeconds(schedule, false), -1);  // off by default

    SetSetting("HealthCheck", "Enable", 1);
    EXPECT_EQ(FirstWaitSeconds(schedule), 3600);
    EXPECT_TRUE(log.Has("debug: Health Check enabled every: 60"));

    // The period setting counts seconds.
    SetSetting("HealthCheck", "HealthCheckIntervalMinutes", 5);
    EXPECT_EQ(FirstWaitSeconds(schedule), 5);

    SetSetting("HealthCheck", "EnableAtStartup", 1);
    SetSetting("HealthCheck", "DelayedStartUpMinutes", 0);
    // The start-up delay of 0 is raised to 1 minute, and the resulting 60 seconds replace the 5
    // second period as the first wait.
    EXPECT_EQ(FirstWaitSeconds(schedule), 60);
    EXPECT_TRUE(log.Has("critical: Value for DelayedStartUpMinutes too low, reset to a minimum value of 1 minutes"));
    // The minimum applies to the value in use only. The stored 0 stays, unlike the site clean's
    // day count, which is repaired in the settings.
    EXPECT_EQ(Setting("HealthCheck", "DelayedStartUpMinutes"), 0u);
}

TEST_F(Maintenance, AHealthCheckIntervalOfZeroStillPausesAMinute)
{
    SetSetting("HealthCheck", "Enable", 1);
    SetSetting("HealthCheck", "IntervalMinutes", 0);
    RelayHealthCheck check(*options, stop, *gatherState, *mailbox);
    // An interval of 0 is raised to 60 seconds, so the periodic thread cannot run the check again
    // and again without a pause.
    EXPECT_EQ(FirstWaitSeconds([&check](TaskScheduler& scheduler) { check.ScheduleTasks(scheduler); }), 60);
}

// Both schedules default to 24 hours, 86400 seconds. Their settings count hours: 2 gives 7200 for
// the site clean and 3 gives 10800 for the low-frequency tasks.
TEST_F(Maintenance, SiteCleanAndLowFrequencyTasksRunADayAfterStartUp)
{
    RelaySiteClean siteClean(*gatherState);
    EXPECT_EQ(FirstWaitSeconds([&](TaskScheduler& scheduler) { siteClean.ScheduleTasks(scheduler); }), 86400);
    SetSetting("SiteClean", "IntervalHours", 2);
    EXPECT_EQ(FirstWaitSeconds([&](TaskScheduler& scheduler) { siteClean.ScheduleTasks(scheduler); }), 7200);
    SetSetting("SiteClean", "Enable", 0);
    EXPECT_EQ(FirstWaitSeconds([&](TaskScheduler& scheduler) { siteClean.ScheduleTasks(scheduler); }, false), -1);

    InitializeDownloadState(*options, false);
    DownloadCache cache(options->DownloadCacheLocation(), options->DownloadCacheDatabaseLocation(),
                        options->CacheLimitBytes(), options->CacheMinAge());
    NoPings pings;
    const DownloadVerificationFunctions availability;
    ServiceDownloadManager manager(*options, cache, pings, stop, availability);
    // The site clean is still disabled here with its interval at 2 hours. If it were scheduled all
    // the same, the first wait would be 7200, so 86400 can come only from the low-frequency tasks.
    EXPECT_EQ(FirstWaitSeconds([&](TaskScheduler& scheduler) {
                  siteClean.ScheduleTasks(scheduler);
                  ScheduleLowFrequencyTasks(scheduler, manager);
              }),
              86400);
    SetSetting("LowFrequencyTasks", "IntervalHour", 3);
    EXPECT_EQ(FirstWaitSeconds([&](TaskScheduler& scheduler) { ScheduleLowFrequencyTasks(scheduler, manager); }),
              10800);
}

// ---- Health check ----

std::string Sha1Hex(const std::string& path)
{
    return HashFile(FileLocation(path.c_str()), EVPDigests::SHA1(), 0).AsHexString();
}

// Looks at the path itself without following a symbolic link, so a link counts as present whatever
// its target.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// A stored file lies under the first two pairs of hex digits of its digest: one starting with a94f
// belongs in files/a9/4f/. The file check compares content with that name, while the certificate
// check takes a certificate's number from its file name.
TEST_F(Maintenance, HealthCheckOfTheMailboxStore)
{
    const std::string base = PathOf(mailbox->BaseDirectory());
    const std::string files = base + "/files";
    const std::string certificates = base + "/certificates";
    // The digest has to be known before the final path can be built, so the content is hashed in a
    // scratch file first.
    Write(files + "/scratch", "good");
    const std::string goodHex = Sha1Hex(files + "/scratch");
    const std::string good = files + "/" + goodHex.substr(0, 2) + "/" + goodHex.substr(2, 2) + "/" + goodHex;
    Write(good, "good");
    Write(files + "/scratch", "right");
    const std::string rightHex = Sha1Hex(files + "/scratch");
    // Left in place, the scratch file would itself be a name that is no digest, and the check
    // would report and remove it.
    fs::remove(files + "/scratch");
    // Named after other content, where that content would lie.
    const std::string bad = files + "/" + rightHex.substr(0, 2) + "/" + rightHex.substr(2, 2) + "/" + rightHex;
    Write(bad, "wrong");
    const std::string stray = files + "/notes.txt";
    Write(stray, "not a digest");
    // The link's name is no digest either, yet it must survive: the check passes over symbolic
    // links instead of removing them like notes.txt.
    fs::create_symlink(good, files + "/link");
    // Four cases: a readable certificate, a damaged one with a number, a damaged one whose name
    // gives no number, and one in a subfolder, which the check does not enter.
    Write(certificates + "/1.crt", ReadWholeFile(PKIFile("owner.cert.pem")));
    Write(certificates + "/17.crt", "not a certificate");
    Write(certificates + "/abc.crt", "not a certificate");
    Write(certificates + "/sub/18.crt", "not looked at");

    CapturedLog log;
    const std::vector<OpenSSLHashValue> damaged = RelayHealthCheck::CheckMailboxFiles(FileLocation(files.c_str()));
    ASSERT_EQ(damaged.size(), 1u);
    // The damaged file is identified by the digest in its name, not by the digest of the content
    // found in it.
    EXPECT_EQ(damaged[0].AsHexString(), rightHex);
    EXPECT_TRUE(log.Has("debug: Corrupted file: " + bad));
    EXPECT_TRUE(log.Has("debug: Unable to check file: " + stray + ", removing it"));
    EXPECT_FALSE(Exists(stray));
    // A damaged file with a proper name is only reported at this stage; the stray one, which no
    // digest can identify, is removed at once.
    EXPECT_TRUE(Exists(bad));
    // Number 18 is absent because subfolders are not searched, and abc.crt because its name yields
    // no number to return.
    EXPECT_EQ(RelayHealthCheck::CheckMailboxCertificates(FileLocation(certificates.c_str())),
              std::vector<uint32_t>{17});
    EXPECT_TRUE(log.Has("debug: Corrupted certificate: " + certificates + "/abc.crt"));
    EXPECT_TRUE(log.Has("debug: Unable to check certificate: " + certificates + "/abc.crt, removing it"));
    EXPECT_FALSE(Exists(certificates + "/abc.crt"));

    // The whole step: what no mailbox references is deleted by the mailbox state.
    RelayHealthCheck check(*options, stop, *gatherState, *mailbox);
    // The direct calls above left the damaged digest and certificate 17 in place, so this run
    // finds both again and passes them on for deletion.
    check.CheckMailbox();
    EXPECT_FALSE(Exists(bad));
    EXPECT_FALSE(Exists(certificates + "/17.crt"));
    EXPECT_TRUE(Exists(good));
    EXPECT_TRUE(Exists(files + "/link"));
    EXPECT_TRUE(Exists(certificates + "/1.crt"));
    EXPECT_TRUE(Exists(certificates + "/sub/18.crt"));
    EXPECT_TRUE(log.Has("debug: Checking mailbox end"));
}

// Folder names carry the site: manydirlists_12 is site 12, and trennavarmirror_13_345 is site 13
// at version 345. The other entries are near misses in folder name, file name or file type.
TEST_F(Maintenance, HealthCheckOfTheMirroredSiteFolders)
{
    const std::string content = PathOf(options->GetContentLocation());
    Write(content + "/manydirlists_12/__sdirlist", "not a file list");
    Write(content + "/manydirlists_12/__zz_archive", "never looked at");
    Write(content + "/trennavarmirror_13_345/__fullsite", "not an archive");
    Write(content + "/manydirlists_x/__sdirlist", "not a file list");
    // Has the name of a site folder but is a plain file, so the check must pass over it.
    Write(content + "/manydirlists_9", "a plain file");
    Write(content + "/other_14/__sdirlist", "not a site folder");
    Write(content + "/trennavarmirror_15_1/plain", "not a site file");

    CapturedLog log;
    RelayHealthCheck check(*options, stop, *gatherState, *mailbox);
    check.Check();
    EXPECT_TRUE(log.Has("debug: Corrupted file: " + content + "/manydirlists_12/__sdirlist"));
    EXPECT_TRUE(log.Has("debug: Cleanup corrupted site: 12"));
    // No site was queued in this test, so the gather state knows neither 12 nor 13. It logs the
    // unknown number, and the check still goes on to the next folder.
    EXPECT_TRUE(log.Has("critical: Call to CorruptedSiteGather with unknown site id: 12"));
    EXPECT_TRUE(log.Has("debug: Corrupted file: " + content + "/trennavarmirror_13_345/__fullsite"));
    EXPECT_TRUE(log.Has("debug: Cleanup corrupted site: 13"));
    EXPECT_TRUE(log.Has("critical: Call to CorruptedSiteGather with unknown site id: 13"));
    // An odd folder name is logged and the check goes on.
    EXPECT_TRUE(log.Has("debug: Cleanup corrupted site: x"));
    EXPECT_TRUE(log.Has("debug: Checking GatherState directories end"));
    EXPECT_TRUE(log.Has("debug: Health Check end"));
    // Silence is the expected result for the entries that should be skipped, so each captured line
    // is searched for their names.
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("__zz_archive"), std::string::npos) << line;
        EXPECT_EQ(line.find("other_14"), std::string::npos) << line;
        EXPECT_EQ(line.find("manydirlists_9"), std::string::npos) << line;
        EXPECT_EQ(line.find("trennavarmirror_15_1"), std::string::npos) << line;
    }
    // The damaged files stay; nothing unpacked is left behind.
    EXPECT_TRUE(Exists(content + "/manydirlists_12/__sdirlist"));
    const std::string unpack = PathOf(options->GetUnpackLocation());
    // Either outcome is fine: the unpack folder was never created, or it was emptied again after
    // the failed unpacking.
    EXPECT_TRUE(!Exists(unpack) || fs::is_empty(unpack));
}

// The site's current version is recorded as 400. Damage in the folder ending in _345 is discarded
// because 345 is not current; damage in the one ending in _400 queues a gather.
TEST_F(Maintenance, ADamagedMirrorFolderReportsTheVersionItsNameGives)
{
    const URL url(U8("http://r.example.test:52311/cgi-bin/kivgather.exe/Updates"));
    // Queuing makes the site known and gives it a number. The loop then empties the queue, so that
    // the lengths compared later count requests from the health check alone.
    gatherState->QueueSiteGatherRequest(url, VersionOrCRC(), 1, false, Requester());
    while (gatherState->PopSiteGatherRequest()) {
    }
    const uint32_t id = siteNumbers->GetID(url);
    const std::string content = PathOf(options->GetContentLocation());
    {
        // The site's status is changed under the gather state's lock, and the braces release it
        // before the check runs.
        AccessLocker hold(gatherState->Lock());
        gatherState->GetSiteStatus(id, Requester()).UpdateOnCopy(400, ConstManyVersionRef(),
                                                                  FileLocation((content + "/current").c_str()));
    }
    // An older version's folder is no damage of the current one; the current version's folder is.
    Write(content + "/trennavarmirror_" + std::to_string(id) + "_345/__fullsite", "not an archive");
    CapturedLog log;
    RelayHealthCheck check(*options, stop, *gatherState, *mailbox);
    check.CheckMirroredSites();
    EXPECT_TRUE(log.Has("debug: Current version of the site 400 is not corrupted, discarding gather request"));
    EXPECT_EQ(gatherState->QueueLength(), 0u);

    // With the old folder gone, the single request counted below can come only from the folder of
    // version 400.
    fs::remove_all(content + "/trennavarmirror_" + std::to_string(id) + "_345");
    Write(content + "/trennavarmirror_" + std::to_string(id) + "_400/__fullsite", "not an archive");
    check.CheckMirroredSites();
    EXPECT_EQ(gatherState->QueueLength(), 1u);
}

// Each site has version 4 recorded with a folder: one that does not exist, one without __fullsite,
// and one that is complete. The first two must be reported and gathered again.
TEST_F(Maintenance, HealthCheckOfTheFoldersTheGatherStateRecords)
{
    const std::string content = PathOf(options->GetContentLocation());
    struct Site {
        const char* url;
        std::string folder;  // "" leaves the committed folder missing
        bool fullSite;
    };
    const Site sites[] = {
        {"http://r.example.test:52311/cgi-bin/kivgather.exe/Gone", "", false},
        {"http://r.example.test:52311/cgi-bin/kivgather.exe/actionsite", content + "/trennavarmirror_2_4", false},
        {"http://r.example.test:52311/cgi-bin/kivgather.exe/Whole", content + "/trennavarmirror_3_4", true},
    };
    for (const Site& site : sites) {
        const URL url(HTTPText::Ref(site.url));
        gatherState->QueueSiteGatherRequest(url, VersionOrCRC(), 1, false, Requester());
        // The missing case still needs a recorded path, so it gets one that is never created on
        // disk.
        const std::string folder = site.folder.empty() ? content + "/trennavarmirror_gone" : site.folder;
        if (!site.folder.empty()) fs::create_directories(folder);
        // The file is empty and the site still goes unreported, so this step asks whether
        // __fullsite exists and does not judge its content.
        if (site.fullSite) Write(folder + "/__fullsite", "");
        // Taken after the request is queued and the files are written, and held until the end of
        // this pass of the loop.
        AccessLocker hold(gatherState->Lock());
        gatherState->GetSiteStatus(url, Requester())
            .UpdateOnCopy(4, ConstManyVersionRef(), FileLocation(folder.c_str()));
    }
    // Drops the three requests made during preparation; otherwise they would be counted in the
    // final queue length.
    while (gatherState->PopSiteGatherRequest()) {
    }

    CapturedLog log;
    RelayHealthCheck check(*options, stop, *gatherState, *mailbox);
    check.CheckGatherStateDirectories();
    EXPECT_TRUE(log.Has("debug: Folder " + content + "/trennavarmirror_gone does not exist anymore."));
    EXPECT_TRUE(log.Has("debug: File " + content + "/trennavarmirror_2_4/__fullsite is missing."));
    // The action site's many-version full site too: the same site is reported twice in one run.
    size_t actionReports = 0;
    // The prefix "debug: File" is 11 characters long, which selects the missing-file reports; the
    // folder name then narrows them to the many-version one.
    for (const std::string& line : log.Lines())
        if (line.compare(0, 11, "debug: File") == 0 && line.find("/manydirlists_") != std::string::npos) ++actionReports;
    EXPECT_EQ(actionReports, 1u);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("trennavarmirror_3_4"), std::string::npos) << line;
    // One new gather each for the two damaged sites (the action site's two reports ask for the same one).
    EXPECT_EQ(gatherState->QueueLength(), 2u);
}

}  // namespace
