// Pair splitting, raw CGI answers, reason texts and the masking of logged URLs.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http/server/cgi/CGIUtility.h"
#include "http/server/HTTPDate.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/HTTPText.h"

namespace {

// Checks how CGIUtility splits pairs, writes raw responses, words statuses and dates, and masks
// URLs for logging. Responses go to Collector, an in-memory writer that keeps the bytes and the
// last status and can refuse a chosen write. The Date header changes from run to run, so
// WithoutDate blanks it before whole responses are compared, and the date text has tests of its
// own.
std::string S(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }

// Joins name and value with a bar, so a single list comparison covers names, values and order.
std::vector<std::string> Pairs(const char* data)
{
    std::vector<std::string> out;
    for (const URLQueryParameter& p : CGIUtility::GetNameValuePairs(URLEncodedData(HTTPText::Ref(data))))
        out.push_back(S(p.name.Ref()) + "|" + S(p.value.Ref()));
    return out;
}

TEST(CGIUtility, NameValuePairs)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Pairs("a=1&b=%41+c"), (V{"a|1", "b|A c"}));
    // A name without an equals sign is dropped when another pair follows it, but kept with an
    // empty value when it comes last.
    EXPECT_EQ(Pairs("x&y=2"), (V{"y|2"}));
    EXPECT_EQ(Pairs("y=2&x"), (V{"y|2", "x|"}));
    // Only the first equals sign splits a pair; later ones belong to the value.
    EXPECT_EQ(Pairs("a=b=c"), (V{"a|b=c"}));
    EXPECT_EQ(Pairs("x=1;y=a%20b+c"), (V{"x|1", "y|a b c"}));
    EXPECT_EQ(Pairs(""), V{});
    EXPECT_EQ(Pairs("a=&b=2"), (V{"a|", "b|2"}));
}

class Collector : public ClientWriter {
public:
    bool WriteClient(const UStringRef<UTF8>& text) override
    {
        // Writes are numbered from 0, and a refused one is counted but leaves no bytes. With
        // failAt at -1 no write is refused.
        if (failAt == writes++) return false;
        bytes += S(text);
        return true;
    }
    // Each call overwrites the one before, so tests see only the final status.
    void SetStatus(unsigned code, const UStringRef<UTF8>& text) override { status = std::to_string(code) + ":" + S(text); }
    std::string bytes;
    std::string status;
    int writes = 0;
    int failAt = -1;
};

// Matches only a well-formed GMT date. A malformed one stays in the text and makes the comparison
// fail.
std::string WithoutDate(const std::string& response)
{
    return std::regex_replace(response, std::regex("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"),
                              "Date: *\r\n");
}

TEST(CGIUtility, TextResponsesByteForByte)
{
    // Stops before the line break after Content-Length, so that an expectation can add either
    // another header or the end of the headers. The 5 is the length of "hello".
    const std::string tail =
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-cache\r\n"
        "Cache-Control: private\r\nExpires: 0\r\nPragma: no-cache\r\n"
        "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\nContent-Length: 5";
    Collector ok;
    EXPECT_TRUE(CGIUtility::TextResponse(ok, U8("hello")));
    EXPECT_EQ(WithoutDate(ok.bytes), "HTTP/1.1 200 OK\r\nDate: *\r\n" + tail + "\r\nx-tavrix-itclient-status: 1\r\n\r\nhello");
    EXPECT_EQ(ok.status, "200:hello");

    Collector missing;
    CGIUtility::TextResponse(missing, U8("hello"), 404);
    EXPECT_EQ(WithoutDate(missing.bytes), "HTTP/1.1 404 Not Found\r\nDate: *\r\n" + tail + "\r\n\r\nhello");

    Collector failure;
    // The plain 404 above carried no client status header. The last argument asks for one, and its
    // value is then 0, where the 200 answer had 1.
    CGIUtility::TextResponse(failure, U8("hello"), 404, false, true);
    EXPECT_EQ(WithoutDate(failure.bytes),
              "HTTP/1.1 404 Not Found\r\nDate: *\r\n" + tail + "\r\nx-tavrix-itclient-status: 0\r\n\r\nhello");

    Collector dated;
    CGIUtility::TextResponseWithHeaders(dated, U8("hello"), U8("Date: yesterday\r\nX-A: 1\r\n"));
    // The first Date found is the caller's, so no generated one stands ahead of it. The next check
    // pins the caller's headers between Content-Type and Cache-Control.
    EXPECT_EQ(dated.bytes.find("Date: "), dated.bytes.find("Date: yesterday"));
    EXPECT_NE(dated.bytes.find("charset=utf-8\r\nDate: yesterday\r\nX-A: 1\r\nCache-Control"), std::string::npos);

    Collector bare;
    CGIUtility::HTMLResponse(bare, U8("<p>"), 200, true);
    // The two expected lines take 19 and 40 characters, 59 together. Starting at MIME-Version
    // shows that this form has no status line.
    EXPECT_EQ(bare.bytes.substr(0, 59), "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n");
    EXPECT_EQ(bare.bytes.find("Date:"), std::string::npos);

    Collector broken;
    // Header and body are separate writes, number 0 and number 1, and each failure reports status
    // 0 with its own message.
    broken.failAt = 0;
    EXPECT_FALSE(CGIUtility::TextResponse(broken, U8("x")));
    EXPECT_EQ(broken.status, "0:Unable to WriteClient header");
    Collector brokenBody;
    brokenBody.failAt = 1;
    EXPECT_FALSE(CGIUtility::TextResponse(brokenBody, U8("x")));
    EXPECT_EQ(brokenBody.status, "0:Unable to WriteClient body");
    Collector empty;
    empty.failAt = 1;
    EXPECT_TRUE(CGIUtility::TextResponse(empty, U8("")));
}

