// Writing and reading cookies in "Set-Cookie" and "Cookie" fields.

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/HTTPCookie.h"
#include "formats/InvalidMIMEData.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPText.h"
#include "text/time/TextToTime.h"

namespace {

using HTTPText::Ref;
using HTTPText::Std;

// Thu, 01 Jan 2026 00:00:00 +0000
const Instant cNow(int64_t(1767225600) * 1000000);

// Reads a single Cookie field the way a request would deliver it, through a header collection, so
// errors of the reader reach the caller as exceptions.
std::vector<HTTPCookie> CookiesOf(const std::string& field)
{
    HTTPHeaders headers;
    headers.Add(U8("Cookie"), Ref(field));
    return GetHTTPCookies(headers);
}

TEST(HTTPCookieTest, TheSessionCookieIsWrittenWithoutBlanks)
{
    // Max-Age alone produces both attributes: Expires is derived from the time passed in, here 600
    // seconds after midnight, which gives 00:10:00.
    const HTTPCookie cookie = HTTPCookie("KIVRelayDiagnosticsSession")
                                  .Value("v")
                                  .Secure(true)
                                  .HTTPOnly(true)
                                  .SameSite("Strict")
                                  .MaxAge(600);
    EXPECT_EQ("KIVRelayDiagnosticsSession=\"v\";Secure;HttpOnly;SameSite=Strict;Max-Age=600;"
              "Expires=Thu, 01 Jan 2026 00:10:00 +0000;",
              SetCookieText(cookie, cNow));
}

TEST(HTTPCookieTest, AttributesAppearOnlyWhenPresent)
{
    // A cookie without a name gives no text at all, even when it has a value. A name without a
    // value is still written, with nothing after the equals sign and no quotes.
    EXPECT_EQ("", SetCookieText(HTTPCookie().Value("v"), cNow));
    EXPECT_EQ("n=;", SetCookieText(HTTPCookie("n"), cNow));
    EXPECT_EQ("n=\"v\";Path=/p;Domain=d.example.test;Comment=c;Version=1;",
              SetCookieText(HTTPCookie("n").Value("v").Path("/p").Domain("d.example.test").Comment("c").Version(1), cNow));
    // A Max-Age of 0 counts as set and puts Expires at the current time, which is how a cookie is
    // deleted. It must stay distinct from an age that was never given.
    EXPECT_EQ("n=;Max-Age=0;Expires=Thu, 01 Jan 2026 00:00:00 +0000;", SetCookieText(HTTPCookie("n").MaxAge(0), cNow));

    HTTPHeaders headers;
    // The nameless cookie adds no header, not an empty one. Named cookies each add a field value
    // of their own and do not replace the one before.
    AddSetCookieHeader(headers, HTTPCookie(), cNow);
    EXPECT_FALSE(headers.Has(U8("Set-Cookie")));
    AddSetCookieHeader(headers, HTTPCookie("a"), cNow);
    AddSetCookieHeader(headers, HTTPCookie("b"), cNow);
    EXPECT_EQ(2u, headers.find(U8("Set-Cookie")).Values().size());
}

TEST(HTTPCookieTest, CookieFieldsJoinPairs)
{
    HTTPHeaders headers;
    AddCookieHeader(headers, std::vector<HTTPCookie>{HTTPCookie("a").Value("1"), HTTPCookie("b").Value("2")});
    // Values in a Cookie field are written without quotes, unlike those in Set-Cookie. An empty
    // list still adds the header, with an empty value.
    EXPECT_EQ("a=1;b=2;", Std(headers.ValueOrEmpty(U8("Cookie"))));
    HTTPHeaders empty;
    AddCookieHeader(empty, std::vector<HTTPCookie>{});
    EXPECT_TRUE(empty.Has(U8("Cookie")));
    EXPECT_EQ("", Std(empty.ValueOrEmpty(U8("Cookie"))));
}

TEST(HTTPCookieTest, ReadingACookieField)
{
    struct Case {
        std::string field;
        std::vector<std::pair<std::string, std::string>> cookies;
    };
    // Quotes protect an equals sign inside a value. Without quotes only the last piece between
    // separators is kept: a=b reads as b, 1.2,3 reads as 3, and Base64 padding is dropped. An
    // empty field still gives one cookie, with empty name and value.
    const Case cases[] = {
        {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
        {"s=\"quoted=value\"", {{"s", "quoted=value"}}},
        {"s=YWJj==", {{"s", "YWJj"}}},
        {"s=a=b", {{"s", "b"}}},
        {"s=1.2,3", {{"s", "3"}}},
        {"", {{"", ""}}},
    };
    for (const Case& c : cases) {
        const std::vector<HTTPCookie> read = CookiesOf(c.field);
        // Stops before the loop indexes two lists of different length.
        ASSERT_EQ(c.cookies.size(), read.size()) << c.field;
        for (size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(c.cookies[i].first, read[i].name) << c.field;
            EXPECT_EQ(c.cookies[i].second, read[i].value) << c.field;
        }
    }
    // A missing header reads like an empty field: one nameless cookie, so callers cannot take a
    // non-empty result as proof of a cookie.
    const std::vector<HTTPCookie> none = GetHTTPCookies(HTTPHeaders());
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ("", none[0].name);
    EXPECT_THROW(CookiesOf(std::string("a=\x01")), InvalidMIMEData);
}

TEST(HTTPCookieTest, ReadingSetCookieFieldsOfAnyCase)
{
    HTTPHeaders headers;
    // Writes a cookie and reads it back, so writer and reader have to agree on every attribute
    // used here.
    headers.Add(U8("Set-Cookie"), Ref(SetCookieText(
        HTTPCookie("n").Value("v").Path("/p").Domain("localhost").Secure(true).HTTPOnly(true).MaxAge(600), cNow)));
    // The lower-case name must be found with the other one. An age or date that cannot be parsed
    // does not throw; it leaves the age not set and the expiry at zero.
    headers.Add(U8("set-cookie"), U8("m=w; max-age=x; expires=not a date"));
    const std::vector<HTTPCookie> read = GetHTTPSetCookies(headers);
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ("n", read[0].name);
    EXPECT_EQ("v", read[0].value);
    EXPECT_EQ("/p", read[0].path);
    EXPECT_EQ("localhost", read[0].domain);
    EXPECT_TRUE(read[0].secure);
    EXPECT_TRUE(read[0].httpOnly);
    EXPECT_EQ(600u, read[0].maxAge);
    // The date text holds whole seconds, and the comparison in microseconds works because cNow has
    // no fraction.
    EXPECT_EQ((cNow + TimeInterval(600000000)).Microseconds(), Instant(read[0].expires).Microseconds());
    EXPECT_EQ("m", read[1].name);
    EXPECT_EQ(HTTPCookie::cNotSet, read[1].maxAge);
    EXPECT_EQ(0, Instant(read[1].expires).Microseconds());
}

}  // namespace
