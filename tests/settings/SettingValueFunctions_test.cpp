/*
 * Runs the typed setting getters and setters against a settings file and checks three things
 * together: the return value, the output argument and what is left in the store. Raw text goes in
 * through WriteFile or Store, a getter interprets it, and StoredValue reads the setting again to
 * show whether the getter rewrote it. Steps inside a test build on each other, since variables
 * such as flag and the file itself carry over from one call to the next.
 */
#include "settings/SettingValueFunctions.h"

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "settings/UnixSettingStore.h"
#include "text/time/TextToTime.h"

using namespace settingstest;

namespace {

const std::string kSection = "Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_App_Mod_N";
const char* kDate = "Mon, 21 Dec 2026 12:00:00 +0000";

class SettingValueFunctionsTest : public SettingsTest {
protected:
    // Replaces the whole file, so nothing from an earlier case survives. The value is written in
    // its file encoding, where "%20" stands for a space.
    void Store(const std::string& encodedValue)
    {
        WriteFile(RelayFile(), "[" + kSection + "]\nvalue = " + encodedValue + "\neffective date = " + kDate + "\n");
    }
    std::string StoredValue()
    {
        AutoUString<UTF8> text;
        bool found = false;
        GetSettingValueString(U8("_App_Mod_N"), text, found);
        return found ? Str(text) : "<none>";
    }
};

}  // namespace

TEST_F(SettingValueFunctionsTest, NumbersAreRepairedAndTheRepairIsWrittenBack)
{
    struct Case {
        const char* stored;  // as in the file
        uint32_t min, max, dflt;
        uint32_t expected;
        const char* afterwards;
    };
    // Numbers out of range are clamped (150 becomes 100), while text that is no number, including
    // "-5" and "12x", gives the default. The default is clamped too: "abc" with default 3 and
    // minimum 5 gives 5. A leading space is accepted and left in the store, a trailing one is not,
    // and an empty value yields the default without being rewritten.
    const Case cases[] = {
        {"50", 1, 100, 10, 50, "50"},  {"150", 1, 100, 10, 100, "100"}, {"0", 1, 100, 10, 1, "1"},
        {"12x", 1, 100, 10, 10, "10"}, {"%207", 1, 100, 10, 7, " 7"},    {"\"\"", 1, 100, 10, 10, ""},
        {"abc", 5, 100, 3, 5, "5"},    {"-5", 1, 100, 10, 10, "10"},     {"7%20", 1, 100, 10, 10, "10"},
        {"99999999999999999999", 0, 4294967295u, 1, 4294967295u, "4294967295"},
    };
    for (const Case& c : cases) {
        Store(c.stored);
        // No case expects 0, so a getter that left the output alone would fail.
        uint32_t value = 0;
        EXPECT_TRUE(GetSettingValueNumeric(U8("_App_Mod_N"), value, c.min, c.max, c.dflt)) << c.stored;
        EXPECT_EQ(value, c.expected) << c.stored;
        EXPECT_EQ(StoredValue(), c.afterwards) << c.stored;
        // The repair keeps the effective date.
        EXPECT_EQ(UnixSetting(0, Ref(kSection.substr(0, kSection.rfind('\\'))), U8("_App_Mod_N")).Date(),
                  Instant(TextToTime(Ref(kDate))))
            << c.stored;
    }
    // With no setting at all the getter returns false, yet still hands out the default.
    WriteFile(RelayFile(), "");
    uint32_t value = 0;
    EXPECT_FALSE(GetSettingValueNumeric(U8("_App_Mod_N"), value, 1, 100, 10));
    EXPECT_EQ(value, 10u);
}

