// A failure line while the peer stays down: said once, then once a period with the count held
// back, a new failure said at once, and a success starting over.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/RepeatedFailureLine.h"

namespace {

TEST(RepeatedFailureLine, SaysEachFailureOnceAPeriodWithHowManyWereHeldBack)
{
    struct Step {
        int second;            // when the failure comes
        const char* failure;   // its key; nullptr: a success
        const char* text;      // its text, which may differ from one time to the next
        const char* expected;  // the line logged; "" when held back
    };
    const std::vector<Step> steps = {
        {0, "down", "down after 1 ms", "down after 1 ms"},
        {8, "down", "down after 2 ms", ""},
        {19, "down", "down after 1 ms", ""},
        {599, "down", "down after 3 ms", ""},
        {600, "down", "down after 2 ms", "down after 2 ms (3 more since the last such line)"},
        {601, "down", "down after 1 ms", ""},
        {602, "busy", "busy", "busy"},  // another failure at once
        {603, "down", "down after 1 ms", "down after 1 ms"},  // and the first one again, as a change
        {604, nullptr, "", ""},
        {605, "down", "down after 1 ms", "down after 1 ms"},  // after a success, at once and with no count
        {1205, "down", "down after 1 ms", "down after 1 ms"},  // a period later, none held back: no count
    };
    RepeatedFailureLine line(600 * TimeInterval::Second());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.second);
        if (!step.failure) {
            line.Reset();
            continue;
        }
        EXPECT_EQ(line.Line(step.failure, step.text, Instant(int64_t(step.second) * 1000000)), step.expected);
    }
}

}  // namespace
