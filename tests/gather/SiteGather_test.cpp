// Site gathers against a stub parent on a loopback port that serves a signed site made at test time from the
// development PKI: the directory request, the roads to the content, tampering, retries and the outcomes.

#include <gtest/gtest.h>

#include <iostream>

#include "SignedSiteFixture.h"

using namespace gathertest;
using namespace signedsite;

TEST_F(SiteGatherTest, FirstGatherByFullSite)
{
    CapturedLog log;
    ServeDirectory(SignedList(5, kFiles), kLocal5);
    Serve("/v5/__fullsite", Archive(kFiles));
    const uint32_t id = QueueAndGather(plain);

    const std::vector<stubparent::Message> requests = parent->Requests();
    ASSERT_FALSE(requests.empty());
    const stubparent::Message& listing = requests[0];
    const std::string query = listing.Target();
    EXPECT_EQ(query.find("/cgi-bin/kivgather.exe?url=" + kSite +
                         "&ManyVersionSHA1=da39a3ee5e6b4b0d3255bfef95601890afd80709&Expect404Flag=true&Time="),
              0u)
        << query;
    std::vector<std::string> names;
    for (const auto& field : listing.fields)
        if (field.first.compare(0, 8, "x_tavrix") == 0 || field.first == "pragma" || field.first == "cache-control")
            names.push_back(field.first + ": " + field.second);
    // The requester sends header lines in name order.
    EXPECT_EQ(names, (std::vector<std::string>{"cache-control: no-cache", "pragma: no-cache",
                                                "x_tavrix_client_site_version: 0", "x_tavrix_client_valid: true",
                                                "x_tavrix_directory: signed",
                                                "x_tavrix_last_server_date: <trennavarmirror>"}));
    // The content comes through the parent's host and port, not the local address's.
    const std::vector<std::string> targets = Targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/v5/__fullsite"), targets.end());

    const std::string folder = Folder(id, 5);
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(folder + "/b.bin"), kFiles[1].content);
    for (const char* name : {"__sdirlist", "__sdirlistc", "__fullsite"}) EXPECT_TRUE(Exists(folder + "/" + name)) << name;
    EXPECT_EQ(ModeOf(folder) & 0777, 0755u);
    EXPECT_EQ(StatusMessage(id), "complete");
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 5u);
    const std::string stored = ReadFile(Str(options.GetInboxLocation().PathRef()) + "/GatherState.xml");
    EXPECT_NE(stored.find("CommittedVersion=\"5\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("Status=\"GatherComplete\""), std::string::npos) << stored;
    EXPECT_EQ(notifier.calls.load(), 1);

    // The parent has nothing newer: "content-length: 0".
    ServeDirectory("", {});
    const size_t before = parent->Requests().size();
    QueueAndGather(plain);
    EXPECT_EQ(StatusMessage(id), "complete");
    EXPECT_EQ(log.Count("debug: " + std::to_string(id) + ": Already have latest version of site."), 1u);
    EXPECT_EQ(parent->Requests().size(), before + 1);
    EXPECT_EQ(notifier.calls.load(), 1);
}

TEST_F(SiteGatherTest, ForcedRegatherRebuildsTheFolder)
{
    ServeDirectory(SignedList(5, kFiles), kLocal5);
    Serve("/v5/__fullsite", Archive(kFiles));
    const uint32_t id = QueueAndGather(plain);
    const std::string folder = Folder(id, 5);
    ASSERT_EQ(StatusMessage(id), "complete");

    // The same version again ends early; a repair rebuilds the folder (its plain files go first).
    CapturedLog log;
    QueueAndGather(plain);
    EXPECT_EQ(log.Count("debug: " + std::to_string(id) + ": Already have latest version of site."), 1u);
    WriteFile(folder + "/stray", "left over");
    state->CorruptedSiteGather(id, 5, U8("corrupted"), false, Requester());
    std::unique_ptr<SiteGatherParams> repair = state->PopSiteGatherRequest();
    ASSERT_TRUE(repair);
    ASSERT_TRUE(repair->repair);
    const UnixPlatform::Event stop;
    ProcessSiteGatherRequest(std::shared_ptr<const SiteGatherParams>(std::move(repair)), options, stop, *state, plain);
    EXPECT_EQ(StatusMessage(id), "complete");
    EXPECT_FALSE(Exists(folder + "/stray"));
    EXPECT_EQ(ReadFile(folder + "/a.txt"), "alpha\n");
}