TEST_F(SettingValueFunctionsTest, BooleansStringsAndLocations)
{
    bool flag = false;
    EXPECT_FALSE(GetSettingValueBoolean(U8("_App_Mod_N"), flag, true));
    EXPECT_TRUE(flag);
    Store("2");
    EXPECT_TRUE(GetSettingValueBoolean(U8("_App_Mod_N"), flag, false));
    EXPECT_TRUE(flag);
    EXPECT_EQ(StoredValue(), "1");
    // The flag is still true from the step before, so false here proves that the getter assigned
    // it.
    Store("yes");
    EXPECT_TRUE(GetSettingValueBoolean(U8("_App_Mod_N"), flag, false));
    EXPECT_FALSE(flag);
    EXPECT_EQ(StoredValue(), "0");

    ASSERT_TRUE(SetSettingValueBoolean(U8("_App_Mod_B"), true));
    EXPECT_TRUE(GetSettingValueBoolean(U8("_App_Mod_B"), flag, false));
    EXPECT_TRUE(flag);
    // A stored 0 must not pass for a missing value: both the default 5 and the initial 9 differ
    // from it.
    ASSERT_TRUE(SetSettingValueNumeric(U8("_App_Mod_Num"), 0));
    uint32_t number = 9;
    EXPECT_TRUE(GetSettingValueNumeric(U8("_App_Mod_Num"), number, 0, 10, 5));
    EXPECT_EQ(number, 0u);

    // Unlike the numeric and boolean getters, the string getter takes no default and leaves the
    // text as it was when the setting is missing.
    AutoUString<UTF8> text = MakeUString(U8("untouched"));
    bool found = true;
    EXPECT_FALSE(GetSettingValueString(U8("_App_Mod_Missing"), text, found));
    EXPECT_EQ(Str(text), "untouched");
    ASSERT_TRUE(SetSettingValueString(U8("_App_Mod_S"), U8("v")));
    EXPECT_TRUE(GetSettingValueString(U8("_App_Mod_S"), text, found));
    EXPECT_EQ(Str(text), "v");

    FileLocation location;
    EXPECT_FALSE(GetSettingValueFileLocation(U8("_App_Mod_Dir"), location, FileLocation(U8("/dflt"))));
    EXPECT_EQ(Str(location.PathRef()), "/dflt");
    ASSERT_TRUE(SetSettingValueFileLocation(U8("_App_Mod_Dir"), FileLocation(U8("/stored"))));
    EXPECT_TRUE(GetSettingValueFileLocation(U8("_App_Mod_Dir"), location, FileLocation(U8("/dflt"))));
    EXPECT_EQ(Str(location.PathRef()), "/stored");
}

TEST_F(SettingValueFunctionsTest, EffectiveDatesAsText)
{
    // 13:30 at offset +0130 is 12:00 at +0000, the form in which the getter returns it.
    WriteFile(RelayFile(), "[" + kSection + "]\nvalue = v\neffective date = Mon, 21 Dec 2026 13:30:00 +0130\n");
    AutoUString<UTF8> text;
    bool found = false;
    EXPECT_TRUE(GetSettingDateString(U8("_App_Mod_N"), text, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Str(text), "Mon, 21 Dec 2026 12:00:00 +0000");

    ASSERT_TRUE(SetSettingDateString(U8("_App_Mod_N"), U8("Tue, 22 Dec 2026 08:00:00 +0000")));
    EXPECT_TRUE(GetSettingDateString(U8("_App_Mod_N"), text, found));
    EXPECT_EQ(Str(text), "Tue, 22 Dec 2026 08:00:00 +0000");
    // The padded name shows that the file was rewritten, as the test wrote "value = v", and that
    // the value outlived the change of date.
    EXPECT_NE(RelayText().find("value                          = v"), std::string::npos);

    EXPECT_FALSE(SetSettingDateString(U8("_App_Mod_Missing"), U8("Tue, 22 Dec 2026 08:00:00 +0000")));
    EXPECT_FALSE(GetSettingDateString(U8("_App_Mod_Missing"), text, found));
    EXPECT_FALSE(found);
    EXPECT_ANY_THROW(SetSettingDateString(U8("_App_Mod_N"), U8("not a date")));

    // A setting without a date also returns false, so only the found flag tells it from a missing
    // setting.
    WriteFile(RelayFile(), "[" + kSection + "]\nvalue = v\n");
    EXPECT_FALSE(GetSettingDateString(U8("_App_Mod_N"), text, found));
    EXPECT_TRUE(found);
}
