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

TEST(CaseMap, AsciiTextMapsAsTheRootCaseMapWouldMapIt)
{
    // The free functions map ASCII themselves; a CaseMap object always asks ICU.
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    const CaseMap root("");
    for (const std::string& text : {all, std::string("Content-Type"), std::string("X"), std::string("ABC\xC3\x89")}) {
        EXPECT_EQ(Text(ToLower(Utf8(text))), Text(root.ToLower(Utf8(text)))) << text;
        EXPECT_EQ(Text(ToUpper(Utf8(text))), Text(root.ToUpper(Utf8(text)))) << text;
    }
    EXPECT_EQ(Text(ToLower(U8("ABC\xC3\x89"))), "abc\xC3\xA9");  // not ASCII: ICU's mapping
    EXPECT_EQ(Text(ToLower(Utf8(std::string(100, 'Q')))), std::string(100, 'q'));
}

}  // namespace
