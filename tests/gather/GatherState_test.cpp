// The gather state over real files under KIV_ROOT: its stored document, its queue and its lookups.

#include <gtest/gtest.h>

#include <string>

#include "GatherTestSupport.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherClock.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherMirrorNewPlugIn.h"
#include "gather/GatherState.h"
#include "gather/URLToGatherIDMap.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPText.h"
#include "gather/MastheadPlugIn.h"
#include "site/DeploymentMasthead.h"
#include "site/MastheadCollection.h"
#include "crypto/ManyVersionSHA1.h"
#include "platform/FileLoop.h"
#include "text/time/TimeZone.h"
#include "core/IPAddressText.h"
#include "text/EncodingCast.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

using namespace gathertest;

namespace {

// The time the gather code sees in these tests. It moves only when a test changes it, so periods
// of minutes or days pass at once. It is a global because the clock is installed as a plain
// function.
Instant g_now(0);
Instant TestClock() { return g_now; }

const char kAction[] = "http://r.example.test:52311/cgi-bin/kivgather.exe/actionsite";
// This URL and kAction differ only in the last part of the path, and that part decides the kind of
// site. "actionsite" is reported as the action site, "Updates" as an external site, and the
// CustomSite_x used further down as a local one.
const char kExternal[] = "http://r.example.test:52311/cgi-bin/kivgather.exe/Updates";
const char kHead[] = "<?xml version=\"1.0\"?>\r\n";
// Instant zero as the stored document spells it, the epoch of a state that has not been given one.
const char kEpoch[] = "Thu, 01 Jan 1970 00:00:00 +0000";

URL U(const char* text) { return URL(EncodingCast<UTF8>(text)); }
IPAddressUnified Address(const char* text) { return TextToIPAddress(ConstData(text, strlen(text))); }

// The computers below, as the gather state tells them of new versions.
class RecordingNotifier : public SiteChangeNotifier {
public:
    void NewActionSite(const ManyVersion& version) override
    {
        // Each report becomes one line of text, so a test can compare the whole list at once. A
        // version with the parts 1 and 3 reads "1,3".
        events.push_back("action " + std::string(ConstData(ManyVersionToText(version)).Chars(),
                                                 ConstData(ManyVersionToText(version)).Length()));
    }
    // External sites are announced with an integral version, while action and local sites carry a
    // many-part one.
    void NewExternalSite(const UStringRef<UTF8>& url, uint32_t version) override
    {
        events.push_back("external " + Str(url) + " " + std::to_string(version));
    }
    void NewLocalSite(const UStringRef<UTF8>& url, const ManyVersion& version) override
    {
        events.push_back("local " + Str(url) + " " +
                         std::string(ConstData(ManyVersionToText(version)).Chars(),
                                     ConstData(ManyVersionToText(version)).Length()));
    }
    std::vector<std::string> events;
};

// The parent as the expected-version questions reach it: answers with `version`, or throws when dead.
class FakeParent : public ParentVersionQuery {
public:
    uint32_t GetExpectedVersionOfParent(const URL&, bool manyVersionCRC, const NullOr<IPAddressUnified>&) override
    {
        // Counted before the throw, so a question to a dead parent counts too. That is how the
        // tests tell a fresh question from an answer the state gave by itself.
        ++questions;
        if (dead) throw std::runtime_error("parent unreachable");
        // The two kinds of question get separate answers, so mixing them up would show in the
        // value returned.
        return manyVersionCRC ? crc : version;
    }
    uint32_t version = 0, crc = 0, questions = 0;
    bool dead = false;
};

class GatherStateTest : public GatherTest {
protected:
    // Runs once for the whole suite, since OpenSSL and the crypto services are set up per process.
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }
    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
        // One day after zero, so that request times are written as "Fri, 02 Jan 1970" and cannot
        // be confused with the epoch of 1 January.
        g_now = Instant(86400LL * 1000000);
        previous = SetGatherClock(&TestClock);
        // LockSiteForGather waits and tries again while a site is busy. The short pause keeps
        // MarkingASiteForAnArchive from really waiting the ten seconds its log message speaks of.
        GatherState::SetLockRetryPause(1);
    }
    void TearDown() override
    {
        // The pause and the clock are not part of the fixture object, so without this they would
        // stay changed for any test that follows in the process.
        GatherState::SetLockRetryPause(1000);
        SetGatherClock(previous);
        GatherTest::TearDown();
    }
    FileLocation Inbox() const { return options.GetInboxLocation(); }
    std::string StateFile() const { return Str(Inbox().PathRef()) + "/GatherState.xml"; }

    // Built with the fixture, before SetUp stores the storage path. That works because the options
    // read the settings at each call.
    GatherOptionsManager options;
    RecordingNotifier notifier;
    FakeParent parent;
    GatherClockFunction previous = nullptr;
};

}  // namespace

