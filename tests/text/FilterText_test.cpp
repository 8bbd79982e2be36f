#include "text/FilterText.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Ascii.h"

namespace {

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

TEST(FilterText, TextThroughAFilter) {
    EXPECT_EQ(Str(ApplyFilter(U8("Mixed \xC3\x84 Case"), Ascii::LowerCase()).Ref()), "mixed \xC3\x84 case");
    EXPECT_EQ(Str(ApplyFilter(UStringRef<UTF8>(), DataFilter::copy_).Ref()), "");
}

TEST(FilterText, HexEncodeU) {
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(Str(HexEncodeU(ConstData(bytes, 3)).Ref()), "00abff");
}

}  // namespace
