#include "text/AutoUString.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/UStringBody.h"

namespace {

constexpr unsigned npos = 0xFFFFFFFFu;

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }

AutoUString<UTF8> Text(const std::string& s) { return MakeUString(EncodingCast<UTF8>(s)); }

// The exact message of the std::out_of_range that f throws.
template <class F>
std::string RangeError(F f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

static_assert(!std::is_copy_constructible<AutoUString<UTF8>>::value, "a result moves, it is never copied");
static_assert(!std::is_copy_assignable<AutoUString<UTF8>>::value, "a result moves, it is never copied");
static_assert(std::is_nothrow_move_constructible<AutoUString<UTF8>>::value, "");

TEST(UStringBodyTest, AllocateRaisesTheCapacityToTheHintAndTheSize) {
    struct Case {
        unsigned size, hint, capacity;
    };
    for (const Case& c : {Case{0, 0, 64}, Case{10, 0, 64}, Case{64, 64, 64}, Case{65, 0, 65}, Case{10, 100, 100},
                          Case{200, 100, 200}}) {
        UStringBody<UTF8> body(UTF8(), c.size, c.hint);
        EXPECT_EQ(c.capacity, body.CapacityInUnits()) << c.size << "/" << c.hint;
        EXPECT_EQ(c.size, body.SizeInUnits());
        EXPECT_FALSE(body.NotOwner());
    }
}

TEST(UStringBodyTest, InlineAreaHoldsSixtyFourUnitsOfEveryWidth) {
    UStringBody<UTF32> wide(UTF32(), 64, 0);
    EXPECT_EQ(64u, wide.CapacityInUnits());
    for (uint32_t i = 0; i < 64; ++i) wide.Get()[i] = 0x10000 + i;
    UStringBody<UTF32> moved(std::move(wide));
    EXPECT_EQ(0u, wide.SizeInUnits());
    ASSERT_EQ(64u, moved.SizeInUnits());
    EXPECT_EQ(0x1003Fu, moved.Get()[63]);
    static_assert(sizeof(UStringBody<UTF16>) >= 128 && sizeof(UStringBody<UTF32>) >= 256, "");
}

TEST(UStringBodyTest, SetEndStaysWithinTheCapacity) {
    UStringBody<UTF8> body(UTF8(), 3, 0);
    body.SetEnd(body.Get() + 64);
    EXPECT_EQ(64u, body.SizeInUnits());
    body.SetEnd(body.Get());
    EXPECT_EQ(0u, body.SizeInUnits());
    EXPECT_EQ("SetEnd out of range", RangeError([&] { body.SetEnd(body.Get() + 65); }));
    EXPECT_EQ("SetEnd out of range", RangeError([&] { body.SetEnd(body.Get() - 1); }));
    EXPECT_EQ(0u, body.SizeInUnits());
}

TEST(UStringBodyTest, DuplicateKeepsTheCapacityAndSeizeTakesTheStorage) {
    UStringBody<UTF8> heap(UTF8(), 100, 300);
    for (unsigned i = 0; i < 100; ++i) heap.Get()[i] = static_cast<uint8_t>(i);
    const UStringBody<UTF8> copy(heap);
    EXPECT_EQ(300u, copy.CapacityInUnits());
    EXPECT_NE(heap.Get(), copy.Get());
    EXPECT_EQ(99, copy.Get()[99]);

    const uint8_t* storage = heap.Get();
    UStringBody<UTF8> taker;
    taker.Seize(heap);
    EXPECT_EQ(storage, taker.Get());
    EXPECT_EQ(300u, taker.CapacityInUnits());
    EXPECT_EQ(0u, heap.SizeInUnits());
    EXPECT_EQ(64u, heap.CapacityInUnits());
    taker.Seize(taker);
    EXPECT_EQ(storage, taker.Get());
}

TEST(UStringBodyTest, ShareCopiesInlineTextAndFlagsSharedHeapText) {
    UStringBody<UTF8> small(UTF8(), 5, 0);
    UStringBody<UTF8> sharer;
    sharer.Share(small);
    EXPECT_NE(small.Get(), sharer.Get());
    EXPECT_FALSE(small.NotOwner());
    EXPECT_FALSE(sharer.NotOwner());

    UStringBody<UTF8> big(UTF8(), 100, 0);
    sharer.Share(big);
    EXPECT_EQ(big.Get(), sharer.Get());
    EXPECT_TRUE(big.NotOwner());
    EXPECT_TRUE(sharer.NotOwner());
    // Neither frees the shared block; the last holder does, here by hand.
    uint8_t* block = big.Get();
    sharer.Dispose();
    big.Dispose();
    delete[] block;
}

TEST(AutoUStringTest, SixtyFourUnitsStayInlineThenGrowthDoubles) {
    AutoUString<UTF8> s;
    EXPECT_EQ(64u, s.CapacityInUnits());
    s += EncodingCast<UTF8>(std::string(64, 'x'));
    EXPECT_EQ(64u, s.CapacityInUnits());
    const uint8_t* inlineArea = s.begin();
    s += U8("y");
    EXPECT_EQ(128u, s.CapacityInUnits());
    EXPECT_NE(inlineArea, s.begin());
    EXPECT_EQ(std::string(64, 'x') + "y", Str(s));

    // A jump past twice the size takes exactly the new size.
    s += EncodingCast<UTF8>(std::string(300, 'z'));
    EXPECT_EQ(365u, s.CapacityInUnits());
    EXPECT_EQ(365u, s.SizeInUnits());
}

TEST(AutoUStringTest, AppendWithRoomWritesInPlace) {
    AutoUString<UTF8> s = Text("0123456789");
    const uint8_t* storage = s.begin();
    s += U8("abc");
    s += UStringRef<UTF8>();
    EXPECT_EQ(storage, s.begin());
    EXPECT_EQ(64u, s.CapacityInUnits());
    EXPECT_EQ("0123456789abc", Str(s));
}

TEST(AutoUStringTest, AppendingItsOwnTextIsSafeOnBothPaths) {
    AutoUString<UTF8> s = Text("abc");
    s += s.Ref();
    EXPECT_EQ("abcabc", Str(s));
    AutoUString<UTF8> full = MakeUString(EncodingCast<UTF8>(std::string(40, 'q')));
    full += full.Ref();  // 80 units: moves to the heap while reading the old inline text
    EXPECT_EQ(std::string(80, 'q'), Str(full));
    full += full.Ref();  // 160 units: heap to heap
    EXPECT_EQ(std::string(160, 'q'), Str(full));
    EXPECT_EQ(160u, full.CapacityInUnits());
}

TEST(AutoUStringTest, PartialAppendTakesAtMostCountFromThePosition) {
    AutoUString<UTF8> s;
    s.append(U8("abcdef"), 2, 2);
    EXPECT_EQ("cd", Str(s));
    s.append(U8("abcdef"), 4, npos);
    s.append(U8("abcdef"), 5, 100);
    s.append(U8("abcdef"), 6, 1);
    EXPECT_EQ("cdeff", Str(s));
    EXPECT_EQ("append position range error", RangeError([&] { s.append(U8("abc"), 4, 1); }));
    EXPECT_EQ("cdeff", Str(s));
}

TEST(AutoUStringTest, CopyingMovesAndLeavesTheSourceEmpty) {
    AutoUString<UTF8> a = MakeUString(EncodingCast<UTF8>(std::string(100, 'h')));
    const uint8_t* storage = a.begin();
    AutoUString<UTF8> b(std::move(a));
    EXPECT_EQ(0u, a.SizeInUnits());
    EXPECT_EQ(64u, a.CapacityInUnits());
    EXPECT_EQ(storage, b.begin());
    EXPECT_EQ(100u, b.SizeInUnits());

    AutoUString<UTF8> c = Text("inline");
    b = std::move(c);
    EXPECT_EQ("inline", Str(b));
    EXPECT_EQ(0u, c.SizeInUnits());

    AutoUString<UTF8>& alias = b;
    b = std::move(alias);
    EXPECT_EQ("inline", Str(b));

    UStringBody<UTF8> released = b.Release();
    EXPECT_EQ(6u, released.SizeInUnits());
    EXPECT_EQ(0u, b.SizeInUnits());
    AutoUString<UTF8> back(std::move(released));
    EXPECT_EQ("inline", Str(back));
}

TEST(AutoUStringTest, EraseByPositionAndCount) {
    struct Case {
        unsigned pos, count;
        const char* expected;
    };
    for (const Case& c : {Case{3, npos, "abc"}, Case{6, 1, "abcdef"}, Case{6, npos, "abcdef"}, Case{0, npos, ""},
                          Case{1, 2, "adef"}, Case{4, 10, "abcd"}, Case{2, 0, "abcdef"}}) {
        AutoUString<UTF8> s = Text("abcdef");
        s.erase(c.pos, c.count);
        EXPECT_EQ(c.expected, Str(s)) << c.pos << "," << c.count;
        EXPECT_EQ(64u, s.CapacityInUnits());
    }
    AutoUString<UTF8> s = Text("abcdef");
    EXPECT_EQ("erase first range error", RangeError([&] { s.erase(7u, 1u); }));
    EXPECT_EQ("abcdef", Str(s));

    AutoUString<UTF8> empty;
    empty.erase(7u, 1u);  // nothing to erase, nothing refused
    EXPECT_EQ(0u, empty.SizeInUnits());

    AutoUString<UTF8> big = MakeUString(EncodingCast<UTF8>(std::string(200, 'b')));
    big.erase(0u, npos);
    EXPECT_EQ(0u, big.SizeInUnits());
    EXPECT_EQ(200u, big.CapacityInUnits());
}

TEST(AutoUStringTest, EraseByPointersChecksTheRange) {
    AutoUString<UTF8> s = Text("abcdef");
    const uint8_t* b = s.begin();
    EXPECT_EQ("erase start pointer error", RangeError([&] { s.erase(b - 1, b + 1); }));
    EXPECT_EQ("erase start pointer error", RangeError([&] { s.erase(b + 7, b + 7); }));
    EXPECT_EQ("erase end pointer error", RangeError([&] { s.erase(b, b + 7); }));
    EXPECT_EQ("erase pointer overlap error", RangeError([&] { s.erase(b + 3, b + 2); }));
    EXPECT_EQ("abcdef", Str(s));

    s.erase(b + 1, b + 3);
    EXPECT_EQ("adef", Str(s));
    s.erase(s.begin() + 2, s.end());
    EXPECT_EQ("ad", Str(s));
    s.erase(s.end(), s.end());
    EXPECT_EQ("ad", Str(s));
}

TEST(AutoUStringTest, IndexIsChecked) {
    AutoUString<UTF8> s = Text("ab");
    EXPECT_EQ('b', s[1]);
    EXPECT_EQ("operator[] range error", RangeError([&] { (void)s[2]; }));
    AutoUString<UTF8> empty;
    EXPECT_EQ("operator[] range error", RangeError([&] { (void)empty[0]; }));
}

TEST(AutoUStringTest, WideUnitsGrowLikeBytes) {
    AutoUString<UTF16> s;
    const uint16_t unit = 0x20AC;
    for (int i = 0; i < 65; ++i) s += UStringRef<UTF16>(&unit, &unit + 1);
    EXPECT_EQ(65u, s.SizeInUnits());
    EXPECT_EQ(128u, s.CapacityInUnits());
    EXPECT_EQ(0x20AC, s[64]);
}

TEST(StringHelpersTest, FindAndRfind) {
    const AutoUString<UTF8> s = Text("abcabc");
    EXPECT_EQ(0u, s.find(U8("abc")));
    EXPECT_EQ(3u, s.find(U8("abc"), 1));
    EXPECT_EQ(3u, s.find(U8("abc"), 3));
    EXPECT_EQ(npos, s.find(U8("abc"), 4));
    EXPECT_EQ(npos, s.find(U8("abc"), 7));
    EXPECT_EQ(1u, s.find(U8("bcx"), 0, 2));  // only the first two units of the pattern count
    EXPECT_EQ(npos, s.find(U8("abd")));
    EXPECT_EQ(0u, s.find(U8("")));
    EXPECT_EQ(0u, s.find(U8(""), 5));
    EXPECT_EQ(npos, AutoUString<UTF8>().find(U8("a")));

    EXPECT_EQ(3u, s.rfind(U8("abc")));
    EXPECT_EQ(0u, s.rfind(U8("abc"), 2));
    EXPECT_EQ(2u, s.rfind(U8("c"), 3));
    EXPECT_EQ(npos, s.rfind(U8("x")));
    EXPECT_EQ(6u, s.rfind(U8("")));
    EXPECT_EQ(npos, s.rfind(U8("abcabca")));
    EXPECT_EQ(npos, AutoUString<UTF8>().rfind(U8("a")));
}

TEST(StringHelpersTest, SubstrAndCompare) {
    const AutoUString<UTF8> s = Text("abcdef");
    EXPECT_EQ("cde", Str(s.substr(2, 3)));
    EXPECT_EQ("cdef", Str(s.substr(2)));
    EXPECT_EQ("ef", Str(s.substr(4, 100)));
    const auto atEnd = s.substr(6);
    EXPECT_EQ(0u, atEnd.SizeInUnits());
    EXPECT_EQ(s.end(), atEnd.begin());
    const auto past = s.substr(7);
    EXPECT_EQ(nullptr, past.begin());
    EXPECT_EQ(nullptr, AutoUString<UTF8>().substr(0).begin());

    EXPECT_EQ(0, s.compare(U8("abcdef")));
    EXPECT_EQ(-1, s.compare(U8("abcdefg")));
    EXPECT_EQ(1, s.compare(U8("abc")));
    EXPECT_EQ('c' - 'x', s.compare(U8("abx")));
    EXPECT_EQ(0xC3 - 'a', Text("\xC3").compare(U8("a")));
}

TEST(StringHelpersTest, FindFirstAndLastOf) {
    const AutoUString<UTF8> s = Text("a,b;c,d");
    EXPECT_EQ(1u, s.find_first_of(U8(";,")));
    EXPECT_EQ(3u, s.find_first_of(U8(";,"), 2));
    EXPECT_EQ(3u, s.find_first_of(U8(";,"), 0, 1));  // only ';'
    EXPECT_EQ(npos, s.find_first_of(U8("xyz")));
    EXPECT_EQ(npos, s.find_first_of(U8(","), 8));
    EXPECT_EQ(npos, AutoUString<UTF8>().find_first_of(U8(",")));

    EXPECT_EQ(5u, s.find_last_of(U8(";,")));
    EXPECT_EQ(3u, s.find_last_of(U8(";,"), 4));
    EXPECT_EQ(6u, s.find_last_of(U8("d")));
    EXPECT_EQ(0u, s.find_last_of(U8("a")));
    EXPECT_EQ(npos, s.find_last_of(U8("x")));
    EXPECT_EQ(npos, AutoUString<UTF8>().find_last_of(U8(",")));
}

TEST(MakeUStringTest, CopiesAreCompact) {
    const std::string long200(200, 'm');
    const auto copy = MakeUString(EncodingCast<UTF8>(long200));
    EXPECT_EQ(200u, copy.CapacityInUnits());
    EXPECT_EQ(long200, Str(copy));
    EXPECT_EQ(64u, MakeUString(U8("short")).CapacityInUnits());

    const auto* p = reinterpret_cast<const uint8_t*>(long200.data());
    EXPECT_EQ(0u, MakeUString<UTF8>(p + 5, p, UTF8()).SizeInUnits());
    EXPECT_EQ(5u, MakeUString<UTF8>(p, p + 5, UTF8()).SizeInUnits());
}

}  // namespace
