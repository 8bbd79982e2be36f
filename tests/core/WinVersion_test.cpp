#include "core/WinVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace {
ConstData Bytes(const std::string& s) { return ConstData(s.data(), s.size()); }

void ExpectVersion(const WinVersion& v, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t count) {
    EXPECT_EQ(v.Part(0), p0);
    EXPECT_EQ(v.Part(1), p1);
    EXPECT_EQ(v.Part(2), p2);
    EXPECT_EQ(v.Part(3), p3);
    EXPECT_EQ(v.Count(), count);
}
}  // namespace

TEST(WinVersion, ParsesValidTexts) {
    const struct {
        const char* text;
        uint32_t parts[4];
        uint32_t count;
    } cases[] = {
        {"10.0.7.0", {10, 0, 7, 0}, 4}, {"10,0,7", {10, 0, 7, 0}, 3}, {"9.5.", {9, 5, 0, 0}, 3},
        {".5", {0, 5, 0, 0}, 2},        {"65535.0", {65535, 0, 0, 0}, 2}, {"", {0, 0, 0, 0}, 4},
        {"7", {7, 0, 0, 0}, 1},         {"1,2.3,4", {1, 2, 3, 4}, 4},   {"..", {0, 0, 0, 0}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bool valid = false;
        const WinVersion v = ValidWinVersionFromString(Bytes(c.text), valid);
        EXPECT_TRUE(valid);
        ExpectVersion(v, c.parts[0], c.parts[1], c.parts[2], c.parts[3], c.count);
        EXPECT_FALSE(NullOrWinVersionFromString(Bytes(c.text)).IsNull());
    }
}

TEST(WinVersion, RefusesInvalidTexts) {
    for (const char* text : {"1.2.3.4.5", "1.2.3.4.", "1.65536", "1.2a", " 1.2", "-1", "1..2.3.4", "1.2\xc3\xa9",
                             "99999999999"}) {
        SCOPED_TRACE(text);
        bool valid = true;
        const WinVersion v = ValidWinVersionFromString(Bytes(text), valid);
        EXPECT_FALSE(valid);
        ExpectVersion(v, 0, 0, 0, 0, 4);
        ExpectVersion(WinVersionFromString(Bytes(text)), 0, 0, 0, 0, 4);
        EXPECT_TRUE(NullOrWinVersionFromString(Bytes(text)).IsNull());
    }
    bool valid = false;
    ValidWinVersionFromString("1.2", 3, valid);
    EXPECT_TRUE(valid);
    ExpectVersion(WinVersionFromString(U8("1.2.3")), 1, 2, 3, 0, 3);
}

TEST(WinVersion, Printing) {
    EXPECT_EQ(WinVersion(10, 0, 7, 0, 4).AsString(), "10.0.7.0");
    EXPECT_EQ(WinVersion(10, 0, 7, 0, 2).AsString(), "10.0");
    EXPECT_EQ(WinVersion(1, 2, 3, 4, 0).AsString(), "");
    const AutoUString<UTF8> u = WinVersion(65535, 0, 1, 0, 3).AsUString();
    EXPECT_EQ(std::string(u.begin(), u.end()), "65535.0.1");
    WinVersion v = WinVersionFromString(Bytes("9.5"));
    v.ConvertToFullyQualifiedVersion();
    ExpectVersion(v, 9, 5, 0, 0, 4);
    EXPECT_EQ(v.AsString(), "9.5.0.0");
}

TEST(WinVersion, ComparesOverTheStatedParts) {
    const WinVersion v95(9, 5, 0, 0, 2);
    const WinVersion v9530(9, 5, 3, 0, 4);
    EXPECT_TRUE(v95 == v9530);
    EXPECT_TRUE(v95 <= v9530 && v9530 <= v95);
    EXPECT_FALSE(v95 < v9530 || v9530 < v95);
    EXPECT_TRUE(WinVersion(9, 4, 9, 9, 4) < WinVersion(9, 5, 0, 0, 4));
    EXPECT_TRUE(WinVersion(9, 5, 0, 0, 4) > WinVersion(9, 4, 9, 9, 4));
    EXPECT_TRUE(WinVersion(9, 5, 0, 0, 4) >= WinVersion(9, 4, 9, 9, 4));
    EXPECT_TRUE(WinVersion(9, 5, 0, 0, 4) != WinVersion(9, 5, 0, 1, 4));
    const WinVersion none(0, 0, 0, 0, 0);
    for (const WinVersion& other : {v95, v9530, WinVersion(1, 0, 0, 0, 1)}) {
        EXPECT_TRUE(none == other && other == none);
        EXPECT_TRUE(none <= other && other <= none);
    }
    EXPECT_TRUE(WinVersion(10, 0, 0, 0, 2) == WinVersion(10, 0, 7, 0, 4));
    EXPECT_TRUE(WinVersion(10, 0, 6, 0, 4) < WinVersion(10, 0, 7, 0, 4));
}
