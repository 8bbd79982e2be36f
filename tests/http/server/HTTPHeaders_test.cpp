// The header map, its size limit, and the status-line parsers.

#include <gtest/gtest.h>

#include "core/NotANumeral.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPText.h"
#include "text/ExceptionPL.h"

namespace {

std::string S(const UStringRef<UTF8>& t) { return HTTPText::Std(t); }
UStringRef<UTF8> R(const std::string& s) { return HTTPText::Ref(s); }

TEST(HTTPHeadersTest, NamesIgnoreCaseKeepFirstSpellingAndValuesKeepOrder)
{
    HTTPHeaders h;
    h.Add(U8("Content-Type"), U8("text/plain"));
    h.Add(U8("accept"), U8("a"));
    h.Add(U8("ACCEPT"), U8("b"));
    EXPECT_EQ(S(h.ValueOrEmpty(U8("content-type"))), "text/plain");
    EXPECT_EQ(S(h.ValueOrEmpty(U8("Accept"))), "a");
    EXPECT_EQ(S(h.ValueOrEmpty(U8("missing"))), "");
    std::vector<std::string> pairs;
    for (auto i = h.begin(); i != h.end(); ++i) pairs.push_back(S(i.Name()) + "=" + S(i.Value()));
    EXPECT_EQ(pairs, (std::vector<std::string>{"accept=a", "accept=b", "Content-Type=text/plain"}));
    EXPECT_EQ(h.find(U8("ACCEPT")).Values().size(), 2u);
    EXPECT_TRUE(h.find(U8("nope")) == h.end());
}

TEST(HTTPHeadersTest, OverrideWithReplacesSharedNamesOnly)
{
    HTTPHeaders a, b;
    a.Add(U8("X"), U8("1")).Add(U8("X"), U8("2")).Add(U8("Keep"), U8("k"));
    b.Add(U8("x"), U8("3")).Add(U8("New"), U8("n"));
    a.OverrideWith(b);
    EXPECT_EQ(a.find(U8("X")).Values().size(), 1u);
    EXPECT_EQ(S(a.ValueOrEmpty(U8("X"))), "3");
    EXPECT_EQ(S(a.ValueOrEmpty(U8("Keep"))), "k");
    EXPECT_EQ(S(a.ValueOrEmpty(U8("New"))), "n");
}

TEST(HTTPHeadersTest, SizeLimitIsCheckedOnEveryAddAndLeavesTheMapUnchanged)
{
    const uint32_t saved = HTTPHeaders::m_headersTotalSizeLimit;
    HTTPHeaders::m_headersTotalSizeLimit = 200;
    HTTPHeaders h;
    h.Add(U8("A"), U8("1"));
    try {
        h.Add(U8("B"), R(std::string(200, 'x')));
        FAIL();
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(S(e.uwhat()), "The maximun allowed size for HTTP headers has been reached.");
    }
    EXPECT_FALSE(h.Has(U8("B")));
    EXPECT_THROW(HTTPHeaders::CheckHeadersSizeLimit(std::string(201, 'y')), ExceptionPL);
    HTTPHeaders::m_headersTotalSizeLimit = saved;
    h.Add(U8("B"), R(std::string(100000, 'x')));
}

TEST(HTTPHeadersTest, TheSizeEstimateFollowsOverridesAndMoves)
{
    const uint32_t saved = HTTPHeaders::m_headersTotalSizeLimit;
    const uint32_t slot = sizeof(CaseInsensitiveString);
    // An entry of 150 bytes (name, value, one reserved slot) leaves room for a small second one, not for a
    // second of 150.
    HTTPHeaders::m_headersTotalSizeLimit = (1 + 150 + slot) + (1 + 150) - 1;
    const std::string big(150, 'x');
    HTTPHeaders h;
    h.Add(U8("A"), R(big));
    EXPECT_THROW(HTTPHeaders(h).Add(U8("B"), R(big)), ExceptionPL);
    HTTPHeaders small;
    small.Add(U8("A"), U8("s"));
    h.OverrideWith(small);  // the big value is gone, and so is its share of the estimate
    h.Add(U8("B"), R(big));
    HTTPHeaders moved(std::move(h));
    EXPECT_THROW(moved.Add(U8("C"), R(big)), ExceptionPL);
    h.Add(U8("C"), R(big));  // the moved-from map is empty and counts as such
    HTTPHeaders::m_headersTotalSizeLimit = saved;
}

TEST(HTTPHeadersTest, HeaderBlockIsParsedWithFoldedLines)
{
    HTTPHeaders h(U8("Host: example\r\nX-Long: one\r\n two\r\n\r\nbody: ignored\r\n"));
    EXPECT_EQ(S(h.ValueOrEmpty(U8("host"))), "example");
    EXPECT_NE(S(h.ValueOrEmpty(U8("x-long"))).find("two"), std::string::npos);
    EXPECT_FALSE(h.Has(U8("body")));
}

TEST(HTTPHeadersTest, StatusLineParsers)
{
    EXPECT_EQ(ParseStatusCode(U8("http/1.1 404 Not Found")), 404u);
    EXPECT_EQ(ParseStatusCode(U8("HTTP/1.0\t200")), 200u);
    EXPECT_THROW(ParseStatusCode(U8("ICY 200 OK")), NoHTTPStatusCode);
    EXPECT_THROW(ParseStatusCode(U8("HTTP/1.1 abc")), NotANumeral);
    EXPECT_EQ(S(ParseReasonPhrase(U8("HTTP/1.1 200"))), "");
    EXPECT_EQ(S(ParseReasonPhrase(U8("HTTP/1.1 500 Internal Server Error\r\nX: y"))), "Internal Server Error");
    EXPECT_EQ(S(StatusHeader(U8("HTTP/1.1 200 OK\r\nA: b"))), "HTTP/1.1 200 OK");
    EXPECT_EQ(S(NonStatusHeaders(U8("HTTP/1.1 200 OK\n\rA: b"))), "A: b");
    EXPECT_EQ(S(NonStatusHeaders(U8("HTTP/1.1 200 OK\r\nA: b"))), "A: b");
    EXPECT_EQ(S(NonStatusHeaders(U8("HTTP/1.1 200 OK"))), "");
}

TEST(HTTPHeadersTest, ContentLength)
{
    HTTPHeaders none, zero, bad;
    EXPECT_EQ(ContentLength(none), 0u);
    zero.Add(U8("Content-Length"), U8("0"));
    EXPECT_EQ(ContentLength(zero), 0u);
    bad.Add(U8("Content-Length"), U8("+5"));
    EXPECT_THROW(ContentLength(bad), NotANumeral);
}

}  // namespace