TEST_F(GatherStateTest, TheStoredDocumentRoundTrips)
{
    {
        // The map is declared before the state that refers to it, so the state is destroyed first,
        // while the map still exists. Nothing is called on this state, so the file checked below
        // comes from its construction and destruction alone.
        URLToGatherIDMap map(Inbox());
        GatherState state(Inbox(), options, map, notifier, parent);
    }
    EXPECT_EQ(ReadFile(StateFile()),
              std::string(kHead) + "<GatherStatus ActionSiteEpoch=\"" + kEpoch + "\"></GatherStatus>");
    {
        URLToGatherIDMap map(Inbox());
        GatherState state(Inbox(), options, map, notifier, parent);
        // IDs are given out in order of first use: the external site becomes 1 and the action site
        // 2.
        state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC::Version(8), 1, false, Requester());
        state.QueueSiteGatherRequest(U(kAction), VersionOrCRC(), 1, false, Requester());
        // GetSiteStatus hands out a reference into the state, so the lock is held for as long as
        // the reference is used. It is declared after the state and so is released before the
        // state's destructor runs.
        AccessLocker hold(state.Lock());
        SiteGatherStatus& action = state.GetSiteStatus(U(kAction), Requester());
        // Completing first and failing afterwards shows that a failure keeps what was gathered:
        // the document has GatherError together with version 3 and its folder.
        action.Complete(3, ConstManyVersionRef(), VersionOrCRC(), FileLocation(U8("/m/trennavarmirror_2_3")));
        action.message = U8("kept & <escaped>");
        action.Failed(U8("kept & <escaped>"), VersionOrCRC());
    }
    // Site 1 was still queued; site 2 had failed.
    const std::string written = ReadFile(StateFile());
    // The whole text is compared, so a change to the order of attributes, the line ends or the
    // escaping of & and < shows here. A site without a message has an empty element.
    EXPECT_EQ(written, std::string(kHead) + "<GatherStatus ActionSiteEpoch=\"" + kEpoch +
                           "\">\r\n\t<SiteStatus SiteID=\"1\" CommittedLocation=\"\" CommittedVersion=\"0\" "
                           "CommittedManyVersion=\"\" Status=\"GatherPending\" LastRequestedTime=\"Fri, 02 Jan 1970 "
                           "00:00:00 +0000\"></SiteStatus>\r\n\t<SiteStatus SiteID=\"2\" "
                           "CommittedLocation=\"/m/trennavarmirror_2_3\" CommittedVersion=\"3\" "
                           "CommittedManyVersion=\"\" Status=\"GatherError\" LastRequestedTime=\"Fri, 02 Jan 1970 "
                           "00:00:00 +0000\">kept &amp; &lt;escaped&gt;</SiteStatus>\r\n</GatherStatus>");

    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    AccessLocker hold(state.Lock());
    const SiteGatherStatus& external = state.GetSiteStatus(1, Requester());
    // Nobody is working on site 1 after a restart, so a stored GatherPending is turned into an
    // error. Left as it was, the site would look busy with no request to finish it.
    EXPECT_EQ(external.CurrentStatus(), SiteGatherStatus::GatherError);
    // The site's stored message was empty, so this text, with its leading space, is all there is.
    EXPECT_EQ(Str(external.message.Ref()), " (Relay/RootServer shutdown while in GatherPending state.)");
    const SiteGatherStatus& action = state.GetSiteStatus(U(kAction), Requester());
    EXPECT_EQ(Str(action.message.Ref()), "kept & <escaped>");
    EXPECT_EQ(action.committedVersion, 3u);
    // The queue is not stored. A request that was waiting at shutdown has to be made again.
    EXPECT_EQ(state.QueueLength(), 0u);
}

TEST_F(GatherStateTest, ADamagedDocumentIsSetAsideAndTheStateStartsEmpty)
{
    // The element is fine by itself. The damage is that it appears twice, giving two sites the ID
    // 4.
    const std::string element = std::string("<SiteStatus SiteID=\"4\" Status=\"GatherComplete\" LastRequestedTime=\"") +
                                kEpoch + "\"/>";
    const std::string damaged = "<GatherStatus ActionSiteEpoch=\"Tue, 15 Dec 2026 02:56:11 +0000\">" + element +
                                element + "</GatherStatus>";
    WriteFile(StateFile(), damaged);
    CapturedLog log;
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    EXPECT_EQ(log.Count("critical: GatherState XML file corrupted.  Resetting all gather state."), 1u);
    // The damaged document is moved, not copied: its bytes are unchanged under the .bad name, and
    // the old name is free for the next write.
    EXPECT_EQ(ReadFile(StateFile() + ".bad"), damaged);
    EXPECT_FALSE(Exists(StateFile()));
    // The epoch of 2026 was readable in the damaged file and is dropped all the same. Nothing from
    // such a document is kept, not even the first of the two sites.
    EXPECT_EQ(Instant(state.ActionSiteEpoch()).Microseconds(), 0);
    AccessLocker hold(state.Lock());
    EXPECT_THROW(state.GetSiteStatus(4, Address("127.0.0.2")), NoSiteIDMatchesURL);
    // The address given to GetSiteStatus ends up in the log line. Calls with a plain Requester()
    // log no "from" part.
    EXPECT_EQ(log.Count("critical: Unable to find site status for site id: 4 - from 127.0.0.2"), 1u);
}