TEST_F(SiteGatherTest, TamperedContentIsNeverCommitted)
{
    CapturedLog log;
    // A full site whose second file lost a byte on the way, plus a file the list does not name.
    std::vector<File> tampered = kFiles;
    tampered[1].content[0] = 'X';
    tampered.push_back({"unlisted.exe", "not in the list"});
    ServeDirectory(SignedList(5, kFiles), kLocal5);
    Serve("/v5/__fullsite", Archive(tampered));
    const uint32_t id = QueueAndGather(plain);
    EXPECT_NE(StatusMessage(id).find("Unable to get site content (failed to pass sha1 hash value checks)."),
              std::string::npos)
        << StatusMessage(id);
    const std::string folder = Folder(id, 5);
    EXPECT_TRUE(Exists(folder + "/a.txt"));
    EXPECT_FALSE(Exists(folder + "/b.bin"));
    EXPECT_FALSE(Exists(folder + "/unlisted.exe"));
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 0u);
    EXPECT_EQ(notifier.calls.load(), 0);

    // An unsigned list.
    ServeDirectory(SignedList(6, kFiles, "", false), kLocal5);
    QueueAndGather(plain);
    EXPECT_EQ(log.Count("critical: Unable to find ( or problems occurred ) with site id for URL: " + kSite), 1u);
    EXPECT_FALSE(Exists(Folder(id, 6)));
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 0u);

    // Signed by a certificate the masthead gives no right to the site.
    ServeDirectory(SignedList(7, kFiles, "", true, "client"), kLocal5);
    QueueAndGather(plain);
    EXPECT_NE(StatusMessage(id).find("NoAuthorizedSignature"), std::string::npos) << StatusMessage(id);
    EXPECT_FALSE(Exists(Folder(id, 7)));
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 0u);

    // A many-version list whose single-version rendering is of another version.
    ServeDirectory(SignedList(8, kFiles, "source-versions: 4,4\r\n"),
                   {{"x-kivgather-fullsite-url", "http://127.0.0.9:1/mv/__fullsite_8"},
                    {"x-kivgather-single-fullsite-url", "http://127.0.0.9:1/sv8/__fullsite"}});
    Serve("/mv/__fullsite_8", Archive(kFiles));
    Serve("/sv8/__sdirlistc", SignedList(9, kFiles));
    QueueAndGather(plain);
    EXPECT_NE(StatusMessage(id).find("fileList.GetVersion() == singleFileList.GetVersion()"), std::string::npos)
        << StatusMessage(id);
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 0u);
    EXPECT_EQ(notifier.calls.load(), 0);
}

class SiteDifferencesTest : public SiteGatherTest {
protected:
    // Version 8 is mirrored; version 10 changes one file and lists differences from 8 and 7 ("011"), both
    // served on their own.
    uint32_t ServeDifferencesFromVersion8()
    {
        const uint32_t id = map->GetOrAddID(URL(Ref(kSite)));
        const std::string old = Folder(id, 8);
        Shell("mkdir -p '" + old + "'");
        WriteFile(old + "/a.txt", kFiles[0].content);
        WriteFile(old + "/b.bin", "old b");
        const std::vector<File> v10 = {kFiles[0], {"b.bin", "new b!"}};
        ServeDirectory(SignedList(10, v10, "sitediffbaseurl: http://127.0.0.1:1/v10/\r\nsitedifflist: 011\r\n"),
                       {{"x-kiv-http-local-addr", "http://127.0.0.9:1/v10/"}});
        Serve("/v10/__diffsite8", Archive({{"b.bin", "new b!"}}));
        Serve("/v10/__diffsite7", Archive({{"b.bin", "new b!"}}));
        return id;
    }
};

