/*
 * Pins how URL path segments are percent-encoded and how the last component is decoded back to
 * plain text. The cases build a URL from raw bytes, run it through one function and compare the
 * result as a std::string.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/LastComponentName.h"
#include "formats/PercentEncodeURL.h"
#include "text/CharacterSet.h"
#include "text/UString.h"

namespace {

UStringRef<UTF8> Utf8(const std::string& bytes)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(begin, begin + bytes.size());
}

template <class S>
std::string Text(const S& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

std::string Encoded(const std::string& url) { return Text(PercentEncodeURL(URL(Utf8(url))).UTextWithFragment()); }

TEST(PercentEncodeURL, SegmentsReencoded)
{
    EXPECT_EQ(Encoded("http://host"), "http://host");
    // The escaped letter %41 comes back as a plain A, while %2F stays escaped, in lower-case hex,
    // because a bare slash would split the segment.
    EXPECT_EQ(Encoded("http://host/a/x%2Fy%41"), "http://host/a/x%2fyA");
    EXPECT_EQ(Encoded("http://host/a b/caf\xC3\xA9?q=1 2#f"), "http://host/a%20b/caf%c3%a9?q=1 2#f");
    EXPECT_EQ(Encoded("http://host/%2541"), "http://host/%2541");
}

TEST(PercentEncodeURL, WithEncodingDecodesOnce)
{
    const IANANamedTextEncoding latin1(ConstData("ISO-8859-1"));
    EXPECT_EQ(Text(PercentEncodeURLWithEncoding(URL(Utf8("http://h/caf%C3%A9/x")), latin1).UTextWithFragment()),
              "http://h/caf%e9/x");
    // Decoded once, %2541 is %41, whose percent sign is then escaped again. A second decoding
    // would turn it into A.
    EXPECT_EQ(Text(PercentEncodeURLWithEncoding(URL(Utf8("http://h/%2541")), latin1).UTextWithFragment()), "http://h/%2541");
    // The euro sign has no code in ISO-8859-1.
    EXPECT_THROW(PercentEncodeURLWithEncoding(URL(Utf8("http://h/%E2%82%AC")), latin1), CharacterSetResult);
}

TEST(LastComponentName, DecodedWhole)
{
    EXPECT_EQ(Text(LastComponentName(URL(Utf8("http://h/dir/my%20file.txt")))), "my file.txt");
    EXPECT_EQ(Text(LastComponentName(URL(Utf8("http://h/dir/bad%zz")))), "bad%zz");
    const std::string longName(300, 'n');
    EXPECT_EQ(Text(LastComponentName(URL(Utf8("http://h/" + longName)))), longName);
    EXPECT_THROW(LastComponentName(URL(Utf8("http://h"))), URLHasNoLastComponent);
}

}  // namespace
