/*
 * Checks percent encoding and decoding of URL text: the byte sets that say what needs no escape,
 * the encoder and decoder filters, and comparison of encoded text. The tables run a filter over
 * the whole input and again through TrickleThrough, where it has to stop and resume around single
 * bytes, and both must give the same text. A malformed escape stands for itself, in the decoder as
 * in URLEncodedData.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/StartReceiveAndEnd.h"
#include "formats/URLDecoder.h"
#include "formats/URLEncodedData.h"
#include "formats/URLEncodedString.h"
#include "formats/URLEncoder.h"

namespace {

ConstData Bytes(const std::string& s) { return ConstData(s.data(), s.size()); }
UStringRef<UTF8> Text(const std::string& s)
{
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}
URLEncodedData Enc(const std::string& s) { return URLEncodedData(Text(s)); }

// Runs a filter with one input byte and a one-byte output window per call.
std::string TrickleThrough(DataFilter& filter, const std::string& input)
{
    std::string out;
    unsigned char byte = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const auto* end = p + input.size();
    // The last pass, at p == end, offers empty input. in is made once per input byte and not per
    // call, so the filter can work through it: an encoder given a space needs three calls to write
    // "%20" and a fourth that writes nothing and ends the inner loop.
    for (; p <= end; ++p) {
        ConstBuffer in(p, p < end ? p + 1 : p);
        for (;;) {
            Buffer window(&byte, &byte + 1);
            filter(in, window);
            if (window.position == &byte)
                break;
            out += static_cast<char>(byte);
        }
    }
    // What the filter still holds, such as an unfinished "%4", comes out here. Flush must write a
    // byte on each call, because byte is appended unchecked.
    while (!filter.Flushed()) {
        Buffer window(&byte, &byte + 1);
        filter.Flush(window);
        out += static_cast<char>(byte);
    }
    return out;
}

TEST(URLEncoder, SetsHaveTheirMembers)
{
    // For PChar, 66 unreserved characters, 11 sub-delims, ":", "@" and "%" make 80.
    // PlainTextNoPercent is the 95 characters from 0x20 to 0x7E less "%", so it includes the
    // space.
    const struct {
        const ByteSet& set;
        unsigned count;
    } sets[] = {{URLEncoder::Unreserved(), 66}, {URLEncoder::SubDelims(), 11}, {URLEncoder::GenDelims(), 7},
                {URLEncoder::Reserved(), 18},   {URLEncoder::PChar(), 80},     {URLEncoder::Query(), 82},
                {URLEncoder::Fragment(), 82},   {URLEncoder::SegmentNc(), 79}, {URLEncoder::Regname(), 78},
                {URLEncoder::UserInfo(), 79},   {URLEncoder::PlainTextNoPercent(), 94}};
    for (const auto& s : sets) {
        unsigned n = 0;
        for (unsigned b = 0; b < 256; ++b) {
            n += s.set.Contains(static_cast<unsigned char>(b));
            if (b < 0x20 || b >= 0x7F) {
                EXPECT_FALSE(s.set.Contains(static_cast<unsigned char>(b))) << b;
            }
        }
        EXPECT_EQ(n, s.count);
    }
    EXPECT_FALSE(URLEncoder::SegmentNc().Contains(':'));
    EXPECT_TRUE(URLEncoder::PChar().Contains('%'));
    EXPECT_FALSE(URLEncoder::PlainTextNoPercent().Contains('%'));
}

TEST(URLEncoder, EncodesOutsideTheSetWithLowerCaseDigits)
{
    // PChar contains "%", so text that is already escaped is not escaped again; PlainTextNoPercent
    // lacks it and turns "50%" into "50%25".
    const struct {
        const char* in;
        const ByteSet& set;
        const char* out;
    } cases[] = {{"a b/c?d", URLEncoder::PChar(), "a%20b%2fc%3fd"},
                 {"a b/c?d", URLEncoder::Query(), "a%20b/c?d"},
                 {"50%", URLEncoder::PChar(), "50%"},
                 {"50%", URLEncoder::PlainTextNoPercent(), "50%25"},
                 {"\xc3\xa9", URLEncoder::PChar(), "%c3%a9"},
                 {"", URLEncoder::PChar(), ""}};
    for (const auto& c : cases) {
        URLEncoder whole(c.set);
        EXPECT_EQ(ApplyFilter(Bytes(c.in), whole), c.out) << c.in;
        URLEncoder trickle(c.set);
        EXPECT_EQ(TrickleThrough(trickle, c.in), c.out) << c.in;
    }
    EXPECT_EQ(URLEncoder::EncodedLength(Text("a b/"), URLEncoder::PChar()), 8u);
    // IsEncoded tests membership in the set and not the form of escapes, so "a%zz" passes.
    EXPECT_TRUE(URLEncoder::IsEncoded(Text("a%zz"), URLEncoder::PChar()));
    EXPECT_FALSE(URLEncoder::IsEncoded(Text("a b"), URLEncoder::PChar()));
    EXPECT_TRUE(URLEncoder::IsEncoded(Text(""), URLEncoder::PChar()));
}

TEST(URLDecoder, DecodesEscapesAndKeepsMalformedOnes)
{
    // After a "%" that opens no escape, scanning goes on with the very next character: in "%%41"
    // the second "%" still counts. "+" is not a space here.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a%2Fb%2fc", "a/b/c"}, {"%%41", "%A"}, {"%4", "%4"},     {"%g1", "%g1"}, {"%Az", "%Az"},
                 {"100%", "100%"},       {"a+b", "a+b"}, {"%zz", "%zz"},    {"%", "%"},     {"%7e%7E", "~~"}};
    for (const auto& c : cases) {
        URLDecoder whole;
        EXPECT_EQ(ApplyFilter(Bytes(c.in), whole), c.out) << c.in;
        URLDecoder trickle;
        EXPECT_EQ(TrickleThrough(trickle, c.in), c.out) << c.in;
    }
}

TEST(URLEncodedData, EqualityDecodesEscapes)
{
    EXPECT_EQ(Enc("%7e"), Enc("~"));
    EXPECT_EQ(Enc("%7e"), Enc("%7E"));
    EXPECT_EQ(Enc("%41"), Enc("A"));
    EXPECT_EQ(Enc("%2f"), Enc("/"));
    EXPECT_EQ(Enc("%"), Enc("%"));
    EXPECT_NE(Enc("a%2"), Enc("a%2f"));
    EXPECT_NE(Enc("a"), Enc("ab"));
    EXPECT_EQ(Enc(""), Enc(""));
    // By raw bytes "%" (0x25) would sort before "a" (0x61); decoded, "%62" is "b" and sorts after
    // it.
    EXPECT_LT(CompareURLEncodedData(Enc("a"), Enc("%62")), 0);
    EXPECT_EQ(CompareURLEncodedData(Enc("%62"), Enc("b")), 0);
}

TEST(URLEncodedData, DecodedText)
{
    const std::string text = "a%20b%2";
    EXPECT_EQ(Text("a b%2"), Enc(text).DecodedUText().Ref());
    const std::string latin = "caf%e9";
    EXPECT_EQ(Text("caf\xc3\xa9"), Enc(latin).DecodedUTextWithEncoding(IANANamedTextEncoding(ConstData("ISO-8859-1"))).Ref());
    const URLEncodedString owned(Text("x%41"));
    EXPECT_EQ(owned.Data(), Enc("xA"));
}

}  // namespace