TEST_F(SiteDifferencesTest, DifferencesFromAnOlderVersion)
{
    const uint32_t id = ServeDifferencesFromVersion8();
    QueueAndGather(plain);

    EXPECT_EQ(StatusMessage(id), "complete");
    const std::string folder = Folder(id, 10);
    EXPECT_EQ(ReadFile(folder + "/b.bin"), "new b!");
    EXPECT_EQ(ReadFile(folder + "/a.txt"), kFiles[0].content);
    const std::vector<std::string> targets = Targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/v10/__diffsite8"), targets.end());
    EXPECT_EQ(std::find(targets.begin(), targets.end(), "/v10/__fullsite"), targets.end());
    // "__alldiffs" could not be fetched: built here, holding both differences uncompressed; the full site is
    // made here too.
    ASSERT_TRUE(Exists(folder + "/__alldiffs"));
    Shell("mkdir -p '" + work + "/alldiffs'");
    ReadArchive(FileLocation(Ref(folder + "/__alldiffs")), FileLocation(Ref(work + "/alldiffs")), 0);
    const std::string difference = ReadFile(work + "/alldiffs/__diffsite8");
    EXPECT_NE(difference.compare(0, 7, "##SC001"), 0) << "stored uncompressed";
    EXPECT_NE(difference.find("new b!"), std::string::npos);
    EXPECT_TRUE(Exists(work + "/alldiffs/__diffsite7"));
    EXPECT_TRUE(Exists(folder + "/__fullsite"));
    EXPECT_TRUE(Exists(folder + "/__diffsite8"));
}

TEST_F(SiteDifferencesTest, AllDifferencesBeyondWhatTheListCanNeedAreFetchedOneByOne)
{
    // Far more than two difference files of this list could inflate to: not unpacked, the differences are
    // fetched on their own and the gather still goes by them.
    const uint32_t id = ServeDifferencesFromVersion8();
    Serve("/v10/__alldiffs", Archive({{"__diffsite8", std::string(4 << 20, 'z')}}));
    QueueAndGather(plain);

    EXPECT_EQ(StatusMessage(id), "complete");
    EXPECT_EQ(ReadFile(Folder(id, 10) + "/b.bin"), "new b!");
    const std::vector<std::string> targets = Targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/v10/__alldiffs"), targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/v10/__diffsite8"), targets.end());
    EXPECT_EQ(std::find(targets.begin(), targets.end(), "/v10/__fullsite"), targets.end());
}

TEST_F(SiteGatherTest, TransferRetriesAndStops)
{
    ServeDirectory(SignedList(5, kFiles), kLocal5);
    Serve("/v5/__fullsite", Archive(kFiles));
    const struct {
        const char* name;
        CURLcode code;
        int failures;
        bool stopInWait;
        int attempts;
        std::vector<uint32_t> waits;
        const char* outcome;
    } cases[] = {
        {"reset twice, then served", CURLE_RECV_ERROR, 2, false, 3, {30, 60}, "complete"},
        {"refused every time", CURLE_COULDNT_CONNECT, 5, false, 3, {30, 60}, "GetURL failure on "},
        {"another code: once", CURLE_SSL_CONNECT_ERROR, 5, false, 1, {}, "GetURL failure on "},
        {"stop during the wait", CURLE_OPERATION_TIMEDOUT, 5, true, 1, {30}, "Gather cancelled by stop request."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case from nothing: no folder, nothing committed.
        state.reset();
        map.reset();
        Shell("rm -rf '" + Str(options.GetInboxLocation().PathRef()) + "' '" + Str(options.GetContentLocation().PathRef()) +
            "'");
        map = std::make_unique<URLToGatherIDMap>(options.GetInboxLocation());
        state = std::make_unique<GatherState>(options.GetInboxLocation(), options, *map, notifier, noQuery);
        FaultyRequester requester;
        requester.failing = "__fullsite";
        requester.failures = c.failures;
        requester.code = c.code;
        g_waits.clear();
        g_stopInWait = c.stopInWait;
        const uint32_t id = QueueAndGather(requester);
        EXPECT_EQ(requester.attempts.load(), c.attempts);
        EXPECT_EQ(g_waits, c.waits);
        EXPECT_NE(StatusMessage(id).find(c.outcome), std::string::npos) << StatusMessage(id);
    }
    g_stopInWait = false;
}

TEST_F(SiteGatherTest, LockedFolderIsRetriedLater)
{
    ServeDirectory(SignedList(5, kFiles), kLocal5);
    const uint32_t id = map->GetOrAddID(URL(Ref(kSite)));
    const FileLocation folder = MakeMirroredSiteLocation(options.GetContentLocation(), id, 5, ConstManyVersionRef());
    MirrorDirectoryLock::The().AcquireLock(folder);
    QueueAndGather(plain);
    MirrorDirectoryLock::The().ReleaseLock(folder);
    EXPECT_EQ(Str(state->GetSiteStatus(id, Requester()).message.Ref()),
              std::to_string(id) + ": Files in use by some other process.  Will try again later.");
    std::unique_ptr<SiteGatherParams> again = state->PopSiteGatherRequest();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->siteID, id);
}