TEST_F(GatherStateTest, TheQueue)
{
    CapturedLog log;
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    const VersionOrCRC v8 = VersionOrCRC::Version(8), v9 = VersionOrCRC::Version(9);

    state.QueueSiteGatherRequest(U(kExternal), v8, 1, false, Requester());
    // The same version for a site already pending adds nothing. The later request for version 9 is
    // queued, because what is wanted differs.
    state.QueueSiteGatherRequest(U(kExternal), v8, 1, false, Requester());
    EXPECT_EQ(log.Count(std::string("debug: QueueSiteGatherRequestImplementation, Not Queued--Gather Pending: ") +
                        kExternal + " (Integral: 8)"),
              1u);
    state.QueueSiteGatherRequest(U(kExternal), v9, 1, true, Requester());
    EXPECT_EQ(log.Count(std::string("debug: QueueSiteGatherRequestImplementation, Queued: ") + kExternal +
                        " isDorvaneSite=true"),
              1u);

    // An integral version is not a many-version site's: dropped, though the URL got its ID.
    state.QueueSiteGatherRequest(U(kAction), v8, 1, false, Requester());
    EXPECT_EQ(log.Count(std::string("debug: QueueSiteGatherRequestImplementation, Not Queued--Ignore Integral "
                                    "Version Requests For ManyVersion Sites: ") +
                        kAction),
              1u);
    EXPECT_EQ(map.GetID(U(kAction)), 2u);
    {
        // The map and the state can disagree: the URL has the ID 2, but there is no status for it
        // until a request is accepted.
        AccessLocker hold(state.Lock());
        EXPECT_THROW(state.GetSiteStatus(U(kAction), Requester()), NoSiteIDMatchesURL);
    }
    // A CRC is a form this site accepts. The queue now holds versions 8 and 9 of site 1 and this
    // request for site 2.
    state.QueueSiteGatherRequest(U(kAction), VersionOrCRC::ManyVersionCRC(5), 1, false, Requester());
    EXPECT_EQ(state.QueueLength(), 3u);

    // Oldest first.
    auto first = state.PopSiteGatherRequest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->expectedVersionOrCRC, v8);
    EXPECT_EQ(first->siteID, 1u);
    EXPECT_EQ(state.PopSiteGatherRequest()->expectedVersionOrCRC, v9);
    const auto third = state.PopSiteGatherRequest();
    EXPECT_EQ(third->siteID, 2u);
    EXPECT_EQ(Str(third->url.Ref()), kAction);
    // An empty queue gives an empty result instead of waiting or throwing.
    EXPECT_FALSE(state.PopSiteGatherRequest());

    // A URL without a path is never queued.
    EXPECT_THROW(state.QueueSiteGatherRequest(U("http://r.example.test"), VersionOrCRC(), 1, false,
                                              Address("127.0.0.3")),
                 UnableToGenerateSiteID);
    EXPECT_EQ(log.Count("critical: Unable to create site id for URL: http://r.example.test - from 127.0.0.3"), 1u);
}

TEST_F(GatherStateTest, MarkingASiteForAnArchive)
{
    CapturedLog log;
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    // An unknown ID is logged and refused without an exception, so the caller has to look at the
    // returned value.
    EXPECT_FALSE(state.LockSiteForGather(7));
    EXPECT_EQ(log.Count("critical: Attempt to load archive for missing site id 7."), 1u);

    state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC::Version(8), 1, false, Requester());
    EXPECT_FALSE(state.LockSiteForGather(1));  // its gather never ends
    EXPECT_EQ(log.Count("critical: Unable to load archive for site id 1.  Unable to acquire lock after 10 seconds."),
              1u);
    {
        AccessLocker hold(state.Lock());
        // Failing the gather ends it, and an ended gather, even a failed one, lets the next call
        // succeed.
        state.GetSiteStatus(1, Requester()).Failed(U8("x"), VersionOrCRC::Version(8));
    }
    EXPECT_TRUE(state.LockSiteForGather(1));
    AccessLocker hold(state.Lock());
    // A successful call leaves the site marked as gathering, the same condition that made the
    // earlier attempt give up. Whoever gets true must therefore end the gather.
    EXPECT_TRUE(state.GetSiteStatus(1, Requester()).CurrentlyGathering(VersionOrCRC()));
}

