// ExceptionPL under an ISO-8859-1 locale. The locale is compiled with localedef into a temporary
// directory named by LOCPATH; where the locale sources are not installed, the tests are skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "text/ExceptionPL.h"

namespace {

bool latin1Ready = false;

std::string Text(const UStringRef<UTF8>& view)
{
    return std::string(reinterpret_cast<const char*>(view.begin()), view.SizeInUnits());
}

bool MakeLatin1Locale(const std::string& directory)
{
    const pid_t child = fork();
    if (child == 0) {
        const std::string target = directory + "/en_US.ISO-8859-1";
        execlp("localedef", "localedef", "-i", "en_US", "-f", "ISO-8859-1", target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    // localedef reports warnings with exit status 1 while still writing the locale.
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

}  // namespace

class ExceptionPLLatin1Locale : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!latin1Ready)
            GTEST_SKIP() << "no ISO-8859-1 locale could be made (localedef or its sources missing)";
    }
};

TEST_F(ExceptionPLLatin1Locale, LocalByteAboveAsciiIsStoredAsUTF8AndGivenBack)
{
    ExceptionPL e("caf\xE9");
    EXPECT_EQ(Text(e.uwhat()), "caf\xC3\xA9");
    EXPECT_STREQ(e.what(), "caf\xE9");
}

TEST_F(ExceptionPLLatin1Locale, CharacterOutsideLatin1GivesTheClassName)
{
    const std::string euro = "\xE2\x82\xAC";
    const auto* begin = reinterpret_cast<const uint8_t*>(euro.data());
    ExceptionPL e(UStringRef<UTF8>(begin, begin + euro.size()));
    EXPECT_EQ(Text(e.uwhat()), euro);
    EXPECT_STREQ(e.what(), "ExceptionPL");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/kiv-latin1-XXXXXX";
    const char* directory = mkdtemp(&pattern[0]);
    if (directory && MakeLatin1Locale(directory)) {
        setenv("LOCPATH", directory, 1);
        latin1Ready = std::setlocale(LC_ALL, "en_US.ISO-8859-1") != nullptr;
    }
    const int result = RUN_ALL_TESTS();
    if (directory) {
        const std::string removal = std::string("rm -rf '") + directory + "'";
        if (std::system(removal.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", directory);
    }
    return result;
}
