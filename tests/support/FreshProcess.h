#pragma once
// For a test of state a process sets once (a setting read once per process, hooks installed at start-up): the
// body runs in a fresh run of this test program that runs this test alone (gtest's threadsafe death-test style
// executes the program again), so no earlier test of the same program has touched that state, whatever order the
// program runs its tests in. The test fails when an expectation in the body fails; the child's lines are shown.
// What the child makes under TMPDIR (its suite's set-up too) is removed when the run ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/TemporariesInside.h"

namespace testpeer {

inline void InFreshProcess(const std::function<void()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TemporariesInside temporaries;
    EXPECT_EXIT(
        {
            body();
            // The child prints no failures of its own: say them where the death test shows the child's words.
            const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result.total_part_count(); ++i) {
                const ::testing::TestPartResult& part = result.GetTestPartResult(i);
                if (part.failed())
                    std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                                 part.line_number(), part.message());
            }
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace testpeer