TEST_F(GatherStateTest, OutcomesOfOneSite)
{
    const char kCustom[] = "http://r.example.test:52311/cgi-bin/kivgather.exe/CustomSite_x";
    const ManyVersion none;
    ManyVersion m124, m123, m13;
    // Many-part versions are compared part by part from the left: 1,3 is newer than 1,2,4, which
    // is newer than 1,2,3.
    m124.parts[0] = 1, m124.parts[1] = 2, m124.parts[2] = 4;
    m123.parts[0] = 1, m123.parts[1] = 2, m123.parts[2] = 3;
    m13.parts[0] = 1, m13.parts[1] = 3;
    // An external site goes by the integral version: 7 over 7 is nothing new, 8 is. The other
    // sites go by the many-part version, whatever the integral one does: 3 to 4 with 1,2,4 to
    // 1,2,3 is refused, while 3 to 3 with 1,2,4 to 1,3 is taken.
    const struct {
        const char* url;
        uint32_t committed;
        ManyVersion committedMany;
        uint32_t version;
        ManyVersion many;
        bool newer;
        const char* event;
    } cases[] = {
        {kExternal, 7, none, 7, none, false, ""},
        {kExternal, 7, none, 8, none, true, "external http://r.example.test:52311/cgi-bin/kivgather.exe/Updates 8"},
        {kCustom, 3, m124, 4, m123, false, ""},
        {kCustom, 3, m124, 4, m13, true, "local http://r.example.test:52311/cgi-bin/kivgather.exe/CustomSite_x 1,3"},
        {kAction, 3, m124, 3, m13, true, "action 1,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.version));
        ::unlink(StateFile().c_str());
        // The notifier belongs to the fixture and outlives each round, as do the files. The
        // state's file is removed above because the previous round's state may have left one,
        // which would spoil the Exists check below.
        notifier.events.clear();
        URLToGatherIDMap map(Inbox());
        GatherState state(Inbox(), options, map, notifier, parent);
        const VersionOrCRC wanted = VersionOrCRC::ManyVersionCRC(11);
        state.QueueSiteGatherRequest(U(c.url), wanted, 1, false, Requester());
        // The ID is looked up, not assumed, because the map's file is not removed between rounds.
        const uint32_t id = map.GetID(U(c.url));
        {
            AccessLocker hold(state.Lock());
            // Puts an earlier copy in place directly, without going through a gather that would
            // write the file and tell the notifier.
            state.GetSiteStatus(id, Requester()).UpdateOnCopy(c.committed, c.committedMany, FileLocation(U8("/old")));
        }
        // The log is captured only from here, so the count below covers the outcome and not the
        // setup.
        CapturedLog log;
        state.SuccessfulSiteGather(id, U8("gathered"), c.version, c.many, wanted, FileLocation(U8("/new")));
        AccessLocker hold(state.Lock());
        const SiteGatherStatus& status = state.GetSiteStatus(id, Requester());
        // The gather counts as complete in both cases. When the version is not newer, the old
        // location and version stay, no file is written and nobody is told.
        EXPECT_EQ(status.CurrentStatus(), SiteGatherStatus::GatherComplete);
        EXPECT_EQ(Str(status.committedLocation.PathRef()), c.newer ? "/new" : "/old");
        EXPECT_EQ(status.committedVersion, c.newer ? c.version : c.committed);
        EXPECT_EQ(Exists(StateFile()), c.newer);
        EXPECT_EQ(notifier.events, c.newer ? std::vector<std::string>{c.event} : std::vector<std::string>{});
        EXPECT_EQ(log.Count(std::string("debug: SuccessfulSiteGather: ") + c.url), c.newer ? 1u : 0u);
    }
}

TEST_F(GatherStateTest, FailuresRetriesAndRepairs)
{
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    CapturedLog log;
    state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC(), 1, false, Requester());
    state.PopSiteGatherRequest();
    // A site that never had a version fails quietly when it does not exist upstream yet.
    state.FailedSiteGather(1, VersionOrCRC(), U8("http failure code 404"), Requester());
    // The site has no committed version yet, so the 404 is only a debug line. Once version 7 is
    // committed below, the same failure is critical.
    EXPECT_EQ(log.Count("debug: 1: http failure code 404"), 1u);
    state.SuccessfulSiteGather(1, U8("ok"), 7, ConstManyVersionRef(), VersionOrCRC(), FileLocation(U8("/m")));
    state.FailedSiteGather(1, VersionOrCRC(), U8("http failure code 404"), Address("127.0.0.2"));
    EXPECT_EQ(log.Count("critical: 1: http failure code 404 - from 127.0.0.2"), 1u);
    {
        AccessLocker hold(state.Lock());
        // The stored message is the same text as in the log, with the site ID in front and the
        // address behind.
        EXPECT_EQ(Str(state.GetSiteStatus(1, Requester()).message.Ref()), "1: http failure code 404 - from 127.0.0.2");
    }
    // A failure for an unknown site is logged and otherwise ignored, without an exception.
    state.FailedSiteGather(9, VersionOrCRC(), U8("x"), Requester());
    EXPECT_EQ(log.Count("critical: Call to FailedSiteGather with unknown site id: 9"), 1u);

    // A retry queues the last request again.
    state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC::Version(9), 1, false, Requester());
    state.PopSiteGatherRequest();
    // Retrying puts the site back to GatherPending and keeps the reason as its message. The
    // version passed here is the one the new request asks for.
    state.RetrySiteGather(1, VersionOrCRC::Version(9), U8("files in use"));
    auto again = state.PopSiteGatherRequest();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->expectedVersionOrCRC, VersionOrCRC::Version(9));
    {
        AccessLocker hold(state.Lock());
        EXPECT_EQ(state.GetSiteStatus(1, Requester()).CurrentStatus(), SiteGatherStatus::GatherPending);
        EXPECT_EQ(Str(state.GetSiteStatus(1, Requester()).message.Ref()), "1: files in use");
    }
    // Version 9 was asked for, but the site still holds 7, as the next log line shows: this
    // outcome changes no committed version.
    state.GatheredSameVersion(1, VersionOrCRC::Version(9), U8("same"));

    // A corruption seen in an old version is no reason to repair; one in the current version is.
    state.CorruptedSiteGather(1, 5, U8("bad file"), true, Requester());
    EXPECT_EQ(log.Count("debug: Current version of the site 7 is not corrupted, discarding gather request"), 1u);
    EXPECT_EQ(state.QueueLength(), 0u);
    state.CorruptedSiteGather(1, 7, U8("bad file"), true, Requester());
    // After the report for version 7 has queued a repair, this one with version 0 adds nothing,
    // and the queue stays at one request.
    state.CorruptedSiteGather(1, 0, U8("bad file"), true, Requester());
    ASSERT_EQ(state.QueueLength(), 1u);
    const auto repair = state.PopSiteGatherRequest();
    EXPECT_TRUE(repair->repair);
    // The repair asks for the version the site already has, 7, in CRC form, with the repair flag
    // set.
    EXPECT_EQ(repair->expectedVersionOrCRC, VersionOrCRC::ManyVersionCRC(7));

    state.MissingSiteGather(U8("http://r.example.test/g/Other"), U8("gone"), Requester());
    const auto missing = state.PopSiteGatherRequest();
    // A URL not seen before gets the next ID, 2. With no version to go by, the request carries CRC
    // 0 and has anyVersion set.
    EXPECT_EQ(missing->siteID, 2u);
    EXPECT_EQ(missing->expectedVersionOrCRC, VersionOrCRC::ManyVersionCRC(0));
    EXPECT_TRUE(missing->anyVersion);
}

