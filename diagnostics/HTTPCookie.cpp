/*
 * Writes cookies as header text and reads them back. SetCookieText builds the attribute string
 * that AddSetCookieHeader puts in a field, while AddCookieHeader joins plain pairs. For reading,
 * Feed sends a field's text through a StructuredFieldMaker, which reports its pieces to an
 * HTTPCookieReceiver that fills the caller's cookies.
 */
#include "diagnostics/HTTPCookie.h"

#include "core/AsciiNumerals.h"
#include "diagnostics/HTTPCookieReceiver.h"
#include "formats/StructuredFieldMaker.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPText.h"
#include "text/time/TimeText.h"

namespace {

std::string Decimal(uint64_t value)
{
    const auto text = MakeAsciiDecimalNumeral64(value);
    return std::string(text.CString(), text.Length());
}

void AddPair(std::string& out, const char* name, const std::string& value)
{
    out += name;
    out += '=';
    out += value;
    out += ';';
}

void Feed(StructuredFieldMaker& lexer, const UStringRef<UTF8>& text)
{
    // Start and ReceiveEnd run for an empty text too; that is how GetHTTPCookies comes to return
    // one empty cookie when there is no field.
    lexer.Start();
    lexer.Receive(ConstData(text.begin(), text.end()));
    lexer.ReceiveEnd();
}

}  // namespace

// A cookie "a" with value "x" and path "/" gives a="x";Path=/; as its text. Names and values are
// inserted as they are, without escaping.
std::string SetCookieText(const HTTPCookie& cookie, Instant now)
{
    if (cookie.name.empty()) return std::string();
    std::string text = cookie.name;
    text += cookie.value.empty() ? "=;" : "=\"" + cookie.value + "\";";
    if (!cookie.path.empty()) AddPair(text, "Path", cookie.path);
    if (!cookie.domain.empty()) AddPair(text, "Domain", cookie.domain);
    if (!cookie.comment.empty()) AddPair(text, "Comment", cookie.comment);
    if (cookie.secure) text += "Secure;";
    if (cookie.httpOnly) text += "HttpOnly;";
    if (cookie.version != HTTPCookie::cNotSet) AddPair(text, "Version", Decimal(cookie.version));
    if (!cookie.sameSite.empty()) AddPair(text, "SameSite", cookie.sameSite);
    // The unset mark is the largest uint64_t, not 0, so a Max-Age of 0 is written, with an Expires
    // equal to now.
    if (cookie.maxAge != HTTPCookie::cNotSet) {
        AddPair(text, "Max-Age", Decimal(cookie.maxAge));
        // TimeInterval counts microseconds, hence the factor: a Max-Age of 60 adds 60000000.
        const Instant expires = now + TimeInterval(int64_t(cookie.maxAge) * 1000000);
        const auto date = TimeToText(expires, TimeZone());
        AddPair(text, "Expires", std::string(date.CString(), date.Length()));
    }
    return text;
}

void AddSetCookieHeader(HTTPHeaders& headers, const HTTPCookie& cookie, Instant now)
{
    const std::string text = SetCookieText(cookie, now);
    if (text.empty()) return;
    headers.Add(U8("Set-Cookie"), HTTPText::Ref(text));
}

void AddCookieHeader(HTTPHeaders& headers, const std::vector<HTTPCookie>& cookies)
{
    std::string text;
    // Values go out without the quotes that SetCookieText adds: cookies a and b with values 1 and
    // 2 give "a=1;b=2;".
    for (const HTTPCookie& cookie : cookies) AddPair(text, cookie.name.c_str(), cookie.value);
    headers.Add(U8("Cookie"), HTTPText::Ref(text));
}

void AddCookieHeader(HTTPHeaders& headers, const HTTPCookie& cookie)
{
    AddCookieHeader(headers, std::vector<HTTPCookie>{cookie});
}

std::vector<HTTPCookie> GetHTTPCookies(const HTTPHeaders& headers)
{
    std::vector<HTTPCookie> cookies;
    // The receiver is declared before the lexer that reports to it, so it is also destroyed after
    // it.
    HTTPCookieReceiver receiver;
    StructuredFieldMaker lexer(receiver.CookieReader(cookies));
    Feed(lexer, headers.ValueOrEmpty(U8("Cookie")));
    return cookies;
}

std::vector<HTTPCookie> GetHTTPSetCookies(const HTTPHeaders& headers)
{
    std::vector<HTTPCookie> cookies;
    for (auto field = headers.begin(); field != headers.end(); ++field) {
        // Field names are compared without regard to case, and every match gets its own cookie and
        // receiver, so nothing read from one field carries over into the next.
        if (!HTTPText::EqualIgnoringCase(HTTPText::View(field.Name()), "Set-Cookie")) continue;
        HTTPCookie cookie;
        HTTPCookieReceiver receiver;
        StructuredFieldMaker lexer(receiver.SetCookieReader(cookie));
        Feed(lexer, field.Value());
        cookies.push_back(cookie);
    }
    return cookies;
}
