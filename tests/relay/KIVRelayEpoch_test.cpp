// The action-site epoch against the settings files: the client's epoch in its own file, the relay's copy in the
// relay's file; the deletion with a download side and a mailbox side of the test's making; the server's pacing of
// the check, with a counting check and over the real files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <stdexcept>
#include <thread>

#include "RelayInProcess.h"
#include "relay/program/KIVRelayEpoch.h"
#include "settings/ConfigurationNumber.h"
#include "site/DeploymentMasthead.h"

using namespace relaytest;

namespace {

std::string Str(const CopiedUString<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.Ref().begin()), text.Ref().SizeInUnits());
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

class Epoch : public RelayInProcess {
protected:
    void SetClientEpoch(const std::string& epoch) const
    {
        WriteClientSettings(epoch.empty() ? std::string()
                                          : "[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nActionSiteEpoch = " +
                                                epoch + "\n");
    }
    static void SetCopy(const std::string& epoch)
    {
        ConfigurationString(cConfigurationServer, U8("KIVRelay"), U8("GlobalOptions"), U8("ActionSiteEpoch"), U8(""))
            .Set(Ref(epoch));
    }
    static std::string Copy()
    {
        return Str(ConfigurationString(cConfigurationServer, U8("KIVRelay"), U8("GlobalOptions"), U8("ActionSiteEpoch"),
                                       U8(""))
                       .value);
    }
    std::string RelayFile() { return ReadWholeFile(Root().RelayDir() + "/kivrelay.config"); }
    // A new masthead in place, dated a minute ahead so that its modification time differs whatever the clock's
    // resolution.
    void ReplaceMasthead(const std::string& text)
    {
        const std::string path = Root().RelayDir() + "/actionsite.afxm";
        WriteFileReplacing(path, text);
        struct timespec times[2];
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
        times[0].tv_sec += 60;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static std::string HeldWebPage()
    {
        const MastheadItem held = TheDeploymentMasthead().GetMastheadItem();
        const UStringRef<UTF8> page = MastheadHeaderSet::Text(held.headers.webPage);
        return std::string(reinterpret_cast<const char*>(page.begin()), page.SizeInUnits());
    }
};

struct EpochCase {
    const char* name;
    const char* copy;    // "" stores none
    const char* client;  // "" leaves the client without one
    bool changed;
    const char* copyAfter;
};

TEST_F(Epoch, TheCheckAgainstTheClientsEpoch)
{
    const EpochCase cases[] = {
        {"no copy, client E1: E1 becomes the copy", "", "E1", false, "E1"},
        {"both empty", "", "", false, ""},
        {"in step", "E1", "E1", false, "E1"},
        {"letter case counts", "e1", "E1", true, "e1"},
        {"client without an epoch", "E1", "", true, "E1"},
        {"a new epoch", "E1", "E2", true, "E1"},
    };
    for (const EpochCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetClientEpoch(c.client);
        SetCopy(c.copy);
        EXPECT_EQ(KIVRelayEpoch::IsChanged(), c.changed);
        EXPECT_EQ(Copy(), c.copyAfter);
        // Asked again, the same answer: nothing but the deletion brings the copy in step.
        EXPECT_EQ(KIVRelayEpoch::IsChanged(), c.changed);
    }
}

TEST_F(Epoch, AClientWithoutAnEpochCostsNoSettingsWrite)
{
    SetClientEpoch("");
    const std::string before = RelayFile();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(KIVRelayEpoch::IsChanged());
    EXPECT_EQ(RelayFile(), before);
    EXPECT_EQ(before.find("ActionSiteEpoch"), std::string::npos);
}

TEST_F(Epoch, TheDeletionStoresTheEpochTheClientHasWhenItIsDone)
{
    SetClientEpoch("E1");
    EXPECT_FALSE(KIVRelayEpoch::IsChanged());
    SetClientEpoch("E2");
    ASSERT_TRUE(KIVRelayEpoch::IsChanged());

    CapturedLog log;
    UnixPlatform::Event stop;
    std::shared_ptr<UnixPlatform::Event> queued;
    int resets = 0;
    std::thread downloads;
    KIVRelayEpoch::DeleteAll(
        [&](std::shared_ptr<UnixPlatform::Event> done) {
            queued = done;
            // The client moves on again before the download side is done: the later epoch is stored.
            SetClientEpoch("E3");
            downloads = std::thread([done] { done->SetEvent(); });
        },
        stop, [&] { ++resets; });
    downloads.join();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(Copy(), "E3");
    EXPECT_FALSE(KIVRelayEpoch::IsChanged());
    EXPECT_TRUE(log.Has("debug: The action site epoch changed. Deleting all actions and mailboxes."));

    // The client's epoch removed: a change once, then nothing stored and no change.
    SetClientEpoch("");
    ASSERT_TRUE(KIVRelayEpoch::IsChanged());
    KIVRelayEpoch::DeleteAll([](std::shared_ptr<UnixPlatform::Event> done) { done->SetEvent(); }, stop, [] {});
    EXPECT_EQ(Copy(), "");
    EXPECT_FALSE(KIVRelayEpoch::IsChanged());
}

TEST_F(Epoch, AStopDuringTheWaitResetsTheMailboxesButStoresNoEpoch)
{
    SetClientEpoch("E1");
    EXPECT_FALSE(KIVRelayEpoch::IsChanged());
    SetClientEpoch("E2");
    ASSERT_TRUE(KIVRelayEpoch::IsChanged());

    UnixPlatform::Event stop;
    std::shared_ptr<UnixPlatform::Event> kept;
    int resets = 0;
    KIVRelayEpoch::DeleteAll(
        [&](std::shared_ptr<UnixPlatform::Event> done) {
            kept = done;
            stop.SetEvent();
        },
        stop, [&] { ++resets; });
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(Copy(), "E1");
    EXPECT_TRUE(KIVRelayEpoch::IsChanged());
    // The download side still holds the event and may set it long after the wait gave up.
    ASSERT_TRUE(kept);
    kept->SetEvent();
}

TEST_F(Epoch, AFailedMailboxResetLeavesTheChangeToBeSeenAgain)
{
    SetClientEpoch("E1");
    EXPECT_FALSE(KIVRelayEpoch::IsChanged());
    SetClientEpoch("E2");
    UnixPlatform::Event stop;
    EXPECT_THROW(KIVRelayEpoch::DeleteAll([](std::shared_ptr<UnixPlatform::Event> done) { done->SetEvent(); }, stop,
                                          [] { throw std::runtime_error("database locked"); }),
                 std::runtime_error);
    EXPECT_EQ(Copy(), "E1");
    EXPECT_TRUE(KIVRelayEpoch::IsChanged());
}

// The server's pacing alone, at chosen times: one check per interval however many requests ask, the first at
// once (the process's first time mark is 0), the next due when the interval from the last check has passed.
TEST(EpochCheck, AsksOncePerIntervalWhateverTheNumberOfRequests)
{
    int asked = 0;
    bool answer = false;
    const TimeInterval interval(1000);
    KIVRelayEpochCheck check(interval, [&] {
        ++asked;
        return answer;
    });
    const TimeMark start(0);
    for (int64_t us = 0; us < 1000; ++us) EXPECT_FALSE(check.IsChanged(start + TimeInterval(us)));
    EXPECT_EQ(asked, 1);
    answer = true;
    EXPECT_FALSE(check.IsChanged(start + TimeInterval(999)));
    EXPECT_TRUE(check.IsChanged(start + interval));
    EXPECT_EQ(asked, 2);
    // The interval runs from the last check, not from the first.
    EXPECT_FALSE(check.IsChanged(start + TimeInterval(1999)));
    EXPECT_TRUE(check.IsChanged(start + TimeInterval(2000)));
    // A request long after asks once.
    EXPECT_TRUE(check.IsChanged(start + TimeInterval(1000000)));
    EXPECT_FALSE(check.IsChanged(start + TimeInterval(1000001)));
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(check.Checks(), 4u);
}

// A check that throws counts as asked: a masthead that cannot be read costs one attempt per interval.
TEST(EpochCheck, AFailedCheckWaitsForTheNextInterval)
{
    int asked = 0;
    KIVRelayEpochCheck check(TimeInterval(1000), [&]() -> bool {
        if (++asked == 1) throw std::runtime_error("masthead missing");
        return true;
    });
    EXPECT_THROW(check.IsChanged(TimeMark(500)), std::runtime_error);
    for (int64_t us = 501; us < 1500; ++us) EXPECT_FALSE(check.IsChanged(TimeMark(us)));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(check.IsChanged(TimeMark(1500)));
    EXPECT_EQ(asked, 2);
}

// Over the real files with the server's interval: a new client epoch and a new masthead written on disk after a
// check are not looked at by the requests within the interval, and the first check after it sees both.
TEST_F(Epoch, TheServersCheckSeesChangesOnDiskAtTheFirstCheckAfterItsInterval)
{
    SetClientEpoch("E1");
    KIVRelayEpochCheck check;
    const TimeMark start = TimeMark::Now();
    EXPECT_FALSE(check.IsChanged(start));
    EXPECT_EQ(Copy(), "E1");
    EXPECT_EQ(HeldWebPage(), "");

    SetClientEpoch("E2");
    ReplaceMasthead(DevelopmentMasthead("x-web-page: https://relay.example/new"));
    const int64_t window = cEpochCheckInterval.Microseconds();
    for (int64_t i = 1; i <= 1000; ++i) EXPECT_FALSE(check.IsChanged(start + TimeInterval(window * i / 1001)));
    EXPECT_EQ(check.Checks(), 1u);
    EXPECT_EQ(HeldWebPage(), "");

    EXPECT_TRUE(check.IsChanged(start + cEpochCheckInterval));
    EXPECT_EQ(check.Checks(), 2u);
    EXPECT_EQ(HeldWebPage(), "https://relay.example/new");
}

}  // namespace