TEST_F(GatherStateTest, TheActionSiteEpoch)
{
    const std::string content = Str(options.GetContentLocation().PathRef());
    const char kCustom[] = "http://r.example.test:52311/cgi-bin/kivgather.exe/CustomSite_x";
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    for (const char* url : {kAction, kExternal, kCustom})
        state.QueueSiteGatherRequest(U(url), VersionOrCRC(), 1, false, Requester());
    // These IDs become part of the folder names below, so the sites must be numbered before the
    // folders are made.
    const uint32_t action = map.GetID(U(kAction)), external = map.GetID(U(kExternal)), custom = map.GetID(U(kCustom));
    map.GetOrAddID(U("http://r.example.test/g/opsite4"));  // numbered, never queued: stays numbered
    // Folders with the ID of the action or the custom site are to go. The external site's folder
    // must stay, and so must names that only resemble the pattern: no number, no version, or
    // nothing after the underscore.
    for (const std::string& name :
         {"trennavarmirror_" + std::to_string(action) + "_3", "trennavarmirror_" + std::to_string(external) + "_3",
          "trennavarmirror_" + std::to_string(custom) + "_1", std::string("trennavarmirror_x_1"),
          std::string("trennavarmirror_9"), "manydirlists_" + std::to_string(custom), std::string("manydirlists_"),
          std::string("other")})
        ASSERT_EQ(::mkdir((content + "/" + name).c_str(), 0755), 0) << name;
    WriteFile(Str(options.GetGatherCacheLocation().PathRef()) + "/ha", "x");

    const TimeObject first(Instant(1000LL * 1000000), TimeZone::GMT());
    // The stored epoch was zero, so the first real one is just taken over and saved: 1000 seconds
    // is 00:16:40. False means that nothing was reset.
    EXPECT_FALSE(state.MaybeResetActionSiteEpoch(action, first));
    EXPECT_NE(ReadFile(StateFile()).find("ActionSiteEpoch=\"Thu, 01 Jan 1970 00:16:40 +0000\""), std::string::npos);
    // The same moment in another zone is the same epoch.
    EXPECT_FALSE(state.MaybeResetActionSiteEpoch(action, TimeObject(Instant(1000LL * 1000000), TimeZone(60))));

    const TimeObject second(Instant(2000LL * 1000000), TimeZone::GMT());
    // Only the action site may bring a new epoch. The refused call must not store it either, or
    // the next call would find the epoch unchanged and return false.
    EXPECT_THROW(state.MaybeResetActionSiteEpoch(external, second), InvalidActionSiteEpoch);
    EXPECT_TRUE(state.MaybeResetActionSiteEpoch(action, second));
    std::set<std::string> left;
    // The gathercache folder also lies in this content folder, and it is not among the names left.
    for (FileLoop loop(options.GetContentLocation(), U8(""), true); loop.Unfinished(); ++loop)
        left.insert(Str(loop->Name().NameURef()));
    EXPECT_EQ(left, (std::set<std::string>{"trennavarmirror_" + std::to_string(external) + "_3", "trennavarmirror_x_1",
                                            "trennavarmirror_9", "manydirlists_", "other"}));
    EXPECT_FALSE(Exists(Str(options.GetGatherCacheLocation().PathRef()) + "/ha"));
    // GetID answers 0 for a URL without an ID. The reset takes the IDs of the action and custom
    // sites away, and their next request would be numbered afresh.
    EXPECT_EQ(map.GetID(U(kAction)), 0u);
    EXPECT_EQ(map.GetID(U(kCustom)), 0u);
    EXPECT_EQ(map.GetID(U(kExternal)), external);
    EXPECT_NE(map.GetID(U("http://r.example.test/g/opsite4")), 0u);
    AccessLocker hold(state.Lock());
    EXPECT_NO_THROW(state.GetSiteStatus(external, Requester()));
    // The status goes together with the ID and the folders, so the state holds nothing for a site
    // that was reset.
    EXPECT_THROW(state.GetSiteStatus(custom, Requester()), NoSiteIDMatchesURL);
    EXPECT_EQ(Instant(state.ActionSiteEpoch()).Microseconds(), 2000LL * 1000000);
}

