#include <gtest/gtest.h>

#include <sched.h>

#include "platform/UsableProcessors.h"

namespace {

// Restores the calling thread's affinity mask on the way out.
struct KeptAffinity {
    cpu_set_t mask;
    KeptAffinity() { CPU_ZERO(&mask); EXPECT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0); }
    ~KeptAffinity() { sched_setaffinity(0, sizeof mask, &mask); }
};

}  // namespace

TEST(UsableProcessorsTest, CountsTheAffinityMaskNotTheMachine)
{
    const KeptAffinity kept;
    EXPECT_EQ(UsableProcessorCount(), static_cast<std::size_t>(CPU_COUNT(&kept.mask)));
    // Narrowed to one allowed processor (as taskset would), the count follows.
    int first = 0;
    while (!CPU_ISSET(first, &kept.mask)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableProcessorCount(), 1u);
}
