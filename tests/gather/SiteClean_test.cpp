// The removal of sites nobody asks for: which sites go, what goes with them, and what survives a site the
// number map no longer knows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "GatherTestSupport.h"
#include "gather/GatherClock.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "platform/FileLoop.h"
#include "text/EncodingCast.h"

using namespace gathertest;

namespace {

// Microseconds in a day, 86,400,000,000, which does not fit in 32 bits, hence the LL.
constexpr int64_t kDay = 86400LL * 1000000;
// The clock stands still unless a test moves it, so ages come out exact to the microsecond.
Instant g_now(0);
Instant TestClock() { return g_now; }

class NoNotices : public SiteChangeNotifier {
public:
    void NewActionSite(const ManyVersion&) override {}
    void NewExternalSite(const UStringRef<UTF8>&, uint32_t) override {}
    void NewLocalSite(const UStringRef<UTF8>&, const ManyVersion&) override {}
};

class NoParent : public ParentVersionQuery {
public:
    uint32_t GetExpectedVersionOfParent(const URL&, bool, const NullOr<IPAddressUnified>&) override { return 0; }
};

std::string SiteURL(int n) { return "http://r.example.test:52311/cgi-bin/kivgather.exe/site" + std::to_string(n); }
URL U(const std::string& text) { return URL(Ref(text)); }

class SiteCleanTest : public GatherTest {
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        SetStoragePath();
        // Day 100 leaves room to subtract the ages used below, up to 30 days, without going under
        // zero.
        g_now = Instant(100 * kDay);
        previous = SetGatherClock(&TestClock);
        content = Str(options.GetContentLocation().PathRef());
    }
    void TearDown() override
    {
        // The clock hook is global to the process, so the previous one has to come back before the
        // next test.
        SetGatherClock(previous);
        GatherTest::TearDown();
    }
    std::string Inbox() const { return Str(options.GetInboxLocation().PathRef()); }

    // Sites 1 to 12, each with a folder under the content location.
    void MakeSites(GatherState& state, URLToGatherIDMap& map)
    {
        for (int n = 1; n <= 12; ++n) {
            state.GetOrInitializeStatus(U(SiteURL(n)));
            // The folder names below use n as the site number, so the map must hand out 1 to 12 in
            // the order of asking, which needs a fresh map.
            ASSERT_EQ(map.GetID(U(SiteURL(n))), uint32_t(n));
            // Site 4 alone gets a many-version folder, to cover the second name pattern of the
            // removal.
            const std::string folder = content + (n == 4 ? "/manymirror_4_2_77" : "/trennavarmirror_" +
                                                                                      std::to_string(n) + "_3");
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            WriteFile(folder + "/file", "x");
            Set(state, n, false, g_now, folder);
        }
    }
    // Writes the status fields directly, under the state's lock, in place of real polling. An
    // empty folder leaves the committed location as it was.
    static void Set(GatherState& state, int site, bool failed, Instant requested, const std::string& folder = "")
    {
        AccessLocker hold(state.Lock());
        SiteGatherStatus& status = state.GetSiteStatus(site, Requester());
        status.expectedQueryFailed = failed;
        status.lastRequestedTime = requested;
        if (!folder.empty()) status.committedLocation = FileLocation(Ref(folder));
    }
    std::set<std::string> Folders() const
    {
        std::set<std::string> names;
        for (FileLoop loop(options.GetContentLocation(), U8(""), true); loop.Unfinished(); ++loop)
            names.insert(Str(loop->Name().NameURef()));
        return names;
    }
    static bool Known(GatherState& state, int site)
    {
        // The lookup throws for a site without a status, and that exception is the answer "not
        // known"; any other one would fail the test.
        AccessLocker hold(state.Lock());
        try {
            state.GetSiteStatus(site, Requester());
            return true;
        } catch (const NoSiteIDMatchesURL&) {
            return false;
        }
    }

    GatherOptionsManager options;
    NoNotices notices;
    NoParent parent;
    GatherClockFunction previous = nullptr;
    std::string content;
};

}  // namespace

