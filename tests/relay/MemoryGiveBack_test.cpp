// When the relay gives memory back: once after each busy stretch, on the first quiet period, never while busy
// and never twice for one stretch. The process CPU clock is scripted; the trim is counted.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "relay/program/MemoryGiveBack.h"

namespace {

const int64_t cPeriod = 5000000;  // 5 s in microseconds
const int64_t cQuietLimit = cPeriod * MemoryGiveBack::cQuietPerMille / 1000;

struct Stretch {
    const char* name;
    // CPU spent in each period, in microseconds.
    std::vector<int64_t> spent;
    // Whether each period's run trims.
    std::vector<bool> trims;
};

void PrintTo(const Stretch& s, std::ostream* out) { *out << s.name; }

class MemoryGiveBackRuns : public testing::TestWithParam<Stretch> {};

TEST_P(MemoryGiveBackRuns, TrimOnceOnTheFirstQuietPeriodAfterABusyOne)
{
    const Stretch& s = GetParam();
    ASSERT_EQ(s.spent.size(), s.trims.size());
    int64_t cpu = 1000000;
    size_t trimmed = 0;
    // The reading at construction starts the first period; start-up itself is not a busy period.
    MemoryGiveBack giveBack([&] { return cpu; }, [&] { ++trimmed; });
    size_t expected = 0;
    for (size_t i = 0; i < s.spent.size(); ++i) {
        cpu += s.spent[i];
        EXPECT_EQ(giveBack.Run(cPeriod), s.trims[i]) << "period " << i;
        if (s.trims[i]) ++expected;
        EXPECT_EQ(trimmed, expected) << "period " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, MemoryGiveBackRuns,
    testing::Values(
        Stretch{"QuietFromTheStartNeverTrims", {0, 0, cQuietLimit - 1}, {false, false, false}},
        Stretch{"ABurstThenQuiet", {0, cPeriod * 3, cPeriod, 10, 10, 10}, {false, false, false, true, false, false}},
        // Exactly at the limit is busy.
        Stretch{"AtTheLimitIsBusy", {cQuietLimit, cQuietLimit - 1, 0}, {false, true, false}},
        Stretch{"TwoBurstsTwoTrims", {cPeriod, 0, 0, cPeriod / 2, 0}, {false, true, false, false, true}},
        Stretch{"BusyThroughoutNeverTrims", {cPeriod, cPeriod, cQuietLimit * 2, cPeriod}, {false, false, false, false}}),
    [](const testing::TestParamInfo<Stretch>& info) { return std::string(info.param.name); });

// The trim's own CPU time belongs to no period: a costly trim does not count as the next period's work and
// bring on another trim.
TEST(MemoryGiveBack, TheTrimsOwnCPUTimeDoesNotCountAsWork)
{
    int64_t cpu = 0;
    size_t trimmed = 0;
    MemoryGiveBack giveBack([&] { return cpu; },
                            [&] {
                                ++trimmed;
                                cpu += cPeriod;  // far above the quiet limit
                            });
    cpu += cPeriod;
    EXPECT_FALSE(giveBack.Run(cPeriod));
    EXPECT_TRUE(giveBack.Run(cPeriod));
    EXPECT_FALSE(giveBack.Run(cPeriod));
    EXPECT_FALSE(giveBack.Run(cPeriod));
    EXPECT_EQ(trimmed, 1u);
}

}  // namespace
