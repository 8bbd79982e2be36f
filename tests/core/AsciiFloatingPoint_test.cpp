#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/AsciiFloatingPoint.h"

namespace {
std::string S(ConstData d) { return MakeString(d); }
ReadAsciiFloatingPoint_Result Read(const char* text) { return ReadAsciiFloatingPoint(ConstData(text, std::strlen(text))); }
constexpr double inf = std::numeric_limits<double>::infinity();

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

TEST(StandardNotation, DigitsDownToThePrecisionWithTiesGoingDown) {
    struct Case {
        double x, precision;
        const char* text;
    };
    const Case cases[] = {
        {1234.5678, 0.01, "1234.57"},
        {2.5, 1, "2.0"},   // halves go down
        {0.3, 1, "0"},
        {0.7, 1, "1.0"},
        {0.999, 0.01, "1.00"},  // rounding carries into the integer part
        {0.003, 0.01, "0.00"},
        {-0.25, 0.1, "-0.2"},
        {0.0, 123, "0.0"},
        {-0.0, 0.001, "0.0"},
        {2.0, 0.001, "2.0"},   // a zero fraction is one 0
        {123456789012345.0, 1, "123456789012345.0"},
        {0.0096, 0.0096, "0.01"},   // 5% coarser than 0.01 still counts as 0.01
        {0.0096, 0.0094, "0.010"},
        {7.25, 0.1, "7.2"},     // a tie at the last place goes down
        {7.35, 0.1, "7.3"},
        {7.36, 0.1, "7.4"},
        {1e-20, 1e-15, "0.000000000000000"},
        {1234.0, 100, "1234.0"},  // the integer part is written in full
        {0.1, 0, "0.10000000000000"},  // zero precision: the double's own spacing, at most 14 fraction digits
        {std::nan(""), 1, "NaN"},
        {inf, 1, "+infinity"},
        {-inf, 1, "-infinity"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(StandardNotation(c.x, c.precision)), c.text) << c.x << " / " << c.precision;
    EXPECT_THROW(StandardNotation(1e15, 1), TooLargeForStandardNotation);
    EXPECT_THROW(StandardNotation(-3e16, 1), TooLargeForStandardNotation);
}

TEST(ScientificNotation, MantissaAndExponent) {
    struct Case {
        double x, precision;
        const char* text;
    };
    const Case cases[] = {
        {1.5e25, 1e24, "1.5e+25"},
        {1.5e25, 1e10, "1.50000000000000e+25"},
        {0.00012, 1e-6, "1.20e-4"},
        {7.0, 0.1, "7.0"},  // exponent 0 is not written
        {-2.5e-7, 1e-9, "-2.50e-7"},
        {1.5e25, 1e26, "0e+26"},  // a precision coarser than the leading digit sets the exponent
        {0.0, 1, "0.0"},
        {-inf, 1, "-infinity"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(ScientificNotation(c.x, c.precision)), c.text) << c.x << " / " << c.precision;
}

TEST(MakeAsciiFloatingPoint, ChoosesTheNotation) {
    EXPECT_EQ(S(MakeAsciiFloatingPoint(3e23, 1)), "3.0e+23");
    EXPECT_EQ(S(MakeAsciiFloatingPoint(1e-10, 1e-30)), "1.0e-10");  // the digit lies below 10^-23
    EXPECT_EQ(S(MakeAsciiFloatingPoint(1234.5, 1e-30)), "1234.50000000000");  // limited by the double's spacing
    EXPECT_EQ(S(MakeAsciiFloatingPoint(1234.5, 0.1)), "1234.5");
    // 10^15 up to 10^23 cannot be held in standard notation: written in scientific notation instead.
    EXPECT_EQ(S(MakeAsciiFloatingPoint(3e15, 1)), "3.0e+15");
    EXPECT_EQ(S(MakeAsciiFloatingPoint(1e21, 1e-15)), "1.0e+21");
}

TEST(MakeAsciiFloatingPoint, ShortestFormOfJson) {
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {12.0, "12"},
        {0.1, "0.1"},
        {100.0, "100"},
        {3.25, "3.25"},
        {1e-16, "0"},
        {-1e-16, "-0"},
        {-0.5, "-0.5"},
        {0.0, "0"},
        {1.5e25, "1.50000000000000e+25"},  // an exponent form keeps its zeros
        {1e30, "1.0e+30"},
        {inf, "+infinity"},
        {std::nan(""), "NaN"},
        {123456789012345.0, "123456789012345"},
        {0.30000000000000004, "0.3"},
        {1.0 / 3.0, "0.33333333333333"},
        {-1234.5678, "-1234.5678"},
        {999999999999999.9, "1.00000000000000e+15"},  // its log10 rounds to 15
        // 31 years in microseconds and more: beyond standard notation, still written.
        {9.78e14, "978000000000000"},
        {1e15, "1.0e+15"},
        {9.7830720e17, "9.78307200000000e+17"},
        {1e21, "1.0e+21"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(MakeAsciiFloatingPoint(c.x)), c.text) << c.x;
}

TEST(ReadAsciiFloatingPoint, ValuePrecisionAndFlags) {
    struct Case {
        const char* text;
        double value, precision;
        uint32_t flags;
    };
    const Case cases[] = {
        {"1.50", 1.5, 0.01, 0},
        {"1500", 1500, 100, 0},  // trailing zeros of a plain integer are not significant
        {"15e2", 1500, 100, 0},
        {"1500.0", 1500, 0.1, 0},
        {"7", 7, 1, 0},
        {"0", 0, 1, 0},
        {"-.5", -0.5, 0.1, 0},
        {".5", 0.5, 0.1, 0},
        {"1.", 1, 1, 0},
        {"1 000.5", 1000.5, 0.1, 0},
        {" +2.5e-3", 0.0025, 1e-4, 0},
        {"1E+3", 1000, 1000, 0},
        {"2e 1 0", 2e10, 1e10, 0},
        {"0.000", 0, 0.001, 0},
        {"0e500", 0, inf, 0},
    };
    for (const Case& c : cases) {
        const ReadAsciiFloatingPoint_Result r = Read(c.text);
        EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
        EXPECT_DOUBLE_EQ(r.precision, c.precision) << c.text;
        EXPECT_EQ(r.flags, c.flags) << c.text;
    }
    const ReadAsciiFloatingPoint_Result over = Read("1e400");
    EXPECT_EQ(over.value, inf);
    EXPECT_EQ(over.flags, 40u);
    const ReadAsciiFloatingPoint_Result under = Read("1e-400");
    EXPECT_EQ(under.value, 0.0);
    EXPECT_EQ(under.flags, 48u);
    EXPECT_EQ(Read("-1e400").value, -inf);
    EXPECT_EQ(Read("1e-310").flags, 48u);  // subnormal
    // The precision is never finer than the spacing of doubles at the value.
    EXPECT_DOUBLE_EQ(Read("1.000000000000000000001").precision, 1.0 - std::nextafter(1.0, 0.0));
    EXPECT_EQ(Read("1e99999999999").value, inf);  // an exponent beyond 32 bits saturates
}

TEST(ReadAsciiFloatingPoint, SpecialWordsAndErrors) {
    EXPECT_TRUE(std::isnan(Read("NaN").value));
    EXPECT_TRUE(std::isnan(Read("  nan ").value));
    EXPECT_EQ(Read("- INF").value, -inf);
    EXPECT_EQ(Read("+infinity").value, inf);
    EXPECT_EQ(Read("Infinity").value, inf);
    EXPECT_EQ(Read("inf").precision, 1.0);
    EXPECT_EQ(Read("inf").flags, 0u);
    for (const char* bad : {"1e", "e5", "", " ", "1.2.3", "1x.5", "x.5", "-nan", "nan1", "infinite", "1e5e3",
                            "1.5x", "--1", "1-2", "1e+", "."})
        EXPECT_THROW(Read(bad), NotAFloatingPoint) << bad;
}

TEST(AsciiFloatingPoint, RoundTripOfTheShortestForm) {
    for (double x : {0.1, 3.25, 1234.5678, -7.125, 1e-5, 6.02214076e23, 2.5e-300 * 1e295, 123456789.0}) {
        const ReadAsciiFloatingPoint_Result r = ReadAsciiFloatingPoint(MakeAsciiFloatingPoint(x));
        EXPECT_NEAR(r.value, x, std::fabs(x) * 1e-13) << x;
    }
}

TEST(AsciiFloatingPoint, AllocatesNothing) {
    const unsigned long before = allocations;
    unsigned total = 0;
    total += MakeAsciiFloatingPoint(1234.5678).Length();
    total += MakeAsciiFloatingPoint(1.5e25).Length();
    total += MakeAsciiFloatingPoint(3e15, 1).Length();
    total += static_cast<unsigned>(ReadAsciiFloatingPoint(ConstData("1 000.5e3")).value > 0);
    EXPECT_EQ(allocations, before);
    EXPECT_GT(total, 0u);
}