TEST_F(GatherStateTest, ExpectedVersionsFromTheParent)
{
    const int64_t minute = 60LL * 1000000;
    URLToGatherIDMap map(Inbox());
    {
        // This earlier state ends with the block, so the state built below starts from the stored
        // document, with version 4 committed.
        URLToGatherIDMap first(Inbox());
        GatherState before(Inbox(), options, first, notifier, parent);
        before.QueueSiteGatherRequest(U(kExternal), VersionOrCRC(), 1, false, Requester());
        before.SuccessfulSiteGather(1, U8("ok"), 4, ConstManyVersionRef(), VersionOrCRC(), FileLocation(U8("/m/a")));
    }
    // After a restart the parent is asked at once, then not again for the polling period.
    URLToGatherIDMap again(Inbox());
    GatherState state(Inbox(), options, again, notifier, parent);
    parent.version = 6;
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), false), 6u);
    parent.version = 7;
    // 29 minutes after the first question the old 6 is still given, though the parent already has
    // 7. One minute more makes 30, and the parent is asked again: the period is over once it is
    // reached, not only when it is passed.
    g_now += TimeInterval(29 * minute);
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), false), 6u);
    EXPECT_EQ(parent.questions, 1u);
    g_now += TimeInterval(1 * minute);
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), false), 7u);
    EXPECT_EQ(parent.questions, 2u);

    // A dead parent: the stored value and the failed flag. For a few seconds the failure is remembered and
    // every question (either kind) is answered from what the relay holds; then the parent is asked again.
    const int64_t second = 1000000;
    parent.dead = true;
    // More than 30 minutes since the last answer, so the next call really has to ask. The fake
    // parent throws, but the caller sees no exception, just the 7 held from before.
    g_now += TimeInterval(31 * minute);
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), false), 7u);
    EXPECT_EQ(parent.questions, 3u);
    {
        AccessLocker hold(state.Lock());
        EXPECT_TRUE(state.GetSiteStatus(1, Requester()).expectedQueryFailed);
    }
    g_now += TimeInterval(4 * second);
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), false), 7u);
    // The other kind of question respects the same remembered failure and does not reach the
    // parent. No CRC is held, so the answer is 0.
    EXPECT_EQ(state.GetExpectedManyVersionCRCOfSite(U(kExternal), Requester(), false), 0u);
    EXPECT_EQ(parent.questions, 3u);
    // The fifth second ends the pause, and the parent is asked again. This question fails too and
    // starts the five seconds anew, which is why the clock moves five more before the parent
    // answers.
    g_now += TimeInterval(1 * second);
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), false), 7u);
    EXPECT_EQ(parent.questions, 4u);
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), true), 7u);
    EXPECT_EQ(parent.questions, 4u);
    // Back, it is asked at once after the failure's few seconds, and answered from then on.
    parent.dead = false;
    parent.version = 8;
    g_now += TimeInterval(5 * second);
    EXPECT_EQ(state.GetExpectedVersionOfSite(U(kExternal), Requester(), false), 8u);
    EXPECT_EQ(parent.questions, 5u);
    {
        AccessLocker hold(state.Lock());
        // A successful answer clears the flag that the failed question had set.
        EXPECT_FALSE(state.GetSiteStatus(1, Requester()).expectedQueryFailed);
    }

    EXPECT_TRUE(state.HasSite(U(kExternal)));
    EXPECT_FALSE(state.HasSite(U(kAction)));
    // For a site it does not know, this call gives an empty location, and GetStatus below answers
    // with a status and a message. GetSiteStatus throws NoSiteIDMatchesURL instead.
    EXPECT_EQ(Str(state.TryGetCurrentLocationOrEmpty(U(kAction)).PathRef()), "");
    const GatherMirrorStatus unknown = state.GetStatus(U(kAction), Requester());
    EXPECT_EQ(int(unknown.status), 16);
    EXPECT_EQ(Str(unknown.message.Ref()), std::string("GetStatus: Unable to find site id for URL: ") + kAction);
}

TEST_F(GatherStateTest, AnnouncedVersionsQueueOnlyForSitesAskedForRecently)
{
    const int64_t hour = 3600LL * 1000000;
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC(), 1, false, Requester());
    state.PopSiteGatherRequest();
    state.SuccessfulSiteGather(1, U8("ok"), 4, ConstManyVersionRef(), VersionOrCRC(), FileLocation(U8("/m/a")));

    g_now += TimeInterval(25 * hour);  // nobody asked for a day: the expected version moves, nothing queued
    {
        // NewSiteVersion is called here with the state's lock held, whereas NewActionSiteVersion
        // at the end is called without it.
        AccessLocker hold(state.Lock());
        // The result is true when nothing was queued, be it for an idle site, a version already
        // expected or an unknown ID. It is false when a gather was queued, as for version 6 below.
        EXPECT_TRUE(state.NewSiteVersion(1, 5, false, Requester()));
        EXPECT_EQ(state.GetSiteStatus(1, Requester()).expectedVersion, 5u);
    }
    EXPECT_EQ(state.QueueLength(), 0u);
    // Renews the time of the last request without queueing anything: the first request popped
    // below is the one for version 6. An hour later the site still counts as recently asked for.
    state.MarkRequestedGather(U(kExternal), Requester());
    g_now += TimeInterval(1 * hour);
    {
        AccessLocker hold(state.Lock());
        EXPECT_TRUE(state.NewSiteVersion(1, 5, false, Requester()));  // already expected
        EXPECT_FALSE(state.NewSiteVersion(1, 6, false, Requester()));
        EXPECT_TRUE(state.NewSiteVersion(9, 6, false, Requester()));
    }
    const auto queued = state.PopSiteGatherRequest();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->expectedVersionOrCRC, VersionOrCRC::Version(6));
    // The request also carries the version held now, 4, beside the 6 that is wanted.
    EXPECT_EQ(queued->currentVersion, 4u);
    EXPECT_TRUE(state.NewActionSiteVersion(3, true, Requester()));  // no action site mapped
}

