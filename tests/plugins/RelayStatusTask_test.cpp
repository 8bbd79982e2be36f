// One run of the relay-status task against a stub parent: the relay's own entry joins the children's, the map
// goes up as deflated JSON to "/relay-status" of the parent URL, and only a 200 empties it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "PlugInsTestSupport.h"
#include "StubParent.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "logging/RelayTaskSchedulerHooks.h"
#include "platform/TaskScheduler.h"
#include "platform/ZlibFilter.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"
#include "plugins/RelayStatusTask.h"
#include "registration/RelayRegistrationList.h"

using namespace pluginstest;

namespace {

std::string Std(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(p, p + text.size());
}

FileLocation Database(const KivRoot& root)
{
    const FileLocation database(Ref(root.Path() + "/registrations.db"));
    InitializeRelayRegistrationDatabase(database);
    return database;
}

class RelayStatusTaskTest : public ::testing::Test {
protected:
    RelayStatusTaskTest() : registrations(Database(root), TimeInterval::Day())
    {
        registrations.OverrideLocalComputerID(5);
        SetParentRelayURL("http://127.0.0.1:" + std::to_string(parent.Port()) + "/cgi-bin/x.exe?a=1#f");
        shared.Acquire()->operator[](7)[CopiedUString<UTF8>(U8("child-site"))] = 9;
    }
    void RunOnce() { UpdateAndSendRelayStatusMap(shared, requester, registrations, ownSites, stop); }
    std::string Shared() { return Std(JSONSerialize(*shared.Acquire()).Ref()); }

    KivRoot root;
    StubParent parent;
    NoThrottle throttle;
    NoNotifications notifications;
    UnixPlatform::Event stop;
    RelayHTTPRequester requester{throttle, 1, notifications, stop};
    RelayRegistrationList registrations;
    SharedRelayStatusMap shared;
    RelayOwnSites ownSites = [] {
        RelaySiteVersions sites;
        sites[CopiedUString<UTF8>(U8("own-site"))] = 3;
        return sites;
    };
};

TEST_F(RelayStatusTaskTest, ARunPostsTheDeflatedMapAndA200EmptiesIt)
{
    RunOnce();
    ASSERT_EQ(parent.Seen().size(), 1u);
    const SeenRequest request = parent.Seen()[0];
    EXPECT_EQ(request.line, "POST /relay-status HTTP/1.1");
    EXPECT_NE(request.head.find("Content-Encoding: deflate\r\n"), std::string::npos) << request.head;
    EXPECT_NE(request.head.find("Content-Type: application/json\r\n"), std::string::npos) << request.head;
    EXPECT_EQ(Decompress(ConstData(request.body.data(), request.body.data() + request.body.size())),
              R"([{"ComputerID":5,"Status":[{"SiteURL":"own-site","SiteVersion":3}]},)"
              R"({"ComputerID":7,"Status":[{"SiteURL":"child-site","SiteVersion":9}]}])");
    EXPECT_EQ(Shared(), "[]");
}

TEST_F(RelayStatusTaskTest, AFailedPostKeepsEveryEntryForTheNextRun)
{
    parent.Answer(503, "busy");
    try {
        RunOnce();
        FAIL() << "no exception";
    } catch (const UnexpectedHTTPResponse& e) {
        EXPECT_EQ(e.StatusCode(), 503);
        EXPECT_EQ(std::string(e.uwhat().begin(), e.uwhat().end()).rfind("Unexpected HTTP response: 503 ", 0), 0u);
    }
    EXPECT_EQ(Shared(), R"([{"ComputerID":5,"Status":[{"SiteURL":"own-site","SiteVersion":3}]},)"
                        R"({"ComputerID":7,"Status":[{"SiteURL":"child-site","SiteVersion":9}]}])");
    parent.Answer(200, "");
    RunOnce();
    EXPECT_EQ(Shared(), "[]");
    EXPECT_EQ(parent.Seen().size(), 2u);
}

}  // namespace

namespace {

// The periodic thread's first wait is the task's first period (measured from a "now" that stands still); the
// clock records it and stops the thread there, before anything runs.
class FirstWaitClock : public TaskClock {
public:
    Instant Now() const override { return Instant(1000000000); }
    bool WaitForStop(const UnixPlatform::Event&, TimeInterval interval) const override
    {
        wait = interval.Microseconds();
        return true;
    }
    mutable std::atomic<int64_t> wait{-1};
};

}  // namespace

// The period setting counts minutes; absent, zero or not a number, the period is fifteen minutes.
TEST_F(RelayStatusTaskTest, ThePeriodSettingCountsMinutes)
{
    const struct {
        const char* stored;  // nullptr: absent
        int64_t seconds;
    } cases[] = {{nullptr, 900}, {"1", 60}, {"7", 420}, {"0", 900}, {"x", 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "absent");
        ConfigurationString period(cConfigurationClient, U8("KIVRelay"), U8("IncomingRelayStatusPlugIn"),
                                   U8("UpdateAndSendRelayStatus"), U8(""));
        if (c.stored != nullptr)
            period.Set(Ref(c.stored));
        else
            DeleteRegString(0, U8("Software\\Tavrix\\TrennavarClient\\Settings\\Client\\"
                                  "_KIVRelay_IncomingRelayStatusPlugIn_UpdateAndSendRelayStatus"),
                            U8("value"));
        const auto clock = std::make_shared<FirstWaitClock>();
        TaskSchedulerHooks hooks = RelayTaskSchedulerHooks();
        hooks.clock = clock;
        TaskScheduler scheduler(hooks);
        ScheduleRelayStatusTask(scheduler, shared, registrations, ownSites, requester);
        scheduler.Start();
        scheduler.Stop();
        EXPECT_EQ(clock->wait, c.seconds * 1000000);
        EXPECT_TRUE(parent.Seen().empty());
    }
}
