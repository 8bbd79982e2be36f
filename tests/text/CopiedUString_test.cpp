/*
 * Tests CopiedUString as an owning string that can be copied, moved, appended to, compared and
 * used as a map key. Much of it concerns storage: copying sizes the new buffer to the text, moving
 * hands the buffer over, and assigning from a view of the string itself must still work.
 * Comparisons and searches mix it with AutoUString results and plain views. For encodings that
 * carry a value, that value has to follow the text through copies and results.
 */
#include "text/CopiedUString.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "text/EncodingCast.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }

// Appending unit by unit leaves spare capacity behind: 200 units end in a buffer of 256, in line
// with doubling from 64.
CopiedUString<UTF8> Grown(unsigned size) {
    CopiedUString<UTF8> s;
    for (unsigned i = 0; i < size; ++i) s += U8("g");
    return s;
}

TEST(CopiedUStringTest, CopiesAreCompactWhateverTheSourceCapacity) {
    const CopiedUString<UTF8> grown = Grown(200);
    ASSERT_EQ(256u, grown.CapacityInUnits());

    const CopiedUString<UTF8> copy(grown);
    EXPECT_EQ(200u, copy.CapacityInUnits());
    EXPECT_NE(grown.begin(), copy.begin());
    EXPECT_TRUE(copy == grown);

    CopiedUString<UTF8> assigned = Grown(10);
    assigned = grown;
    // The capacity comes from the text assigned, neither from the source's 256 nor from what the
    // target had before.
    EXPECT_EQ(200u, assigned.CapacityInUnits());
    assigned = U8("tiny");
    // Short texts get a minimum of 64 units, so 4 units do not lead to a capacity of 4.
    EXPECT_EQ(64u, assigned.CapacityInUnits());
    EXPECT_EQ("tiny", Str(assigned));

    AutoUString<UTF8> result = MakeUString(grown.Ref());
    result += U8("!");  // 201 units, capacity 400
    ASSERT_EQ(400u, result.CapacityInUnits());
    const CopiedUString<UTF8> fromResult(result);
    EXPECT_EQ(201u, fromResult.CapacityInUnits());
    EXPECT_EQ(201u, result.SizeInUnits());  // copying from a result leaves it alone
    assigned = result;
    EXPECT_EQ(201u, assigned.CapacityInUnits());
}

TEST(CopiedUStringTest, SelfAssignmentKeepsTheText) {
    CopiedUString<UTF8> s = Grown(100);
    const CopiedUString<UTF8>& alias = s;
    s = alias;
    EXPECT_EQ(std::string(100, 'g'), Str(s));
    // The view points into the buffer of s itself, so the text must be copied before that buffer
    // is released or overwritten.
    s = s.Ref();
    EXPECT_EQ(std::string(100, 'g'), Str(s));
    s = s.substr(90);  // a view into the text being replaced
    EXPECT_EQ(std::string(10, 'g'), Str(s));
}

TEST(CopiedUStringTest, AppendsLikeAResult) {
    CopiedUString<UTF8> s(U8("ab"));
    const CopiedUString<UTF8> tail(U8("cd"));
    (s += tail) += U8("e");
    EXPECT_EQ("abcde", Str(s));
    // The source is the string's own buffer, which may be replaced while it grows; the five old
    // units must still be read correctly.
    s += s;
    EXPECT_EQ("abcdeabcde", Str(s));
}

TEST(CopiedUStringTest, MovingTakesTheStorage) {
    CopiedUString<UTF8> a = Grown(100);
    // Remembered before the move, because the equal address afterwards proves that the 100 units
    // were not copied.
    const uint8_t* storage = a.begin();
    CopiedUString<UTF8> b(std::move(a));
    EXPECT_EQ(storage, b.begin());
    EXPECT_EQ(0u, a.SizeInUnits());
    std::vector<CopiedUString<UTF8>> many;
    // Growing the vector relocates strings already in it. The last one has 70 + 19 = 89 units.
    for (int i = 0; i < 20; ++i) many.push_back(Grown(70 + i));
    EXPECT_EQ(89u, many.back().SizeInUnits());
}

TEST(CopiedUStringTest, ServesAsMapKeyInViewOrder) {
    std::map<CopiedUString<UTF8>, int> map;
    map[U8("b")] = 2;
    map[U8("ab")] = 1;
    map[U8("")] = 0;
    map[U8("\xC3\xA9")] = 3;
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(Str(entry.first));
    // Units compare as unsigned bytes, so C3 sorts after the ASCII letters; as signed values it
    // would come first.
    EXPECT_EQ((std::vector<std::string>{"", "ab", "b", "\xC3\xA9"}), keys);
    EXPECT_EQ(1, map.at(U8("ab")));

    const std::set<CopiedUString<UTF8>> names = {U8("x"), U8("x")};
    EXPECT_EQ(1u, names.size());
}

TEST(CopiedUStringTest, ComparesWithEveryStringOfTheFamily) {
    const CopiedUString<UTF8> copied(U8("Content-Type"));
    AutoUString<UTF8> result = MakeUString(U8("content-type"));
    EXPECT_FALSE(copied == result);
    EXPECT_TRUE(copied != result);
    // The first units decide: C is 43 and c is 63 in hexadecimal.
    EXPECT_TRUE(copied < result);
    EXPECT_TRUE(copied == U8("Content-Type"));
    EXPECT_TRUE(U8("Content-Type") == copied);
    EXPECT_TRUE(EqualIgnoringCase(copied, result));
    EXPECT_EQ(0, CompareIgnoreCase(result, copied));
    EXPECT_LT(Compare(copied, result), 0);
    EXPECT_TRUE(StartsWith(copied, U8("Content")));
    // substr(8) is Type, while the result ends in type, so the case-sensitive check fails.
    EXPECT_FALSE(EndsWith(result, copied.substr(8)));
    EXPECT_TRUE(StartsWithIgnoringCase(result, copied.substr(0, 7)));
    EXPECT_TRUE(Contains(copied, U8("t-T")));
    // Find returns a pointer into the text, and the hyphen stands at index 7, after Content.
    EXPECT_EQ(copied.begin() + 7, Find(copied, U8("-")));
}

TEST(CopiedUStringTest, KeepsItsEncodingValue) {
    const IANANamedTextEncoding latin1(ConstData("ISO-8859-1"));
    // E9 is a single unit in ISO-8859-1, so the text has four units and means nothing without its
    // label.
    const uint8_t bytes[] = {'c', 'a', 'f', 0xE9};
    const CopiedUString<IANANamedTextEncoding> s(UStringRef<IANANamedTextEncoding>(bytes, bytes + 4, latin1));
    EXPECT_TRUE(s.Encoding().Name() == ConstData("ISO-8859-1"));
    const CopiedUString<IANANamedTextEncoding> copy(s);
    EXPECT_TRUE(copy.Encoding().Name() == ConstData("ISO-8859-1"));
    EXPECT_TRUE(copy.Ref().Encoding().Name() == ConstData("ISO-8859-1"));
    AutoUString<IANANamedTextEncoding> moved = MakeUString(copy);
    EXPECT_TRUE(moved.Encoding().Name() == ConstData("ISO-8859-1"));
    EXPECT_EQ(4u, moved.SizeInUnits());
}

}  // namespace