TEST_F(GatherStateTest, MirrorLocations)
{
    const std::string content = Str(options.GetContentLocation().PathRef());
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    state.QueueSiteGatherRequest(U(kAction), VersionOrCRC(), 1, false, Requester());
    ManyVersion v;
    v.parts[0] = 7;
    // The folder named here is never created. The paths below are worked out from the stored
    // location, not from what is on disk.
    state.SuccessfulSiteGather(1, U8("ok"), 2, v, VersionOrCRC(), FileLocation(Ref(content + "/manymirror_1_2_9")));

    const FileLocation folder = state.GetManyDirFolder(1);
    EXPECT_EQ(Str(folder.PathRef()), content + "/manydirlists_1");
    // Other users may read and enter this folder, unlike the inbox with its 0700. The mask leaves
    // just the permission bits to compare.
    EXPECT_EQ(ModeOf(content + "/manydirlists_1") & 0777, 0755u);
    // Lists that belong to a many-part version have its SHA-1 in their name, so each version gets
    // its own file in the shared manydirlists_1 folder.
    const std::string hash = Str(ManyVersionToSHA1(v));
    EXPECT_EQ(Str(state.GetCurrentManyVersionFileListLocation(U(kAction), false, Requester()).PathRef()),
              content + "/manydirlists_1/__mdirlist_" + hash);
    EXPECT_EQ(Str(state.GetCurrentManyVersionFileListLocation(U(kAction), true, Requester()).PathRef()),
              content + "/manydirlists_1/__mdirlistc_" + hash);
    // The single-version files lie inside the committed folder itself, which already belongs to
    // one version, so their names need no hash.
    EXPECT_EQ(Str(state.GetCurrentSingleVersionFileListLocation(U(kAction), true, Requester()).PathRef()),
              content + "/manymirror_1_2_9/__sdirlistc");
    EXPECT_EQ(Str(state.GetSingleFullSiteLocation(U(kAction), Requester()).PathRef()),
              content + "/manymirror_1_2_9/__fullsite");
    const std::string diff = Str(state.GetDiffSiteLocation(U(kAction), U8("../../x/y"), Requester()).PathRef());
    // rfind with position 0 is a test for a prefix: even with "../../x/y" as the given name, the
    // path starts with the site's own folder.
    EXPECT_EQ(diff.rfind(content + "/manydirlists_1/", 0), 0u) << diff;
    EXPECT_THROW(state.GetFullSiteLocation(U(kExternal), Requester()), NoSiteIDMatchesURL);
}

TEST_F(GatherStateTest, AFailedWriteLeavesBothFilesWhole)
{
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC(), 1, false, Requester());
    // Both files must exist with known contents before the failing writes, or there would be
    // nothing to compare afterwards.
    ASSERT_TRUE(state.WriteToDisk());
    const std::string stateBefore = ReadFile(StateFile());
    const std::string mapFile = Str(Inbox().PathRef()) + "/qvemapfile.xml";
    const std::string mapBefore = ReadFile(mapFile);

    // A disk that takes only a few bytes more: every write stops short.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process when a file would grow past the limit. Ignored, it makes
    // the write fail with an error, which is the case under test.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // The limit counts the size of each file, so a document longer than 64 bytes is cut off in the
    // middle of the write.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept in variables and checked only once the limit is lifted. It holds for
    // the whole process, so the test's own output to a file could fail under it too.
    const bool stateWritten = state.WriteToDisk();
    const uint32_t added = map.GetOrAddID(U(kAction));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(stateWritten);
    // 0 is never a site's ID here: it tells the caller that the new pair could not be saved.
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(ReadFile(StateFile()), stateBefore);
    EXPECT_EQ(ReadFile(mapFile), mapBefore);
    std::set<std::string> names;
    for (FileLoop loop(Inbox(), U8(""), true); loop.Unfinished(); ++loop) names.insert(Str(loop->Name().NameURef()));
    // No half-written file is left beside the two real ones.
    EXPECT_EQ(names, (std::set<std::string>{"GatherState.xml", "qvemapfile.xml"}));
    // The pair stays in memory and reaches the file with the next write.
    EXPECT_EQ(map.GetOrAddID(U(kAction)), 2u);
}

TEST_F(GatherStateTest, QueueingFromAMasthead)
{
    const std::string made = Root() + "/actionsite.afxm";
    const char* source = std::getenv("KIV_SOURCE_DIR");
    // The script makes a masthead with the serial number 5, which comes back in the queued request
    // below. The environment variable wins over the path compiled in, so the test can run against
    // a source tree in another place.
    const std::string command = "MASTHEAD_SERIAL=5 '" + std::string(source ? source : KIV_SOURCE_DIR) +
                                "/tools/pki/make-dev-masthead.sh' '" + made + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ::setenv("KIVClientActionMastheadPath", made.c_str(), 1);
    // The masthead has to be read again now that the variable names another file. The collection
    // is shared by the process and is emptied, so finding the gather URL in it later proves that
    // queueing put it there.
    TheDeploymentMasthead().Update();
    MastheadCollection::The().MakeEmpty();

    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    const std::string text = ReadFile(made);
    state.QueueDorvaneSiteGather(Ref(text), Address("127.0.0.2"));
    // Text that cannot be read as a masthead throws and queues nothing, as the empty queue after
    // the single pop below confirms.
    EXPECT_THROW(state.QueueSiteGatherRequest(Ref(std::string("not a masthead")), Requester()), std::exception);
    ::unsetenv("KIVClientActionMastheadPath");

    const std::string gatherURL = "http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite";
    EXPECT_TRUE(MastheadCollection::The().ExistsMastheadWithGatherURL(URL(Ref(gatherURL))));
    const auto queued = state.PopSiteGatherRequest();
    ASSERT_TRUE(queued);
    EXPECT_EQ(Str(queued->url.Ref()), gatherURL);
    // A masthead names a site but no version, so the request has no expected one.
    EXPECT_FALSE(queued->expectedVersionOrCRC.IsPresent());
    EXPECT_EQ(queued->deploymentSerialNumber, 5u);
    EXPECT_TRUE(queued->consoleSite);
    EXPECT_FALSE(state.PopSiteGatherRequest());
    // Emptied again because the collection outlives this test.
    MastheadCollection::The().MakeEmpty();
}

