// Request parameters from queries, forms and multipart bodies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataReader.h"
#include "core/NotANumeral.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/HTTPText.h"

namespace {

// Feeds CGIParameterMgr queries, form strings and multipart bodies and checks the values,
// exceptions and rebuilt URL text that come back. Input enters through the URL constructor,
// through SetParamsFromString or AddParamsFromString, or through ReadParameters over a byte reader
// with a size limit. Results become std::string before comparison, so control bytes count as well
// as text. The tests share no state, but consuming getters and setters change the manager, so
// assertions after them depend on their order.
std::string S(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }
UStringRef<UTF8> R(const std::string& text) { return HTTPText::Ref(text); }

// Keeps the stored order, so one comparison checks both the number of values and their sequence.
// The single-value getters cannot serve here, as they throw on a repeated name.
std::vector<std::string> Values(const CGIParameterMgr& m, const char* name)
{
    std::vector<std::string> out;
    for (const auto& v : m.GetParameterObjectIfExists(R(name)).Values()) out.push_back(S(v.Ref()));
    return out;
}

// The query goes in unescaped after "/p?", so callers write the percent escapes themselves.
CGIParameterMgr FromQuery(const std::string& query) { return CGIParameterMgr(URL(R("/p?" + query))); }

TEST(CGIParameterMgr, QueriesAndForms)
{
    using V = std::vector<std::string>;
    const CGIParameterMgr repeated = FromQuery("a=1&a=2");
    EXPECT_EQ(Values(repeated, "a"), (V{"1", "2"}));
    // Caught by hand rather than with EXPECT_THROW because the message must be checked too; FAIL
    // covers the case where nothing is thrown.
    try {
        repeated.GetSingleValueString(U8("a"));
        FAIL();
    } catch (const MoreThanOneURLValue& e) {
        EXPECT_EQ(S(e.uwhat()), "More than one value exists for parameter \"a\" when only one was expected.");
    }
    // A parameter without a value is not stored, whether it has an equals sign or not and whether
    // it comes first or last. In each query only b remains.
    for (const char* query : {"a=&b=2", "a&b=2", "b=2&a"}) {
        const CGIParameterMgr m = FromQuery(query);
        EXPECT_EQ(m.Parameters().size(), 1u) << query;
        EXPECT_EQ(S(m.GetSingleValueString(U8("b"))), "2") << query;
    }
    // A semicolon separates pairs just as an ampersand does, and both %20 and + decode to a space.
    // The rebuilt URL has one spelling for each: & between pairs, + for a space and lowercase hex,
    // so %0D comes back as %0d.
    const CGIParameterMgr mixed = FromQuery("x=1;y=a%20b+c&z=%0D%0A");
    EXPECT_EQ(S(mixed.GetSingleValueString(U8("y"))), "a b c");
    EXPECT_EQ(S(mixed.GetSingleValueString(U8("x"))), "1");
    EXPECT_EQ(S(mixed.GetSingleValueString(U8("z"))), "\r\n");
    EXPECT_EQ(S(mixed.GetURL().UTextWithFragment()), "/p?x=1&y=a+b+c&z=%0d%0a");

    try {
        FromQuery("x").GetParameterObject(U8("nope"));
        FAIL();
    } catch (const URLParameterNotFound& e) {
        EXPECT_EQ(S(e.uwhat()), "Parameter \"nope\" not found.");
    }

    CGIParameterMgr form;
    form.SetParamsFromString(U8("a=1&b=2\r\n"), U8("application/x-www-form-urlencoded"));
    EXPECT_EQ(form.Parameters().size(), 2u);
    // The line break that ended the form above was accepted, but one with data after it makes the
    // string invalid, for setting and adding alike, and a lone \n is enough.
    EXPECT_THROW(form.SetParamsFromString(U8("a=1\r\nb=2"), U8("")), InvalidParameterString);
    EXPECT_THROW(form.AddParamsFromString(U8("a=1\nb")), InvalidParameterString);
}

TEST(CGIParameterMgr, TypedGettersAndConsumers)
{
    // Only the exact texts "0" and "false" read as false. The match depends on case, so "FALSE" is
    // true like any other text here.
    const struct {
        const char* value;
        bool expected;
    } bools[] = {{"0", false}, {"false", false}, {"FALSE", true}, {"1", true}, {"yes", true}};
    for (const auto& b : bools)
        EXPECT_EQ(FromQuery(std::string("f=") + b.value).GetSingleValueBool(U8("f")), b.expected) << b.value;
    EXPECT_FALSE(CGIParameter(U8("e")).GetSingleValueBool());

    // The numbers sit at type edges: 4000000000 is above the signed 32-bit maximum of 2147483647
    // but fits unsigned, and 18446744073709551615 is the largest 64-bit unsigned value.
    CGIParameterMgr m = FromQuery("n=-12&u=4000000000&big=18446744073709551615&word=abc");
    EXPECT_EQ(m.GetSingleValueInt(U8("n")), -12);
    EXPECT_EQ(m.GetSingleValueUInt(U8("u")), 4000000000u);
    EXPECT_EQ(m.GetSingleValueUInt64(U8("big")), 18446744073709551615ull);
    EXPECT_EQ(m.GetSingleValueIntIfExists(U8("absent"), 7), 7);
    // The default stands in for an absent parameter only; one that is present but not a number
    // still throws.
    EXPECT_THROW(m.GetSingleValueIntIfExists(U8("word"), 7), NotANumeral);
    EXPECT_EQ(S(m.GetSingleValueStringIfExists(U8("absent"))), "");

    // A consuming getter removes the parameter only once its conversion succeeds. The failed
    // integer read leaves "word" in place, so the string read after it still finds "abc".
    EXPECT_THROW(m.ConsumeSingleValueInt(U8("word")), NotANumeral);
    EXPECT_TRUE(m.ExistsParam(U8("word")));
    EXPECT_EQ(S(m.ConsumeSingleValueString(U8("word")).Ref()), "abc");
    EXPECT_FALSE(m.ExistsParam(U8("word")));
    EXPECT_EQ(m.ConsumeSingleValueIntIfExists(U8("n"), 0), -12);
    EXPECT_TRUE(m.ConsumeExistsParam(U8("u")));
    EXPECT_FALSE(m.ConsumeExistsParam(U8("u")));
    // word, n and u have been consumed by now, so big alone is left to build from.
    EXPECT_EQ(S(m.ConstructURL().UText()), "big=18446744073709551615");

    CGIParameterMgr a = FromQuery("x=1&y=2");
    CGIParameterMgr b = FromQuery("y=2&x=1");
    EXPECT_TRUE(a.SameParams(b));
    // AddParameter appends to the values under a name, giving x the values 1 and 5, while
    // SetParameter below replaces them all. That is why the two managers match again at the end,
    // the order of names being ignored.
    a.AddParameter(CGIParameter(U8("x"), 5));
    EXPECT_EQ(Values(a, "x"), (std::vector<std::string>{"1", "5"}));
    EXPECT_FALSE(a.SameParams(b));
    a.SetParameter(CGIParameter(U8("x"), U8("1")));
    EXPECT_TRUE(a.SameParams(b));
}

TEST(CGIParameterMgr, MultipartPartsKeepTheirBytesExactly)
{
    // The content holds a blank line, a tab, non-text bytes and a final line break. Only the break
    // directly before the delimiter belongs to the multipart syntax, so the file's own last \r\n
    // must survive.
    const std::string file = "line one\r\n\r\n\tline three\r\n\x01\xff tail\r\n";
    // Text before the first delimiter and after the closing --XyZ-- is no part, and --XyZ in the
    // middle of a line is plain data.
    const std::string body =
        "preamble\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"field\"\r\n\r\n"
        "value\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"report.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        file +
        "\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
        "\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"inner\"\r\n\r\n"
        "not --XyZ a delimiter\r\n--XyZ--\r\n"
        "Content-Disposition: form-data; name=\"after\"\r\n\r\nignored\r\n";
    CGIParameterMgr m;
    m.SetParamsFromString(R(body), U8("multipart/form-data; boundary=\"XyZ\""));
    EXPECT_EQ(S(m.GetSingleValueString(U8("field"))), "value");
    EXPECT_EQ(S(m.GetSingleValueString(U8("file"))), file);
    EXPECT_EQ(S(m.GetParameterObject(U8("file")).GetContentType()), "application/octet-stream");
    // The file name of an upload is stored as a parameter of its own, beside the content.
    EXPECT_EQ(S(m.GetSingleValueString(U8("wr__filename"))), "report.bin");
    EXPECT_EQ(S(m.GetSingleValueString(U8("inner"))), "not --XyZ a delimiter");
    EXPECT_FALSE(m.ExistsParam(U8("empty")));
    EXPECT_FALSE(m.ExistsParam(U8("after")));

    // Names are matched exactly: another spelling names nothing.
    CGIParameterMgr spelled;
    spelled.SetParamsFromString(R("--b\r\nContent-Disposition: form-data; NAME=\"x\"; FileName=\"f.bin\"\r\n"
                                  "content-type: text/plain\r\n\r\nv\r\n--b--\r\n"),
                                U8("multipart/form-data; boundary=b"));
    EXPECT_FALSE(spelled.ExistsParam(U8("x")));
    EXPECT_FALSE(spelled.ExistsParam(U8("wr__filename")));
    EXPECT_EQ(S(spelled.GetSingleValueString(U8(""))), "v");
    EXPECT_EQ(S(spelled.GetParameterObject(U8("")).GetContentType()), "");

    CGIParameterMgr unterminated;
    // The closing delimiter never arrives, and no cut-off value is stored for x.
    unterminated.SetParamsFromString(U8("--b\nContent-Disposition: form-data; name=\"x\"\n\ncut off"),
                                     U8("multipart/form-data; boundary=b"));
    EXPECT_FALSE(unterminated.ExistsParam(U8("x")));

    ConstDataReader reader(ConstData(reinterpret_cast<const unsigned char*>(body.data()),
                                     reinterpret_cast<const unsigned char*>(body.data()) + body.size()));
    // The same body through the reader, with the boundary unquoted this time and a limit of
    // exactly its size.
    const CGIParameterMgr read = ReadParameters(reader, U8("multipart/form-data; boundary=XyZ"), body.size());
    EXPECT_EQ(S(read.GetSingleValueString(U8("file"))), file);
}

TEST(CGIParameterMgr, ExplicitBodyLimitIsExact)
{
    const std::string body = "a=1&b=2";
    // Each call builds its own reader, so both limits are tried from the first byte.
    auto read = [&](uint64_t limit) {
        ConstDataReader reader(ConstData(reinterpret_cast<const unsigned char*>(body.data()),
                                         reinterpret_cast<const unsigned char*>(body.data()) + body.size()));
        return ReadParameters(reader, U8(""), limit);
    };
    // The limit is inclusive: the body has 7 bytes, so 7 lets it through and 6 throws.
    EXPECT_EQ(read(body.size()).Parameters().size(), 2u);
    EXPECT_THROW(read(body.size() - 1), HTTPBodySizeLimitReached);
}

}  // namespace
