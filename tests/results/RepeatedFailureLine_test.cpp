// The forwarders' failure line while the parent stays down: said once, then once a period with the count held
// back, a new failure said at once, and a success starting over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "results/RepeatedFailureLine.h"

namespace {

TEST(RepeatedFailureLine, SaysEachFailureOnceAPeriodWithHowManyWereHeldBack)
{
    struct Step {
        int second;            // when the failure comes
        const char* failure;   // nullptr: a success
        const char* expected;  // the line logged; "" when held back
    };
    const std::vector<Step> steps = {
        {0, "down", "down"},
        {8, "down", ""},
        {19, "down", ""},
        {599, "down", ""},
        {600, "down", "down (3 more since the last such line)"},
        {601, "down", ""},
        {602, "busy", "busy"},  // another failure at once
        {603, "down", "down"},  // and the first one again, as a change
        {604, nullptr, ""},
        {605, "down", "down"},  // after a success, at once and with no count
        {1205, "down", "down"},  // a period later with none held back: no count either
    };
    RepeatedFailureLine line(600 * TimeInterval::Second());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.second);
        if (!step.failure) {
            line.Reset();
            continue;
        }
        EXPECT_EQ(line.Line(step.failure, Instant(int64_t(step.second) * 1000000)), step.expected);
    }
}

}  // namespace
