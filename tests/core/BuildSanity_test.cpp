/*
 * Checks that the environment variables the build sets for test programs reach the process with
 * the expected values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The test environment the build sets for every test program.
TEST(BuildSanity, TestEnvironmentReachesTheTests) {
    const char* lang = std::getenv("LANG");
    const char* libpath = std::getenv("KIV_LIBPATH");
    const char* source = std::getenv("KIV_SOURCE_DIR");
    // ASSERT, because building a std::string from a null pointer is undefined.
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(std::string(lang), "C.UTF-8");
    ASSERT_NE(libpath, nullptr);
    EXPECT_EQ(std::string(libpath), KIV_LIBRARY_DIR);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(std::string(source), KIV_SOURCE_DIR);
}
