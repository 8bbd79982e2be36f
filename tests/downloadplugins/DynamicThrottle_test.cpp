// The dynamic policy and its trace on an injected clock.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/StringReceiver.h"
#include "downloadplugins/DynamicThrottlePolicy.h"
#include "downloadplugins/DynamicTransferThrottle.h"

namespace {

// Checks how a bandwidth policy turns sends and arrival reports into time debts, and how a
// throttle turns a rate into burst sizes and delays. The policy tests share a fixture: sends are
// stamped through At, while the policy reads its own clock from now, so a test moves now by hand
// before it delivers a report. Tests that charge sends call StartDebt and Start first, and those
// that check the closing trace call EndDebt before reading it. The throttle tests need no fixture
// and pass their own time marks.
class PolicyTest : public ::testing::Test {
protected:
    // Counts from start, not from now, so moving the clock leaves the send times of a test where
    // they were.
    TimeMark At(int64_t us) const { return TimeMark(start + us); }
    DynamicThrottlePolicy Make(DataReceiver* log = nullptr)
    {
        // The lambda reads now at each call through the captured fixture, so a later assignment to
        // now is what the policy sees next.
        return DynamicThrottlePolicy(log, [this] { return TimeMark(now); });
    }

    int64_t start = 5000000000;
    int64_t now = 5000000000;
};

TEST_F(PolicyTest, BoundsOfRateAndLoad)
{
    DynamicThrottlePolicy policy = Make();
    policy.SetMaximumBandwidth(Bandwidth::BytesPerSecond(0));
    EXPECT_DOUBLE_EQ(policy.MaximumBandwidth().PerMicrosecond() * 1e6, 102.4);
    // Loads are held between 0.001 and 1. NaN compares false with everything, so it needs its own
    // case to end at the lower bound.
    for (const auto& c : {std::pair<double, double>{0.0, 0.001}, {2.5, 1.0}, {0.5, 0.5}, {std::nan(""), 0.001}}) {
        policy.SetTargetLoad(c.first);
        EXPECT_DOUBLE_EQ(policy.TargetLoad(), c.second) << c.first;
    }
}

TEST_F(PolicyTest, WithoutReportsItIsAPlainLimiter)
{
    DynamicThrottlePolicy policy = Make();
    policy.StartDebt(At(0));
    policy.Start();
    policy.SetMaximumBandwidth(Bandwidth::BytesPerSecond(1000000));
    // At 1000000 bytes a second a byte costs 1 µs, hence 2048 µs for 2048 bytes.
    const TimeDebt first = policy.DebtIncurred(At(0), 2048, 2048);
    EXPECT_EQ(first.direct.Microseconds(), 2048);
    EXPECT_EQ(first.decaying.Microseconds(), 0);
    // An hour later with nothing reported: still no stalling or in-transit charge.
    const TimeDebt later = policy.DebtIncurred(At(3600000000LL * 5), 2048, 2048);
    EXPECT_EQ(later.direct.Microseconds(), 2048);
    EXPECT_EQ(later.decaying.Microseconds(), 0);
}

TEST_F(PolicyTest, ReportsRaiseTheEstimateAndAnOverReportingPeerChargesNothingInTransit)
{
    DynamicThrottlePolicy policy = Make();
    policy.StartDebt(At(0));
    policy.Start();
    policy.DebtIncurred(At(0), 10000, 10000);
    // The report carries no local arrival time, so the clock must stand 10 ms after the send
    // before it is delivered.
    now = start + 10000;
    policy.ReceiveArrivalTime(0, 10000, TimeInterval(7000));  // 10000 bytes took at most 10 ms
    EXPECT_GT(policy.EstimatedBandwidth(), DynamicThrottlePolicy::LeastPlausibleBandwidth());
    EXPECT_EQ(policy.BytesAcknowledged(), 10000u);
    EXPECT_GE(policy.CapacityEstimate(), 552u);

    // The peer claims far more than was written: nothing is "in transit", so no huge debt.
    now = start + 11000;
    // The report ends at 10000 + 1000000 = 1010000 bytes, though 10000 were sent. An unsigned
    // "sent minus acknowledged" would wrap to a huge count here.
    policy.ReceiveArrivalTime(10000, 1000000, TimeInterval(8000));
    const TimeDebt debt = policy.DebtIncurred(At(12000), 2048, 2048);
    EXPECT_LT(debt.direct.Microseconds(), 1000000);
    EXPECT_LT(debt.decaying.Microseconds(), 1000000);

    // A report of nothing moves the acknowledgement only.
    const Bandwidth estimate = policy.EstimatedBandwidth();
    // Offset 5 plus 0 bytes puts the acknowledgement at 5, below the 10000 of the first report: it
    // may move backwards.
    policy.ReceiveArrivalTime(5, 0, TimeInterval(9000));
    EXPECT_EQ(policy.BytesAcknowledged(), 5u);
    EXPECT_EQ(policy.EstimatedBandwidth(), estimate);
}

TEST_F(PolicyTest, SendingLongAfterTheLastReportAddsTheStallingDebt)
{
    // The same sends, soon after the last report and ten seconds after it: only the late one pays for stalling.
    const auto secondDebt = [this](int64_t firstSend, TimeDebt& stalling) {
        DynamicThrottlePolicy policy = Make();
        policy.StartDebt(At(0));
        policy.Start();
        // At this rate 2048 bytes cost about 20 µs, so the plain rate charge hardly shows in the
        // debts compared.
        policy.SetMaximumBandwidth(Bandwidth::BytesPerSecond(100000000));
        policy.DebtIncurred(At(0), 10000, 10000);
        // Assigned rather than advanced, so the report arrives at the same moment in both runs.
        now = start + 10000;
        policy.ReceiveArrivalTime(0, 10000, TimeInterval(7000));
        policy.DebtIncurred(At(firstSend), 200000, 200000);
        const TimeDebt debt = policy.DebtIncurred(At(firstSend + 1000), 2048, 2048);
        stalling = policy.DebtForStalling();
        return debt;
    };
    TimeDebt stalling;
    const TimeDebt soon = secondDebt(12000, stalling);
    // Overwrites stalling, so the checks below use the value of the late run. Its sends come
    // 10012000 - 12000 µs, ten seconds, after those of the first run.
    const TimeDebt late = secondDebt(10012000, stalling);
    // Without this a stalling debt of zero would let the equality below pass with nothing added.
    EXPECT_GT(stalling.direct.Microseconds(), 0);
    EXPECT_EQ(late.direct.Microseconds(), soon.direct.Microseconds() + stalling.direct.Microseconds());
    EXPECT_EQ(late.decaying.Microseconds(), soon.decaying.Microseconds());
}

TEST_F(PolicyTest, UnsentPenaltyForAPoorlyTakenBurst)
{
    DynamicThrottlePolicy policy = Make();
    policy.StartDebt(At(0));
    policy.Start();
    policy.SetMaximumBandwidth(Bandwidth::BytesPerSecond(1000000));
    policy.DebtIncurred(At(0), 4096, 4096);
    EXPECT_EQ(policy.DebtForUnsentData(4096, 100).decaying.Microseconds(), 0);  // took the largest: none
    const TimeDebt half = policy.DebtForUnsentData(1000, 3096);
    EXPECT_EQ(half.direct.Microseconds(), 4096);
    // A byte costs 1 µs here: 3096 for the bytes left over plus 100 times 4096 gives 412696 µs.
    EXPECT_EQ(half.decaying.Microseconds(), 3096 + 100 * 4096);
    EXPECT_EQ(policy.DebtForLateData(1000, TimeInterval(10)).decaying.Microseconds(), 0);  // k <= 0
}

TEST_F(PolicyTest, LatenessCostsOnlyBeyondThePrefixTimeAndIsCapped)
{
    DynamicThrottlePolicy policy = Make();
    policy.StartDebt(At(0));  // estimate 1024 B/s: 1024 bytes take 1 s
    policy.Start();
    EXPECT_EQ(policy.DebtForLateData(1024, TimeInterval(999999)).decaying.Microseconds(), 0);   // k = 0
    EXPECT_EQ(policy.DebtForLateData(1024, TimeInterval(1000000)).decaying.Microseconds(), 1000000);  // k = 1
    // The expected values fit k squared times the 1 s prefix time. A lateness of 100 s would give
    // k = 100, but k stops at 10, so the debt is 10 * 10 * 1 s = 100 s.
    EXPECT_EQ(policy.DebtForLateData(1024, TimeInterval(100000000)).decaying.Microseconds(), 100000000);  // k = 10
    policy.SetTargetLoad(0.5);
    // Half the load doubles k for the same lateness: 2 * 2 * 1 s = 4 s.
    EXPECT_EQ(policy.DebtForLateData(1024, TimeInterval(1000000)).decaying.Microseconds(), 4000000);
    EXPECT_EQ(policy.DebtForLateData(1024, TimeInterval(1000000)).direct.Microseconds(), 0);
}

TEST_F(PolicyTest, TraceWritesPenaltiesOfASecondOrMoreAndTheEnd)
{
    std::string trace;
    StringReceiver out(trace);
    DynamicThrottlePolicy policy = Make(&out);
    policy.StartDebt(At(0));
    policy.Start();
    policy.SetMaximumBandwidth(Bandwidth::BytesPerSecond(1000000));
    policy.DebtIncurred(At(0), 999999, 999999);      // 999999 µs: counted, no line
    // Brings the total to 1048575 bytes, one short of 1048576. The 1000 bytes sent below carry it
    // past that, to 1049575, which the end line reports as 1 megabyte.
    policy.DebtIncurred(At(1), 48576, 48576);
    policy.DebtIncurred(At(2), 0, 0);
    // The lower rate makes 1000 bytes cost exactly one second, the smallest penalty that gets a
    // line.
    policy.SetMaximumBandwidth(Bandwidth::BytesPerSecond(1000));
    policy.DebtIncurred(At(3), 1000, 1000);          // 1000000 µs: one line
    policy.EndDebt();
    EXPECT_EQ(trace.find("penalty 999999"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\t\t\t\t\tpenalty 1000000 for 1000 sent\n"), std::string::npos) << trace;
    // Searching backwards from position 0 can match at the very start only, so this is a "starts
    // with" check.
    EXPECT_EQ(trace.rfind("\n---Transfer started---\n", 0), 0u);
    EXPECT_NE(trace.find("\n---Transfer ended.  1 megabytes sent.---\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Output rate"), std::string::npos);  // shorter than 5 s: no summary
}

TEST_F(PolicyTest, SummaryAfterFiveSecondsOfSending)
{
    std::string trace;
    StringReceiver out(trace);
    DynamicThrottlePolicy policy = Make(&out);
    policy.StartDebt(At(0));
    policy.Start();
    policy.DebtIncurred(At(0), 1024, 1024);
    policy.DebtIncurred(At(5000000), 1024, 1024);
    policy.EndDebt();
    // The rate leaves out the send that triggers the summary: 1024 bytes / 5 s = 204.8, cut to
    // 204, and 20% of the 1024 Bps estimate. The outstanding bytes include both sends: 2048 / 1024
    // = 2 s.
    EXPECT_NE(trace.find("5000000\n\tOutput rate: 204 Bps (20%)\n\tBytes outstanding: 2048 (2000000 microseconds)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\n\tBandwidth estimate: 1024 Bps"), std::string::npos) << trace;
    EXPECT_NE(trace.find("0 megabytes sent"), std::string::npos);
}

TEST(DynamicTransferThrottleTest, StaticModeSpacesBurstsByTheRate)
{
    DynamicTransferThrottle throttle;
    throttle.SetDynamic(false);
    throttle.SetMaximumBandwidth(2048 * 10);
    throttle.StartThrottle(TimeMark(0));
    EXPECT_EQ(throttle.SizeOfBurst(), 2048u);
    throttle.RecordBurst(TimeMark(0), 2048, 2048);
    // 2048 bytes at 20480 a second take 100000 µs; one microsecond less is allowed for rounding.
    EXPECT_GE(throttle.TimeForBurst().Microseconds(), 99999);
    EXPECT_LE(throttle.TimeForBurst().Microseconds(), 100000);
    throttle.StopThrottle();
}

TEST(DynamicTransferThrottleTest, WithoutARateOrDynamicPacingEveryBurstIsTheLargest)
{
    DynamicTransferThrottle throttle;
    throttle.SetDynamic(false);
    throttle.SetMaximumBandwidth(HTTPTransferThrottle::cNoLimit);
    throttle.StartThrottle(TimeMark(0));
    EXPECT_EQ(throttle.SizeOfBurst(), HTTPTransferThrottle::cMaximumBurst);
    throttle.RecordBurst(TimeMark(0), HTTPTransferThrottle::cMaximumBurst, HTTPTransferThrottle::cMaximumBurst);
    // Without a limit even a burst of the largest size leaves no delay behind it.
    EXPECT_EQ(throttle.TimeForBurst().Microseconds(), 0);
    EXPECT_EQ(throttle.SizeOfBurst(), HTTPTransferThrottle::cMaximumBurst);
    // A rate, or dynamic pacing, starts from the smallest burst as before.
    throttle.SetMaximumBandwidth(1000000);
    EXPECT_EQ(throttle.SizeOfBurst(), 2048u);
    throttle.SetMaximumBandwidth(HTTPTransferThrottle::cNoLimit);
    // The rate is unlimited again, so dynamic pacing alone brings the small burst back, and it
    // does so without restarting the throttle.
    throttle.SetDynamic(true);
    EXPECT_EQ(throttle.SizeOfBurst(), 2048u);
    throttle.StopThrottle();
}

}  // namespace