TEST(CGIUtility, ReasonsAndDates)
{
    // These reason texts differ from the standard phrases for 500 and 302, so clients that compare
    // them see this wording.
    EXPECT_EQ(S(CGIUtility::ReasonText(500)), "Internal Error");
    EXPECT_EQ(S(CGIUtility::ReasonText(302)), "Object Moved");
    EXPECT_EQ(S(CGIUtility::StatusText(405).Ref()), "405 Method Not Allowed");
    EXPECT_TRUE(std::regex_match(S(CGIUtility::MIMEServerDate(true).Ref()),
                                 std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT")));
    EXPECT_TRUE(std::regex_match(S(CGIUtility::MIMEServerDate(false).Ref()),
                                 std::regex("\\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d \\+0000")));
}

// The server's date is HTTPDate's of the second it was asked in, in both forms.
TEST(CGIUtility, TheServerDateIsTheSecondsHTTPDate)
{
    // Both dates must come from one known second. If the clock moved on between the two readings,
    // the round is thrown away and tried again.
    for (;;) {
        const std::time_t before = std::time(nullptr);
        const std::string http = S(CGIUtility::MIMEServerDate(true).Ref());
        const std::string mail = S(CGIUtility::MIMEServerDate(false).Ref());
        if (std::time(nullptr) != before) continue;
        // The clock's seconds are scaled by 1000000 for Instant, and widened to 64 bits first so
        // the product cannot overflow a narrower type.
        const HTTPDate date = HTTPDate::Of(Instant(int64_t(before) * 1000000));
        EXPECT_EQ(http, std::string(date.GMTText()));
        EXPECT_EQ(mail, std::string(date.MailText()));
        break;
    }
}

TEST(CGIUtility, SensitiveValuesAreMaskedWhateverTheirCase)
{
    // The mask is five X's whatever the value's length, so the log does not show how long a secret
    // was. Values left readable are decoded and written again, which turns %2Fx into /x. Names
    // without a value follow the pair splitter: drop disappears, while the final x stays as "x=".
    const struct {
        const char* url;
        const char* sanitized;
    } cases[] = {
        {"/p?user=a&AdminPassword=s3cret", "/p?user=a&AdminPassword=XXXXX"},
        {"/p?password=x&PASSWD=y&SessionToken=z", "/p?password=XXXXX&PASSWD=XXXXX&SessionToken=XXXXX"},
        {"/rd?rnd=nonce&RequestUrl=%2Fx", "/rd?rnd=XXXXX&RequestUrl=/x"},
        {"/p?domainpass=1&emailServerClientSecret=2&emailserverclientid=3&SavedReportCode=4&emailServerTenantID=5",
         "/p?domainpass=XXXXX&emailServerClientSecret=XXXXX&emailserverclientid=XXXXX&SavedReportCode=XXXXX&"
         "emailServerTenantID=XXXXX"},
        {"/p?a+b=c+d&drop&x", "/p?a+b=c+d&x="},
        {"/plain/path", "/plain/path"},
        {"http://host:52311/p?Password=1", "http://host:52311/p?Password=XXXXX"},
        // A fragment may hold anything the client typed: it never reaches the log.
        {"/p?a=1#Password=x", "/p?a=1"},
        {"/p#Password=x", "/p"},
        {"/p?Password=y#z", "/p?Password=XXXXX"},
    };
    // The text is taken with its fragment, so one that survived would show up here.
    for (const auto& c : cases)
        EXPECT_EQ(S(CGIUtility::SanitizeURL(URL(HTTPText::Ref(c.url))).UTextWithFragment()), c.sanitized) << c.url;
    EXPECT_FALSE(CGIUtility::IsSensitiveParameter(U8("user")));
    // This name appears in none of the rows above; it is recognised although "Password" is only a
    // part of it.
    EXPECT_TRUE(CGIUtility::IsSensitiveParameter(U8("MyPassword")));
}

}  // namespace
