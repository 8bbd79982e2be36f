// The relay-status task holds the map for its whole run: a child's post that arrives while the upstream post
// hangs waits, and its entry is in the map after the run has emptied it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "PlugInsTestSupport.h"
#include "StubParent.h"
#include "http/client/RelayHTTPRequester.h"
#include "plugins/RelayStatusTask.h"
#include "registration/RelayRegistrationList.h"

using namespace pluginstest;

namespace {

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(p, p + text.size());
}

bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 15000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
}

TEST(RelayStatusTaskThreads, AChildPostDuringAHungUpstreamPostWaitsAndStays)
{
    KivRoot root;
    StubParent parent;
    SetParentRelayURL("http://127.0.0.1:" + std::to_string(parent.Port()) + "/");
    NoThrottle throttle;
    NoNotifications notifications;
    UnixPlatform::Event stop;
    RelayHTTPRequester requester{throttle, 1, notifications, stop};
    const FileLocation database(Ref(root.Path() + "/registrations.db"));
    InitializeRelayRegistrationDatabase(database);
    RelayRegistrationList registrations(database, TimeInterval::Day());
    registrations.OverrideLocalComputerID(5);
    SharedRelayStatusMap shared;
    HTTPPlugInRegistry registry;
    registry.Register(std::make_unique<IncomingRelayStatusPlugIn>(shared));
    root.Write("www/.keep", "");
    PlugInServer server(root.Path() + "/www", registry);

    parent.Hold();
    std::thread run([&] { UpdateAndSendRelayStatusMap(shared, requester, registrations, RelayOwnSites(), stop); });
    ASSERT_TRUE(Eventually([&] { return parent.Seen().size() == 1; }));

    std::atomic<int> childStatus{0};
    const std::string post = root.Write("post.json", R"([{"ComputerID":8,"Status":[{"SiteURL":"s","SiteVersion":1}]}])");
    std::thread child([&] { childStatus = Curl("--data-binary @'" + post + "' '" + server.Url("relay-status") + "'").status; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(childStatus.load(), 0);

    parent.Release();
    run.join();
    child.join();
    EXPECT_EQ(childStatus.load(), 200);
    const AutoUString<UTF8> json = JSONSerialize(*shared.Acquire());
    EXPECT_EQ(std::string(json.Ref().begin(), json.Ref().end()), R"([{"ComputerID":8,"Status":[{"SiteURL":"s","SiteVersion":1}]}])");
}

}  // namespace
