#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/AsciiNumerals.h"
#include "core/Numeral.h"

namespace {
std::string S(ConstData d) { return MakeString(d); }

// Counts global allocations, to show that writers and readers allocate nothing.
unsigned long allocations = 0;
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement new above allocates with malloc, so free is the matching release; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

TEST(NumeralWriters, PaddingAndCapacity) {
    EXPECT_EQ(S(MakeAsciiDecimalNumeral64(0, 1)), "0");
    EXPECT_EQ(S(MakeAsciiDecimalNumeral64(0, 0)), "");
    EXPECT_EQ(S(MakeAsciiDecimalNumeral64(42, 5)), "00042");
    EXPECT_EQ(S(MakeAsciiDecimalNumeral64(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(S(MakeAsciiDecimalNumeral(4294967295u)), "4294967295");
    EXPECT_EQ(S(MakeAsciiHexNumeral(255, 4)), "00ff");
    EXPECT_EQ(S(MakeAsciiHexNumeral(0xDEADBEEF)), "deadbeef");
    EXPECT_EQ(S(MakeAsciiHexNumeral64(0xFFFFFFFFFFFFFFFFull, 1)), "ffffffffffffffff");
    EXPECT_EQ(S(MakeAsciiSignedDecimalNumeral64(-5, 3)), "-005");
    EXPECT_EQ(S(MakeAsciiSignedDecimalNumeral64(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(S(MakeAsciiSignedDecimalNumeral64(INT64_MAX)), "9223372036854775807");
    EXPECT_EQ(S(MakeAsciiSignedDecimalNumeral(INT32_MIN)), "-2147483648");
    EXPECT_EQ(S(MakeAsciiSignedDecimalNumeral(7, 2)), "07");

    EXPECT_THROW(MakeAsciiDecimalNumeral(1, 11), ConstDataCapacityExceeded);
    EXPECT_EQ(S(MakeAsciiDecimalNumeral(1, 10)), "0000000001");
    EXPECT_THROW(MakeAsciiHexNumeral(1, 9), ConstDataCapacityExceeded);
    EXPECT_THROW(MakeAsciiSignedDecimalNumeral(-1, 11), ConstDataCapacityExceeded);  // "-" takes one place
    EXPECT_EQ(S(MakeAsciiSignedDecimalNumeral(1, 11)), "00000000001");
    EXPECT_THROW(MakeAsciiDecimalNumeral64(1, 1000000), ConstDataCapacityExceeded);
}

TEST(NumeralReaders, UnsignedDecimal64) {
    struct Case {
        const char* text;
        ReadNumeralResult::Value result;
        uint64_t value;
    };
    const Case cases[] = {
        {"18446744073709551615", ReadNumeralResult::success, UINT64_MAX},
        {"0", ReadNumeralResult::success, 0},
        {"007", ReadNumeralResult::success, 7},
        {"18446744073709551616", ReadNumeralResult::tooLarge, 0},
        // Overflow is tested before the digit: the value is at the limit, so the letter reports "too large".
        {"18446744073709551615x", ReadNumeralResult::tooLarge, 0},
        {"1844674407370955161x", ReadNumeralResult::notANumeral, 0},
        {"12a", ReadNumeralResult::notANumeral, 0},
        {"", ReadNumeralResult::notANumeral, 0},
        {"+5", ReadNumeralResult::notANumeral, 0},
        {" 5", ReadNumeralResult::notANumeral, 0},
        {"0x10", ReadNumeralResult::notANumeral, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 99;
        EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData(c.text, std::strlen(c.text)), value), c.result) << c.text;
        if (c.result == ReadNumeralResult::success) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_THROW(ReadAsciiDecimalNumeral64(ConstData("18446744073709551616")), NumeralTooLarge);
    EXPECT_THROW(ReadAsciiDecimalNumeral64(ConstData("1 2")), NotANumeral);
    EXPECT_EQ(ReadAsciiDecimalNumeral64(ConstData("123")), 123u);
}

TEST(NumeralReaders, SignRules) {
    int64_t v = 0;
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("-9223372036854775808"), v), ReadNumeralResult::success);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("-9223372036854775809"), v), ReadNumeralResult::tooLarge);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("9223372036854775808"), v), ReadNumeralResult::tooLarge);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("+7"), v), ReadNumeralResult::success);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("-0"), v), ReadNumeralResult::success);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("-"), v), ReadNumeralResult::notANumeral);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("+"), v), ReadNumeralResult::notANumeral);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("--1"), v), ReadNumeralResult::notANumeral);
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("-+1"), v), ReadNumeralResult::notANumeral);

    int32_t w = 5;
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("-2147483648"), w), ReadNumeralResult::success);
    EXPECT_EQ(w, INT32_MIN);
    w = 5;
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("2147483648"), w), ReadNumeralResult::tooLarge);
    EXPECT_EQ(w, 5);  // the 32-bit forms write only on success
    EXPECT_EQ(ReadAsciiSignedDecimalNumeral(ConstData("-17")), -17);
    EXPECT_THROW(ReadAsciiSignedDecimalNumeral(ConstData("x")), NotANumeral);
    EXPECT_EQ(ReadAsciiSignedDecimalNumeral64(ConstData("+9223372036854775807")), INT64_MAX);

    uint32_t u = 3;
    EXPECT_EQ(TryReadAsciiDecimalNumeral(ConstData("4294967296"), u), ReadNumeralResult::tooLarge);
    EXPECT_EQ(u, 3u);
    EXPECT_EQ(ReadAsciiDecimalNumeral(ConstData("4294967295")), 4294967295u);
    EXPECT_THROW(ReadAsciiDecimalNumeral(ConstData("-1")), NotANumeral);
}

