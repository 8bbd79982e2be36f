#include <gtest/gtest.h>

#include <string>

#include "text/CaseMap.h"
#include "text/UString.h"

namespace {

UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

TEST(CaseMap, FullMappings)
{
    EXPECT_EQ(Text(ToUpper(Utf8("stra\xC3\x9F" "e"))), "STRASSE");
    EXPECT_EQ(Text(ToLower(Utf8("\xC4\xB0"))), "i\xCC\x87");  // root rules, not Turkish ones
    EXPECT_EQ(Text(ToLower(U8("MiXeD 123"))), "mixed 123");
    EXPECT_EQ(Text(ToUpper(U8(""))), "");
    EXPECT_EQ(Text(CaseMap("tr").ToLower(Utf8("I"))), "\xC4\xB1");  // the locale is passed to ICU
    const CopiedUString<UTF8> copied(U8("abc"));
    EXPECT_EQ(Text(ToUpper(copied).Ref()), "ABC");
}

TEST(CaseMap, GrowingMappingIsRedoneIntoTheExactLength)
{
    std::string capitals;
    for (int i = 0; i < 40; ++i) capitals += "\xC4\xB0";
    const AutoUString<UTF8> lowered = ToLower(Utf8(capitals));
    EXPECT_EQ(lowered.SizeInUnits(), 120u);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "i\xCC\x87";
    EXPECT_EQ(Text(lowered), expected);
    // Within the 64 bytes of inline room even when the text grows.
    EXPECT_EQ(Text(ToUpper(Utf8("\xC3\x9F\xC3\x9F"))), "SSSS");
}

}  // namespace