TEST_F(SiteCleanTest, OnlySitesFailingAndNotAskedForWithinThePeriodGo)
{
    URLToGatherIDMap map(options.GetInboxLocation());
    GatherState state(options.GetInboxLocation(), options, map, notices, parent);
    MakeSites(state, map);
    // Not a folder: its deletion fails, and the folders after it still go.
    WriteFile(content + "/trennavarmirror_1_2", "not a folder");
    // The test cleans with a period of 7 days, so a last request 8 days ago is too old and one 6
    // days ago is not. Age alone is not enough: site 3, at 9 days, has no failed query and stays.
    Set(state, 1, true, g_now - TimeInterval(8 * kDay));   // goes
    Set(state, 2, true, g_now - TimeInterval(6 * kDay));   // asked for within the period
    Set(state, 3, false, g_now - TimeInterval(9 * kDay));  // its parent still answers
    Set(state, 4, true, g_now - TimeInterval(8 * kDay));   // goes: many-version folders
    // Site 12 is old but not failing. Its number begins with a 1, so it also shows that removing
    // site 1 does not catch names or entries that merely start alike.
    Set(state, 12, false, g_now - TimeInterval(8 * kDay));
    ::unlink((Inbox() + "/GatherState.xml").c_str());

    // The state file was deleted just above, so finding it later proves that the cleaning wrote
    // it.
    CapturedLog log;
    state.CleanNonGatheredSites(7);

    EXPECT_FALSE(Known(state, 1));
    EXPECT_FALSE(Known(state, 4));
    for (int kept : {2, 3, 5, 12}) EXPECT_TRUE(Known(state, kept)) << kept;
    // The map answers 0 for a URL it does not hold.
    EXPECT_EQ(map.GetID(U(SiteURL(1))), 0u);
    EXPECT_EQ(map.GetID(U(SiteURL(12))), 12u);
    const std::set<std::string> left = Folders();
    EXPECT_EQ(left.count("trennavarmirror_1_3"), 0u);
    EXPECT_EQ(left.count("trennavarmirror_1_2"), 1u);
    EXPECT_EQ(left.count("manymirror_4_2_77"), 0u);
    EXPECT_EQ(left.count("trennavarmirror_12_3"), 1u);
    EXPECT_EQ(left.count("trennavarmirror_2_3"), 1u);
    // Twelve folders and the plain file make 13 entries; the folders of sites 1 and 4 go, which
    // leaves 11.
    EXPECT_EQ(left.size(), 11u);

    // Both files were rewritten without the removed sites.
    const std::string stateFile = ReadFile(Inbox() + "/GatherState.xml");
    // The closing quote is part of the search, since SiteID="1 alone would also match 10, 11 and
    // 12. The URL search in the map file ends with a quote for the same reason.
    EXPECT_EQ(stateFile.find("SiteID=\"1\""), std::string::npos) << stateFile;
    EXPECT_NE(stateFile.find("SiteID=\"12\""), std::string::npos) << stateFile;
    const std::string mapFile = ReadFile(Inbox() + "/qvemapfile.xml");
    EXPECT_EQ(mapFile.find(SiteURL(1) + "\""), std::string::npos) << mapFile;
    EXPECT_NE(mapFile.find(SiteURL(12)), std::string::npos);

    EXPECT_EQ(log.Count("debug: RelaySiteClean Marked for remove: " + SiteURL(1)), 1u);
    // Sites 1, 2 and 4 have a failed query, so three lines appear although site 2 is not removed.
    EXPECT_EQ(log.Count("debug: RelaySiteClean Site failing polling: 1"), 3u);
    EXPECT_EQ(log.Count("debug: RelaySiteClean delete pattern: trennavarmirror_1_*"), 1u);
    EXPECT_EQ(log.Count("debug: RelaySiteClean delete pattern: manymirror_4_*"), 1u);
    // Two names match site 1 and one matches site 4. The attempt on the plain file counts as well,
    // and then gives the critical line below.
    EXPECT_EQ(log.CountStartingWith("debug: RelaySiteClean task: Erasing "), 3u);
    EXPECT_EQ(log.CountStartingWith("critical: RelaySiteClean: could not erase " + content + "/trennavarmirror_1_2: "),
              1u);

    // Nothing more to remove: the state file is written all the same.
    ::unlink((Inbox() + "/GatherState.xml").c_str());
    state.CleanNonGatheredSites(7);
    EXPECT_TRUE(Exists(Inbox() + "/GatherState.xml"));
    EXPECT_EQ(Folders().size(), 11u);
}

TEST_F(SiteCleanTest, ZeroDaysRemovesEveryFailingSiteAskedForBeforeNow)
{
    URLToGatherIDMap map(options.GetInboxLocation());
    GatherState state(options.GetInboxLocation(), options, map, notices, parent);
    MakeSites(state, map);
    // With zero days the limit is the present moment itself: one microsecond earlier is old
    // enough, and exactly now is not.
    Set(state, 5, true, g_now - TimeInterval(1));
    Set(state, 6, true, g_now);  // not before now
    state.CleanNonGatheredSites(0);
    EXPECT_FALSE(Known(state, 5));
    EXPECT_TRUE(Known(state, 6));
    EXPECT_EQ(Folders().count("trennavarmirror_5_3"), 0u);
}

TEST_F(SiteCleanTest, ASiteTheNumberMapLostDoesNotStopTheOthers)
{
    URLToGatherIDMap map(options.GetInboxLocation());
    GatherState state(options.GetInboxLocation(), options, map, notices, parent);
    MakeSites(state, map);
    for (int site : {2, 3, 9}) Set(state, site, true, g_now - TimeInterval(30 * kDay));
    // Site 3 lies between 2 and 9 in number, so the check covers sites on both sides of the one
    // that causes trouble.
    map.RemoveURLString(Ref(SiteURL(3)));  // numbered no more, status still held

    CapturedLog log;
    state.CleanNonGatheredSites(7);
    // Site 3 loses its status and its folder like the others, even though the map can no longer
    // give its URL.
    for (int gone : {2, 3, 9}) EXPECT_FALSE(Known(state, gone)) << gone;
    const std::set<std::string> left = Folders();
    for (const char* name : {"trennavarmirror_2_3", "trennavarmirror_3_3", "trennavarmirror_9_3"})
        EXPECT_EQ(left.count(name), 0u) << name;
    // The text of the failed lookup stands where the URL would be in the log line.
    EXPECT_EQ(log.Count("debug: RelaySiteClean Marked for remove: No URL for provided ID."), 1u);
    EXPECT_EQ(log.CountStartingWith("critical: RelaySiteClean: could not remove site 3: "), 1u);
    // Site 9 is missing from the written file, so the error on site 3 did not keep the state from
    // being saved.
    EXPECT_EQ(ReadFile(Str(options.GetInboxLocation().PathRef()) + "/GatherState.xml").find("SiteID=\"9\""),
              std::string::npos);
}