TEST(NumeralReaders, HexTakesEitherCase) {
    uint32_t v = 0;
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("DeadBeef"), v), ReadNumeralResult::success);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("deadbeef"), v), ReadNumeralResult::success);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("0x10"), v), ReadNumeralResult::notANumeral);
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("g"), v), ReadNumeralResult::notANumeral);
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("100000000"), v), ReadNumeralResult::tooLarge);
    uint64_t w = 0;
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("FFFFFFFFFFFFFFFF"), w), ReadNumeralResult::success);
    EXPECT_EQ(w, UINT64_MAX);
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("10000000000000000"), w), ReadNumeralResult::tooLarge);
    EXPECT_EQ(TryReadAsciiHexNumeral(ConstData("FFFFFFFFFFFFFFFFz"), w), ReadNumeralResult::tooLarge);
    EXPECT_EQ(ReadAsciiHexNumeral64(ConstData("aBc")), 0xABCu);
    EXPECT_THROW(ReadAsciiHexNumeral(ConstData("")), NotANumeral);
    EXPECT_THROW(ReadAsciiHexNumeral(ConstData("123456789")), NumeralTooLarge);
    // Written lower case, read back in either case.
    EXPECT_EQ(ReadAsciiHexNumeral64(MakeAsciiHexNumeral64(0x0123456789ABCDEFull)), 0x0123456789ABCDEFull);
}

TEST(NumeralReaders, DefaultsAndLenientForms) {
    EXPECT_EQ(ReadAsciiDecimalNumeral32WithDefault(ConstData("99999999999"), 7), 7u);
    EXPECT_EQ(ReadAsciiDecimalNumeral32WithDefault(ConstData("12"), 7), 12u);
    EXPECT_EQ(ReadAsciiDecimalNumeral64WithDefault(ConstData("x"), 8), 8u);
    EXPECT_EQ(ReadAsciiSignedDecimalNumeral32WithDefault(ConstData("-3"), 8), -3);
    EXPECT_EQ(ReadAsciiSignedDecimalNumeral64WithDefault(ConstData(""), -8), -8);

    EXPECT_EQ(StringEatingReadNumeral("size=42KB"), 42u);
    EXPECT_EQ(StringEatingReadNumeral("abc"), 0u);
    EXPECT_EQ(StringEatingReadNumeral("-17"), 17u);
    EXPECT_EQ(StringEatingReadNumeral("99999999999"), 0u);
    EXPECT_EQ(StringEatingReadNumeral("a1b2"), 1u);
    EXPECT_EQ(StringEatingReadNumeral(nullptr), 0u);
    EXPECT_EQ(StringEatingReadNumeral64("chunk 99999999999 of"), 99999999999ull);

    const auto p2u = [](const char* t) {
        const ConstData d(t, std::strlen(t));
        return PointersToUint32(d.begin(), d.end());
    };
    EXPECT_EQ(p2u("1 2 3"), 123u);
    EXPECT_EQ(p2u("12x"), 0u);
    EXPECT_EQ(p2u("4294967296"), 0u);
    EXPECT_EQ(p2u("4294967295"), 4294967295u);
    EXPECT_EQ(p2u(""), 0u);
}

TEST(Numeral, RadixSignAndPadding) {
    Numeral minusSeven(-7, 10);
    minusSeven.PadTo(3);
    EXPECT_EQ(S(minusSeven), "-007");
    EXPECT_EQ(S(minusSeven.Digits()), "007");
    EXPECT_EQ(S(Numeral(255u, 16)), "ff");
    EXPECT_EQ(S(Numeral(0, 10)), "0");
    EXPECT_EQ(S(Numeral(static_cast<long long>(INT64_MIN), 10)), "-9223372036854775808");
    EXPECT_EQ(S(Numeral(static_cast<signed char>(-128), 16)), "-80");
    EXPECT_EQ(S(Numeral(UINT64_MAX, 2)), std::string(64, '1'));
    EXPECT_EQ(S(Numeral(35u, 36)), "z");
    Numeral year(2026, 10);
    year.PadTo(4);
    EXPECT_EQ(S(year), "2026");
    Numeral month(3u, 10);
    month.PadTo(2);
    EXPECT_EQ(S(month), "03");

    // A copy has its own digits.
    Numeral copy = minusSeven;
    EXPECT_EQ(S(copy), "-007");
    EXPECT_NE(ConstData(copy).begin(), ConstData(minusSeven).begin());
    Numeral wide(-1, 2);
    wide.PadTo(64);
    EXPECT_EQ(S(wide), "-" + std::string(63, '0') + "1");
}

TEST(Numerals, WritersAndReadersAllocateNothing) {
    const unsigned long before = allocations;
    uint64_t v = 0;
    unsigned total = 0;
    total += MakeAsciiDecimalNumeral64(1234567890123ull, 15).Length();
    total += MakeAsciiSignedDecimalNumeral(-42).Length();
    total += MakeAsciiHexNumeral(0xabcdef).Length();
    total += TryReadAsciiDecimalNumeral(ConstData("18446744073709551615"), v);
    total += ReadAsciiHexNumeral(ConstData("ABCDEF")) & 1;
    Numeral n(-123456, 10);
    n.PadTo(10);
    total += ConstData(n).Length();
    EXPECT_EQ(allocations, before);
    EXPECT_GT(total, 0u);
}