// A gather that ends early or is dropped is no fault: a handler for std::exception on its way to the gather
// thread's own must let it pass.
TEST(SiteGatherEnds, ExpectedEndsPassHandlersOfFaults)
{
    auto passesStdHandler = [](auto thrower) {
        try {
            try {
                thrower();
            } catch (const std::exception&) {
                return false;
            }
        } catch (const NonDumpableException&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(passesStdHandler([] { throw GatherFinishedEarly(); }));
    EXPECT_TRUE(passesStdHandler([] { throw EpochReset(); }));
    EXPECT_FALSE(passesStdHandler([] { throw GatherFilesInUse(); }));
}

TEST(SiteGatherText, SiteURLParameterAndMergedHosts)
{
    EXPECT_EQ(EncodeSiteURLParameter("http://h:1/cgi-bin/kivgather.exe/site"), "http://h:1/cgi-bin/kivgather.exe/site");
    EXPECT_EQ(EncodeSiteURLParameter("http://h/s&Expect404Flag=true#x+y%z w\n"),
              "http://h/s%26Expect404Flag=true%23x%2By%25z%20w%0A");
}

class ManyVersionSiteTest : public SiteGatherTest {
protected:
    // Many-version 3,1 gathered by its full site; the next one, 3,2, changes b.bin by one added byte and is
    // offered with its differences in "__alldiffs_2" (holding the records given, after the real difference)
    // and by its full site.
    uint32_t GatherFirstAndOfferTheNext(const std::vector<File>& moreDifferences = {})
    {
        ServeDirectory(SignedList(7, kFiles, "source-versions: 3,1\r\n"),
                       {{"x-kivgather-fullsite-url", "http://127.0.0.9:1/mv/__fullsite_1"},
                        {"x-kivgather-single-fullsite-url", "http://127.0.0.9:1/sv7/__fullsite"}});
        Serve("/mv/__fullsite_1", Archive(kFiles));
        Serve("/sv7/__sdirlistc", SignedList(7, kFiles));
        const uint32_t id = QueueAndGather(plain);
        EXPECT_EQ(StatusMessage(id), "complete");

        const GatherFileListingCache listings(state->GetManyDirFolder(id), options);
        // The differences travel inside "__alldiffs" as plain archives; the relay keeps them compressed.
        const std::string commands = std::string("\x41\x04\x11\x01Z", 5);
        std::vector<File> differences = {{Str(listings.DiffSiteLocation(first, second).Name().NameURef()),
                                          Archive({{"__dif_b.bin", commands}}, false)}};
        differences.insert(differences.end(), moreDifferences.begin(), moreDifferences.end());
        ServeDirectory(SignedList(8, next, "source-versions: 3,2\r\n"),
                       {{"x-kivgather-fullsite-url", "http://127.0.0.9:1/mv/__fullsite_2"},
                        {"x-kivgather-alldiffs-url", "http://127.0.0.9:1/mv/__alldiffs_2"},
                        {"x-kivgather-single-fullsite-url", "http://127.0.0.9:1/sv8/__fullsite"}});
        Serve("/mv/__alldiffs_2", Archive(differences));
        Serve("/mv/__fullsite_2", Archive(next));
        Serve("/sv8/__sdirlistc", SignedList(8, next));
        return id;
    }
    std::string ManyFolder(uint32_t id, const ManyVersion& version, uint32_t single) const
    {
        return Str(MakeMirroredSiteLocation(options.GetContentLocation(), id, single, version).PathRef());
    }
    bool Fetched(const std::string& target) const
    {
        const std::vector<std::string> targets = Targets();
        return std::find(targets.begin(), targets.end(), target) != targets.end();
    }

    const ManyVersion first = TextToManyVersion(ConstData("3,1", 3));
    const ManyVersion second = TextToManyVersion(ConstData("3,2", 3));
    const std::vector<File> next = {kFiles[0], {"b.bin", kFiles[1].content + "Z"}};
};

TEST_F(ManyVersionSiteTest, ByFullSiteThenByDifference)
{
    const uint32_t id = GatherFirstAndOfferTheNext();
    const std::string folder = ManyFolder(id, first, 7);
    EXPECT_EQ(ReadFile(folder + "/b.bin"), kFiles[1].content);
    EXPECT_TRUE(Exists(folder + "/__sdirlist"));
    const GatherFileListingCache listings(state->GetManyDirFolder(id), options);
    EXPECT_TRUE(Exists(Str(listings.FileListLocation(first).PathRef())));
    EXPECT_TRUE(Exists(Str(listings.FullSiteLocation(first).PathRef())));

    // The next version by a difference against the cached old file.
    QueueAndGather(plain);
    ASSERT_EQ(StatusMessage(id), "complete");
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(kSite)), Requester()), 8u);
    const std::string nextFolder = ManyFolder(id, second, 8);
    EXPECT_EQ(ReadFile(nextFolder + "/b.bin"), kFiles[1].content + "Z");
    EXPECT_EQ(ReadFile(nextFolder + "/a.txt"), kFiles[0].content);
    EXPECT_FALSE(Fetched("/mv/__fullsite_2"));
    EXPECT_TRUE(Exists(nextFolder + "/__fullsite")) << "made here from the folder";
}

