#include <gtest/gtest.h>
TEST(BuildSanity, Runs) { EXPECT_EQ(1 + 1, 2); }
