/*
 * Checks how character set names are standardized, compared, described and listed, and when a
 * labelled text may be viewed as UTF-8. The expected names are those of ICU 72, so another ICU
 * version may need other rows. Names reach the functions both as std::string and as UTF-8 views,
 * and both forms must give the same answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>

#include "text/CharacterSetNames.h"
#include "text/UString.h"

namespace {

// The view points into the string and owns nothing. A temporary argument therefore lives just long
// enough for the expression that uses the view.
UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

TEST(CharacterSetNames, StandardizedAsICU72Answers)
{
    // Several aliases fold into one standard name, as ms949, KSC_5601 and korean do, while a name
    // ICU does not know comes back unchanged.
    const struct {
        const char* name;
        const char* standard;
    } rows[] = {
        {"latin1", "ISO_8859-1:1987"},       {"ISO-8859-1", "ISO_8859-1:1987"}, {"US-ASCII", "ANSI_X3.4-1968"},
        {"ms949", "windows-949-2000"},        {"KSC_5601", "windows-949-2000"},  {"KS_C_5601-1987", "windows-949-2000"},
        {"korean", "windows-949-2000"},       {"TIS-620", "TIS-620"},            {"MS874", "windows-874-2000"},
        {"no-such-charset", "no-such-charset"}, {"utf8", "UTF-8"},               {"Shift_JIS", "Shift_JIS"},
    };
    for (const auto& row : rows) EXPECT_EQ(StandardizedCharacterSetName(std::string(row.name)), row.standard) << row.name;

    EXPECT_TRUE(StandardizedCharacterSetName(U8("latin1")) == U8("ISO_8859-1:1987"));
    EXPECT_TRUE(StandardizedCharacterSetName(Utf8("lat\xC3\xA9n")) == Utf8("lat\xC3\xA9n"));
    EXPECT_EQ(GetDefaultCharacterSetName(), "UTF-8");
}

TEST(CharacterSetNames, Equivalence)
{
    EXPECT_TRUE(EquivalentCharacterSets(U8("latin1"), U8("ISO-8859-1")));
    EXPECT_TRUE(EquivalentCharacterSets(U8("utf8"), U8("UTF-8")));
    EXPECT_FALSE(EquivalentCharacterSets(U8("UTF-8"), U8("US-ASCII")));
    EXPECT_TRUE(EquivalentCharacterSets(U8(""), U8("")));
    EXPECT_FALSE(EquivalentCharacterSets(U8(""), U8("UTF-8")));
    // Neither name is known to ICU, so they are compared as text: the ASCII letters X and x match,
    // and the two bytes after them are identical.
    EXPECT_TRUE(EquivalentCharacterSets(Utf8("X\xC3\xA9"), Utf8("x\xC3\xA9")));
    EXPECT_FALSE(EquivalentCharacterSets(Utf8("x\xC3\xA9"), U8("UTF-8")));
}

TEST(CharacterSetNames, Descriptions)
{
    EXPECT_EQ(GetIANACharacterSetDescription("ANSI_X3.4-1968"), "US-ASCII");
    EXPECT_EQ(GetIANACharacterSetDescription("ISO_8859-1:1987"), "Latin 1");
    EXPECT_EQ(GetIANACharacterSetDescription("Big5"), "Traditional Chinese, windows-950");
    // The lookup is case-sensitive and expects the standardized spelling, so big5 finds no
    // description although Big5 does.
    EXPECT_EQ(GetIANACharacterSetDescription("big5"), "");
    EXPECT_EQ(GetIANACharacterSetDescription("windows-874-2000"), "Thai, TIS-620");
    EXPECT_EQ(GetIANACharacterSetDescription("TIS-620"), "Thai, windows-874");
    EXPECT_EQ(GetIANACharacterSetDescription(""), "");
}

TEST(CharacterSetNames, IANACharacterSetsSortedAndUnique)
{
    // The old entry must be gone afterwards: the list is replaced, not extended.
    std::list<std::string> names = {"stale"};
    GetIANACharacterSets(names);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // adjacent_find sees just neighbouring duplicates, which is enough once the list is known to
    // be sorted.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Shift_JIS"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "UTF-8"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "stale"), names.end());
}

TEST(CharacterSetNames, MakeUTF8Ref)
{
    const std::string ascii = "abc";
    const auto* a = reinterpret_cast<const uint8_t*>(ascii.data());
    // Pure ASCII bytes mean the same in windows-1252 and UTF-8, so the view is accepted without
    // conversion.
    EXPECT_EQ(MakeUTF8Ref(UStringRef<IANANamedTextEncoding>(a, a + 3, IANANamedTextEncoding(ConstData("windows-1252"))))
                  .SizeInUnits(),
              3u);
    const std::string e9 = "\xE9";
    const auto* e = reinterpret_cast<const uint8_t*>(e9.data());
    // The byte E9 is a letter in windows-1252 but not a character in UTF-8, so relabelling it
    // would change the text.
    EXPECT_THROW(MakeUTF8Ref(UStringRef<IANANamedTextEncoding>(e, e + 1, IANANamedTextEncoding(ConstData("windows-1252")))),
                 NamedNotIANAUTF8Encoding);
    // The label alone decides here: a lone E9 is malformed UTF-8, yet it passes because the view
    // already claims to be utf-8 and its bytes are not checked.
    EXPECT_EQ(MakeUTF8Ref(UStringRef<IANANamedTextEncoding>(e, e + 1, IANANamedTextEncoding(ConstData("utf-8"))))
                  .SizeInUnits(),
              1u);
}

}  // namespace