TEST_F(ManyVersionSiteTest, AllDifferencesBeyondWhatTheListCanNeedAreNotUnpacked)
{
    // Far more than the differences of this list could inflate to, for every version a relay keeps: not
    // unpacked (it could fill the disk under the unpack folder), and the full site serves instead.
    const uint32_t id = GatherFirstAndOfferTheNext({{"__diffsite_bloated", std::string(8 << 20, 'z')}});
    QueueAndGather(plain);
    ASSERT_EQ(StatusMessage(id), "complete");
    EXPECT_EQ(ReadFile(ManyFolder(id, second, 8) + "/b.bin"), kFiles[1].content + "Z");
    EXPECT_TRUE(Fetched("/mv/__alldiffs_2"));
    EXPECT_TRUE(Fetched("/mv/__fullsite_2"));
    const GatherFileListingCache listings(state->GetManyDirFolder(id), options);
    EXPECT_FALSE(Exists(Str(listings.DiffSiteLocation(first, second).PathRef())));
}

TEST_F(SiteGatherTest, ActionSiteGather)
{
    // The deployment's own site: its list names no computers-revoked list, so only the version changes.
    const std::string action = "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite";
    ServeDirectory(SignedList(5, kFiles), kLocal5);
    Serve("/v5/__fullsite", Archive(kFiles));
    state->QueueSiteGatherRequest(URL(Ref(action)), VersionOrCRC(), 0, false, Requester());
    std::unique_ptr<SiteGatherParams> popped = state->PopSiteGatherRequest();
    ASSERT_TRUE(popped);
    const uint32_t id = popped->siteID;
    const UnixPlatform::Event stop;
    ProcessSiteGatherRequest(std::shared_ptr<const SiteGatherParams>(std::move(popped)), options, stop, *state, plain);
    EXPECT_EQ(StatusMessage(id), "complete");
    EXPECT_EQ(state->GetCurrentVersionOfSite(URL(Ref(action)), Requester()), 5u);
    EXPECT_EQ(notifier.calls.load(), 1);
}

TEST_F(SiteGatherTest, WithoutLocalAddressTheListsURLsServe)
{
    // No local address and no difference base: the full site comes from the list's own URL, and nothing is
    // fetched (or waited for) by names that are no URLs.
    fullSiteBase = "http://127.0.0.1:" + std::to_string(parent->Port());
    ServeDirectory(SignedList(5, kFiles), {});
    Serve("/v5/__fullsite", Archive(kFiles));
    const uint32_t id = QueueAndGather(plain);
    EXPECT_EQ(StatusMessage(id), "complete");
    EXPECT_TRUE(g_waits.empty());
    const std::vector<std::string> targets = Targets();
    EXPECT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets.back(), "/v5/__fullsite");
}
