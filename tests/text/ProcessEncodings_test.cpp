/*
 * Checks the process-wide encoding settings: the defaults, the locale chosen from the environment,
 * and the configured encoding name after ICU has standardized it. The tests change environment
 * variables, the C locale and the stored encodings, and do not restore them, so tests run later in
 * the same process see what earlier ones left.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "text/ProcessEncodings.h"
#include "text/UString.h"

namespace {

std::string NameOf(const IANANamedTextEncoding& encoding)
{
    return std::string(reinterpret_cast<const char*>(encoding.Name().begin()), encoding.Name().Length());
}

TEST(ProcessEncodings, DefaultsBeforeStartUp)
{
    EXPECT_EQ(GetUTF8EncodingName(), "UTF-8");
    EXPECT_EQ(NameOf(GetUTF8Encoding()), "UTF-8");
}

// LC_ALL and LC_CTYPE take precedence over LANG, so both are removed to let LANG alone decide. The
// value "POSIX" counts as no locale, and C.UTF-8 is used in its place.
TEST(ProcessEncodings, InitializeICUFallsBackWhenTheEnvironmentNamesNoLocale)
{
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    ::setenv("LANG", "POSIX", 1);
    EXPECT_TRUE(InitializeICU().IsSuccess());
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), "C.UTF-8");

    // A locale that is not installed: the attempt is made and its failure ignored.
    ::setenv("LANG", "de_DE.ISO8859-1", 1);
    // A failed setlocale leaves the current locale alone. Without this reset the C.UTF-8 from the
    // call above would remain, and the check below could not find "C".
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(InitializeICU().IsSuccess());
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), "C");

    ::setenv("LANG", "C.UTF-8", 1);
    EXPECT_TRUE(InitializeICU().IsSuccess());
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), "C.UTF-8");
}

TEST(ProcessEncodings, InitializeEncodingStandardizesAndFailsWithoutChange)
{
    InitializeEncoding("latin1", false);
    EXPECT_EQ(GetYWFEncodingName(), "ISO_8859-1:1987");
    EXPECT_EQ(NameOf(GetYWFNamedTextEncoding()), "ISO_8859-1:1987");
    // ICU 72's default converter is UTF-8 under the test's C.UTF-8 locale.
    EXPECT_EQ(GetLocalEncodingName(), "UTF-8");
    EXPECT_EQ(NameOf(GetLocalEncoding()), "UTF-8");

    InitializeEncoding("ms949", false);
    EXPECT_EQ(GetYWFEncodingName(), "windows-949-2000");

    // The exception leaves the settings as they were: both the name and the encoding object still
    // belong to the previous call with "ms949".
    EXPECT_THROW(InitializeEncoding("no-such-charset", false), ICUResult);
    EXPECT_EQ(GetYWFEncodingName(), "windows-949-2000");
    EXPECT_EQ(NameOf(GetYWFNamedTextEncoding()), "windows-949-2000");
    EXPECT_EQ(GetLocalEncodingName(), "UTF-8");

    // An empty name is accepted and selects UTF-8.
    InitializeEncoding("", false);
    EXPECT_EQ(GetYWFEncodingName(), "UTF-8");
}

TEST(ProcessEncodings, ValidEncodings)
{
    EXPECT_TRUE(IsValidEncoding(U8("windows-1252")));
    EXPECT_TRUE(IsValidEncoding(U8("windows-874")));
    // The comparison is case-sensitive, so only the exact spelling is found.
    EXPECT_FALSE(IsValidEncoding(U8("Windows-1252")));
    EXPECT_FALSE(IsValidEncoding(U8("UTF-8")));
    EXPECT_FALSE(IsValidEncoding(U8("US-ASCII")));
    std::set<CopiedUString<UTF8>> names;
    GetValidEncodings(names);
    EXPECT_EQ(names.size(), 14u);
}

}  // namespace
