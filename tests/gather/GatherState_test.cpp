// The gather state over real files under KIV_ROOT: its stored document, its queue and its lookups.

#include <gtest/gtest.h>

#include <string>

#include "GatherTestSupport.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherClock.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "core/IPAddressText.h"
#include "text/EncodingCast.h"

#include <cstring>

using namespace gathertest;

namespace {

Instant g_now(0);
Instant TestClock() { return g_now; }

const char kAction[] = "http://r.example.test:52311/cgi-bin/kivgather.exe/actionsite";
const char kExternal[] = "http://r.example.test:52311/cgi-bin/kivgather.exe/Updates";
const char kHead[] = "<?xml version=\"1.0\"?>\r\n";
const char kEpoch[] = "Thu, 01 Jan 1970 00:00:00 +0000";

URL U(const char* text) { return URL(EncodingCast<UTF8>(text)); }
IPAddressUnified Address(const char* text) { return TextToIPAddress(ConstData(text, strlen(text))); }

class GatherStateTest : public GatherTest {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        InstallCryptoServices();
    }
    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
        g_now = Instant(86400LL * 1000000);
        previous = SetGatherClock(&TestClock);
        GatherState::SetLockRetryPause(1);
    }
    void TearDown() override
    {
        GatherState::SetLockRetryPause(1000);
        SetGatherClock(previous);
        GatherTest::TearDown();
    }
    FileLocation Inbox() const { return options.GetInboxLocation(); }
    std::string StateFile() const { return Str(Inbox().PathRef()) + "/GatherState.xml"; }

    GatherOptionsManager options;
    GatherClockFunction previous = nullptr;
};

}  // namespace

TEST_F(GatherStateTest, TheStoredDocumentRoundTrips)
{
    {
        URLToGatherIDMap map(Inbox());
        GatherState state(Inbox(), options, map);
    }
    EXPECT_EQ(ReadFile(StateFile()),
              std::string(kHead) + "<GatherStatus ActionSiteEpoch=\"" + kEpoch + "\"></GatherStatus>");
    {
        URLToGatherIDMap map(Inbox());
        GatherState state(Inbox(), options, map);
        state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC::Version(8), 1, false, Requester());
        state.QueueSiteGatherRequest(U(kAction), VersionOrCRC(), 1, false, Requester());
        AccessLocker hold(state.Lock());
        SiteGatherStatus& action = state.GetSiteStatus(U(kAction), Requester());
        action.Complete(3, ConstManyVersionRef(), VersionOrCRC(), FileLocation(U8("/m/trennavarmirror_2_3")));
        action.message = U8("kept & <escaped>");
        action.Failed(U8("kept & <escaped>"), VersionOrCRC());
    }
    // Site 1 was still queued; site 2 had failed.
    const std::string written = ReadFile(StateFile());
    EXPECT_EQ(written, std::string(kHead) + "<GatherStatus ActionSiteEpoch=\"" + kEpoch +
                           "\">\r\n\t<SiteStatus SiteID=\"1\" CommittedLocation=\"\" CommittedVersion=\"0\" "
                           "CommittedManyVersion=\"\" Status=\"GatherPending\" LastRequestedTime=\"Fri, 02 Jan 1970 "
                           "00:00:00 +0000\"></SiteStatus>\r\n\t<SiteStatus SiteID=\"2\" "
                           "CommittedLocation=\"/m/trennavarmirror_2_3\" CommittedVersion=\"3\" "
                           "CommittedManyVersion=\"\" Status=\"GatherError\" LastRequestedTime=\"Fri, 02 Jan 1970 "
                           "00:00:00 +0000\">kept &amp; &lt;escaped&gt;</SiteStatus>\r\n</GatherStatus>");

    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map);
    AccessLocker hold(state.Lock());
    const SiteGatherStatus& external = state.GetSiteStatus(1, Requester());
    EXPECT_EQ(external.CurrentStatus(), SiteGatherStatus::GatherError);
    EXPECT_EQ(Str(external.message.Ref()), " (Relay/RootServer shutdown while in GatherPending state.)");
    const SiteGatherStatus& action = state.GetSiteStatus(U(kAction), Requester());
    EXPECT_EQ(Str(action.message.Ref()), "kept & <escaped>");
    EXPECT_EQ(action.committedVersion, 3u);
    EXPECT_EQ(state.QueueLength(), 0u);
}

TEST_F(GatherStateTest, ADamagedDocumentIsSetAsideAndTheStateStartsEmpty)
{
    const std::string element = std::string("<SiteStatus SiteID=\"4\" Status=\"GatherComplete\" LastRequestedTime=\"") +
                                kEpoch + "\"/>";
    const std::string damaged = "<GatherStatus ActionSiteEpoch=\"Tue, 15 Dec 2026 02:56:11 +0000\">" + element +
                                element + "</GatherStatus>";
    WriteFile(StateFile(), damaged);
    CapturedLog log;
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map);
    EXPECT_EQ(log.Count("critical: GatherState XML file corrupted.  Resetting all gather state."), 1u);
    EXPECT_EQ(ReadFile(StateFile() + ".bad"), damaged);
    EXPECT_FALSE(Exists(StateFile()));
    EXPECT_EQ(Instant(state.ActionSiteEpoch()).Microseconds(), 0);
    AccessLocker hold(state.Lock());
    EXPECT_THROW(state.GetSiteStatus(4, Address("127.0.0.2")), NoSiteIDMatchesURL);
    EXPECT_EQ(log.Count("critical: Unable to find site status for site id: 4 - from 127.0.0.2"), 1u);
}

TEST_F(GatherStateTest, TheQueue)
{
    CapturedLog log;
    URLToGatherIDMap map(Inbox());
    GatherState state(Inbox(), options, map);
    const VersionOrCRC v8 = VersionOrCRC::Version(8), v9 = VersionOrCRC::Version(9);

    state.QueueSiteGatherRequest(U(kExternal), v8, 1, false, Requester());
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
        AccessLocker hold(state.Lock());
        EXPECT_THROW(state.GetSiteStatus(U(kAction), Requester()), NoSiteIDMatchesURL);
    }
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
    GatherState state(Inbox(), options, map);
    EXPECT_FALSE(state.LockSiteForGather(7));
    EXPECT_EQ(log.Count("critical: Attempt to load archive for missing site id 7."), 1u);

    state.QueueSiteGatherRequest(U(kExternal), VersionOrCRC::Version(8), 1, false, Requester());
    EXPECT_FALSE(state.LockSiteForGather(1));  // its gather never ends
    EXPECT_EQ(log.Count("critical: Unable to load archive for site id 1.  Unable to acquire lock after 10 seconds."),
              1u);
    {
        AccessLocker hold(state.Lock());
        state.GetSiteStatus(1, Requester()).Failed(U8("x"), VersionOrCRC::Version(8));
    }
    EXPECT_TRUE(state.LockSiteForGather(1));
    AccessLocker hold(state.Lock());
    EXPECT_TRUE(state.GetSiteStatus(1, Requester()).CurrentlyGathering(VersionOrCRC()));
}
