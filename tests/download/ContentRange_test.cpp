// The range field of a resumed body: it must name the bytes from some offset to the end of the file.

#include <gtest/gtest.h>

#include <cstring>

#include "download/RelayDownloadHttpHandler.h"

namespace {

ConstData Bytes(const char* text) { return ConstData(text, text + std::strlen(text)); }

}  // namespace

TEST(ContentRange, RangesToTheEndAreRead)
{
    const ContentRange range = ParseContentRange(Bytes("bytes 1000-2999/3000"));
    EXPECT_EQ(range.first, 1000u);
    EXPECT_EQ(range.last, 2999u);
    EXPECT_EQ(range.total, 3000u);
    EXPECT_EQ(ParseContentRange(Bytes("bytes 0-9/10")).first, 0u);
}

TEST(ContentRange, OthersAreRefused)
{
    for (const char* bad : {"bytes 0-9/*", "bytes 5-9/100", "bytes=0-9/10", "bytes ", "bytes 0-9", "bytes 09/10",
                            "bytes -9/10", "bytes 0-99999999999999999999/100000000000000000000", "items 0-9/10"})
        EXPECT_THROW(ParseContentRange(Bytes(bad)), BadContentRangeHeader) << bad;
}
