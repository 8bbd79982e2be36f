#include "core/AdviceFileTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::string Text(const UStringRef<UTF8>& t) { return std::string(t.begin(), t.end()); }
UStringRef<UTF8> View(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(p, p + s.size());
}
}  // namespace

TEST(AdviceFileTypes, ExtensionsToTypes) {
    const struct {
        const char* extension;
        uint32_t type;
    } cases[] = {
        {".ywm", 1}, {".YWG", 2}, {".YWF", 3}, {".ywf", 3}, {".HTML", 4}, {".Htm", 4}, {".txt", 5}, {".log", 6},
        {".bkg", 7}, {".SO", 8},  {".dat", 9}, {".txt2", 13}, {".qna", 13}, {".tmp", 13}, {"", 13}, {"ywf", 13},
        {".htm ", 13},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdviceFileTypes::TypeOfExtension(View(c.extension)).Value(), c.type) << c.extension;
    EXPECT_EQ(AdviceFileTypes::TypeOfExtension(UStringRef<UTF8>()), AdviceFileTypes::Miscellany());
}

TEST(AdviceFileTypes, TypesToExtensions) {
    EXPECT_EQ(Text(AdviceFileTypes::ExtensionOfType(AdviceFileTypes::HTML())), ".htm");
    EXPECT_EQ(Text(AdviceFileTypes::ExtensionOfType(AdviceFileTypes::Masthead())), ".ywm");
    EXPECT_EQ(Text(AdviceFileTypes::ExtensionOfType(AdviceFileTypes::Notation())), ".dat");
    for (TavrixFileType t : {AdviceFileTypes::Site(), AdviceFileTypes::Preferences(), AdviceFileTypes::Profile(),
                             AdviceFileTypes::Miscellany(), TavrixFileType(99)})
        EXPECT_TRUE(AdviceFileTypes::ExtensionOfType(t).IsEmpty()) << t.Value();
    // Every extension found for a type leads back to that type.
    for (uint32_t v = 1; v <= 9; ++v) {
        const UStringRef<UTF8>& ext = AdviceFileTypes::ExtensionOfType(TavrixFileType(v));
        EXPECT_EQ(AdviceFileTypes::TypeOfExtension(ext).Value(), v);
    }
}
