// The diagnostics lock-out over its settings, on a clock the test moves.

#include <gtest/gtest.h>

#include "diagnostics/AccountLockout.h"
#include "plugins/PlugInsTestSupport.h"

namespace {

constexpr TimeInterval cMinute(60000000);

class AccountLockoutTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the settings root and the clock value exist
    // before the checker that uses them.
    pluginstest::KivRoot root;
    TimeMark now{1000000000};
    RelayDiagnosticsLockoutChecker lockout{[this] { return now; }};
    AccountLockoutChecker<int32_t>& checker = lockout.Checker();

    void Fail(int times)
    {
        for (int i = 0; i < times; ++i) checker.UpdateInvalidLogin(0);
    }
    bool Locked() const { return checker.IsAccountLockedOut(0); }
};

TEST_F(AccountLockoutTest, FiveFailuresLockForAMinutePastTheLast)
{
    Fail(4);
    EXPECT_FALSE(Locked());
    // The gap separates the fifth failure, at 1030000000, from the first four. The lock-out runs
    // from that last failure, so it still holds at 1089999999 and is over at 1090000000.
    now = now + TimeInterval(30000000);
    Fail(1);
    EXPECT_TRUE(Locked());
    now = TimeMark(now.Microseconds() + cMinute.Microseconds() - 1);
    EXPECT_TRUE(Locked());
    now = now + TimeInterval(1);
    EXPECT_FALSE(Locked());
    // The first failure after the lock-out starts a new series.
    Fail(1);
    EXPECT_EQ(1u, checker.Record(0).count);
    EXPECT_FALSE(Locked());
}

TEST_F(AccountLockoutTest, ASuccessfulLoginClearsTheCount)
{
    Fail(4);
    checker.UpdateValidLogin(0);
    EXPECT_EQ(0u, checker.Record(0).count);
    Fail(1);
    EXPECT_EQ(1u, checker.Record(0).count);
    EXPECT_FALSE(Locked());
}

TEST_F(AccountLockoutTest, ZeroAttemptsLockAtTheFirstFailureAndEveryOneAfter)
{
    // With a limit of 0 the account starts open, since a lock-out needs a recorded failure. After
    // the minute the next failure counts as 1 again and locks at once.
    pluginstest::SetNumber("Diagnostics", "MaxLoginAttempts", 0);
    EXPECT_FALSE(Locked());
    Fail(1);
    EXPECT_TRUE(Locked());
    now = now + cMinute;
    EXPECT_FALSE(Locked());
    Fail(1);
    EXPECT_EQ(1u, checker.Record(0).count);
    EXPECT_TRUE(Locked());
}

TEST_F(AccountLockoutTest, ZeroDurationNeverLocks)
{
    // Twenty failures are far past the limit, but a lock-out of no length is over at the moment it
    // begins.
    pluginstest::SetNumber("Diagnostics", "LockoutDurationMinutes", 0);
    Fail(20);
    EXPECT_FALSE(Locked());
}

TEST_F(AccountLockoutTest, SettingChangesApplyAtTheNextCheck)
{
    Fail(3);
    EXPECT_FALSE(Locked());
    // Three recorded failures lock as soon as the limit drops to 2, without a fourth. The longer
    // duration likewise stretches the running lock-out from one minute to ten.
    pluginstest::SetNumber("Diagnostics", "MaxLoginAttempts", 2);
    EXPECT_TRUE(Locked());
    pluginstest::SetNumber("Diagnostics", "LockoutDurationMinutes", 10);
    now = now + 5 * cMinute;
    EXPECT_TRUE(Locked());
    now = now + 5 * cMinute;
    EXPECT_FALSE(Locked());
}

}  // namespace