// The plug-in's name is its first path already; "masthead" is served once, beside the file's own path.
TEST_F(GatherStateTest, MastheadPlugInPaths)
{
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    const MastheadPlugIn plugIn(state);
    std::vector<std::string> paths;
    for (const CopiedUString<UTF8>& path : plugIn.Paths()) paths.push_back(Str(path.Ref()));
    EXPECT_EQ(paths, (std::vector<std::string>{"masthead", "masthead/masthead.aywm"}));
}

namespace {

class PageWriter : public ClientWriter {
public:
    // Gathers the pieces into one string and reports success each time, so a handler always gets
    // to write its whole page.
    bool WriteClient(const UStringRef<UTF8>& text) override
    {
        bytes += Str(text);
        return true;
    }
    std::string bytes;
};

bool Has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

}  // namespace

TEST_F(GatherStateTest, MirrorStatusAnswersAndCommandHandlers)
{
    using PlugIn = RelayGatherMirrorNewPlugIn;
    PageWriter plain;
    PlugIn::HttpMsg(plain, U8("gone"), 404, 0, 0);
    EXPECT_EQ(plain.bytes.rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_TRUE(Has(plain.bytes, "\r\nSTATUS: 404\r\n"));
    EXPECT_FALSE(Has(plain.bytes, "x-kiv-gather-mirror-status"));  // gather status 0: no line
    EXPECT_TRUE(Has(plain.bytes, "<HTML><HEAD>\r\n</HEAD><BODY>\r\n<P>\r\ngone\r\n</BODY></HTML>\r\n"));
    PageWriter numbered;
    // The last two arguments form the extra header line, "7,3". In the call above the first of
    // them was 0, and the line was left out.
    PlugIn::HttpMsg(numbered, U8("x"), 200, 7, 3);
    EXPECT_TRUE(Has(numbered.bytes, "\r\nx-kiv-gather-mirror-status: 7,3\r\n"));

    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map, notifier, parent);
    HTTPServerConfiguration configuration;
    configuration.SetDefaults();
    const std::atomic<bool> stop{false};
    // Builds a request without a real connection: only the URL and the client address are filled
    // in. The address is loopback, which may queue gathers without any setting.
    const auto channel = [&](const char* url) {
        auto request = std::make_shared<HTTPRequestParameters>(ConnectedSocket());
        request->url = URL(HTTPText::Ref(url));
        request->clientAddress = Address("127.0.0.1");
        return std::make_unique<HTTPPlugInInterface>(request, stop, configuration);
    };
    struct Case {
        const char* url;
        const char* part;
    };
    // The command is the part after ".exe/". Without one the status report is shown, just as for
    // -report, while an unknown command and a path without the program name get the same refusal.
    const Case table[] = {
        {"/cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe/-VERSION", "KIVGatherMirrorNew version "},
        {"/cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe/-bogus", "invalid command\r\n"},
        {"/KIVGatherMirrorNew", "invalid command\r\n"},
        {"/cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe", "<TITLE>Gather Status Report</TITLE>"},
        {"/cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe/-report", "<P><b>In Process:</b>"},
    };
    for (const Case& c : table) {
        PageWriter out;
        const auto request = channel(c.url);
        PlugIn::HandleGatherMirrorNewCommand(*request, out, state, map);
        EXPECT_TRUE(Has(out.bytes, c.part)) << c.url << "\n" << out.bytes;
    }

    PageWriter invalid;
    // The temporary request lives until the end of the full expression, so passing a reference to
    // it is fine as long as the command does not keep it.
    PlugIn::InvalidCommand(*channel("/x"), invalid, state);
    EXPECT_TRUE(Has(invalid.bytes, "\r\nx-kiv-gather-mirror-status: 6,0\r\n"));
    PageWriter version;
    PlugIn::VersionCommand(*channel("/x"), version, state);
    EXPECT_TRUE(Has(version.bytes, "\r\nx-kiv-gather-mirror-status: 1,0\r\n"));
    // The gathers' parameter checks answer before anything is queued.
    PageWriter latest;
    PlugIn::GatherLatestCommand(*channel("/a.exe/-gatherlatest"), latest, state);
    EXPECT_TRUE(Has(latest.bytes, "Must provide a \"url\" parameter.\r\n"));
    EXPECT_TRUE(Has(latest.bytes, "x-kiv-gather-mirror-status: 7,0"));
    PageWriter versioned;
    PlugIn::GatherVersionCommand(*channel("/a.exe/-gatherversion?url=http%3A%2F%2Fs"), versioned, state);
    EXPECT_TRUE(Has(versioned.bytes, "Must provide a \"version\" parameter."));
    PageWriter report;
    PlugIn::WriteGatherStatusReport(*channel("/x"), report, state, map);
    EXPECT_TRUE(Has(report.bytes, "<P><b>Failed:</b>"));
}
