#include "http/server/HTTPResponse.h"

#include <cstring>
#include <stdexcept>

#include "core/AsciiNumerals.h"
#include "formats/URLBuilder.h"
#include "formats/URLInfoErrors.h"
#include "formats/URLEncodedData.h"
#include "http/server/HTTPText.h"
#include "http/server/HostAuthority.h"

const char* const cStrictTransportSecurityValue = "max-age=31536000; includeSubDomains";

HTTPResponse::HTTPResponse(HTTP::StatusCode s, const UStringRef<UTF8>& b) : status(s), body(HTTPText::Std(b)) {}

namespace {

// A line break in a name or value would end the field early and let the rest pass as headers of its own.
void RefuseLineBreaks(const UStringRef<UTF8>& text)
{
    const std::size_t size = text.SizeInUnits();
    if (size != 0 && (std::memchr(text.begin(), '\r', size) || std::memchr(text.begin(), '\n', size)))
        throw std::invalid_argument("HTTP response header \"" + HTTPText::Std(text) + "\" holds a line break");
}

}  // namespace

HTTPResponse& HTTPResponse::Header(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    RefuseLineBreaks(name);
    RefuseLineBreaks(value);
    headers.Add(name, value);
    return *this;
}

HTTPResponse& HTTPResponse::Header(const UStringRef<UTF8>& name, const std::vector<CopiedUString<UTF8>>& values)
{
    RefuseLineBreaks(name);
    for (const auto& v : values) RefuseLineBreaks(v.Ref());
    headers.Add(name, values);
    return *this;
}

HTTPResponse& HTTPResponse::Status(HTTP::StatusCode s)
{
    status = s;
    return *this;
}

HTTPResponse& HTTPResponse::Body(const UStringRef<UTF8>& b)
{
    body = HTTPText::Std(b);
    return *this;
}

HTTPResponse& HTTPResponse::OverrideWith(const HTTPResponse& other)
{
    status = other.status;
    if (other.HasBody()) body = other.body;
    headers.OverrideWith(other.headers);
    return *this;
}

HTTPResponse& HTTPResponse::OverrideWith(const HTTPHeaders& other)
{
    headers.OverrideWith(other);
    return *this;
}

UStringRef<UTF8> HTTPResponse::BodyRef() const { return HTTPText::Ref(body); }

UStringRef<UTF8> ReasonPhrase(HTTP::StatusCode status)
{
    switch (status) {
    case 200: return U8("OK");
    case 206: return U8("Partial Content");
    case 301: return U8("Moved Permanently");
    case 302: return U8("Object Moved");
    case 400: return U8("Bad Request");
    case 401: return U8("Unauthorized");
    case 403: return U8("Forbidden");
    case 404: return U8("Not Found");
    case 405: return U8("Method Not Allowed");
    case 406: return U8("Not Acceptable");
    // The answer past a memory budget.
    case 413: return U8("Request Entity Too Large");
    case 414: return U8("Request-URI Too Long");
    case 416: return U8("Requested Range Not Satisfiable");
    case 429: return U8("Too Many Requests");
    case 500: return U8("Internal Server Error");
    case 501: return U8("Not Implemented");
    case 503: return U8("Service Unavailable");
    case 505: return U8("HTTP Version Not Supported");
    case 507: return U8("InsufficientStorage");
    default: return U8("");
    }
}

HTTPResponse BinaryHTTPResponse(const std::string& bytes)
{
    HTTPResponse r(200, HTTPText::Ref(bytes));
    return r.Header(U8("Content-Type"), U8("application/octet-stream"));
}

HTTPResponse PlainTextHTTPResponse(const UStringRef<UTF8>& text) { return PlainTextHTTPResponse(200, text); }

HTTPResponse PlainTextHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& text)
{
    HTTPResponse r(status, text);
    return r.Header(U8("Content-Type"), U8("text/plain; charset=UTF-8"));
}

HTTPResponse ApplicationXMLHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& text)
{
    HTTPResponse r(status, text);
    return r.Header(U8("Content-Type"), U8("application/xml"));
}

void AddClientStatusHeader(HTTPResponse& response)
{
    response.Header(U8("x-tavrix-itclient-status"), response.status == 200 ? U8("1") : U8("0"));
}

HTTPResponse ClientHTTPResponse(HTTP::StatusCode status) { return ClientHTTPResponse(status, U8("")); }

HTTPResponse ClientHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& text)
{
    HTTPResponse r(status, text);
    AddClientStatusHeader(r);
    return r;
}

HTTPResponse ErrorHTTPResponse(HTTP::StatusCode status)
{
    const std::string body = "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>" +
                             std::to_string(status) + " -- " + HTTPText::Std(ReasonPhrase(status)) +
                             "</h1></body></html>";
    HTTPResponse r(status, HTTPText::Ref(body));
    return r.Header(U8("Content-Type"), U8("text/html; charset=UTF-8"));
}

namespace {

// The builder drops a port that is not a number; a redirect must not quietly move the client to 443.
void CheckHostPort(const UStringRef<UTF8>& host)
{
    const std::string text = HTTPText::Std(host);
    const std::size_t at = text.find('@');
    std::size_t from = at == std::string::npos ? 0 : at + 1;
    if (text.size() - from >= 2 && text[from] == '[') {
        const std::size_t close = text.find(']', from + 1);
        from = close == std::string::npos ? from + 1 : close + 1;
    }
    const std::size_t colon = text.find(':', from);
    if (colon == std::string::npos || colon + 1 == text.size()) return;
    uint32_t port = 0;
    if (TryReadAsciiDecimalNumeral(HTTPText::Bytes(text.substr(colon + 1)), port) != ReadNumeralResult::success)
        throw InvalidPortNumber();
}

}  // namespace

HTTPResponse RedirectToHttpsResponse(const URL& url, const HTTPHeaders& requestHeaders)
{
    URLBuilder builder(url);
    builder.Scheme(U8("https"));
    const UStringRef<UTF8> host = requestHeaders.ValueOrEmpty(U8("Host"));
    CheckHostPort(host);
    // Only a checked authority: anything else would send the client where the request's sender chose, or put
    // the sender's bytes into the answer. Without one there is nowhere to send it.
    const auto found = requestHeaders.find(U8("Host"));
    if (!IsHostAuthority(host) || found.Values().size() > 1) throw InvalidHostAuthority();
    builder.Authority(URLEncodedData(host));
    const URL target = builder.Finish();
    HTTPResponse r = ErrorHTTPResponse(301);
    return r.Header(U8("Location"), target.UTextWithFragment());
}

void HTTPHeaderInserter::Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason)
{
    m_next.Start(status, reason);
    PutAllFields(m_next, m_headers);
    if (!m_headers.Has(U8("Strict-Transport-Security")))
        PutEntireField(m_next, U8("Strict-Transport-Security"), U8("max-age=31536000; includeSubDomains"));
}

void AppendFieldLines(std::string& text, const HTTPResponse& response)
{
    for (auto i = response.headers.begin(); i != response.headers.end(); ++i) {
        const UStringRef<UTF8> name = i.Name(), value = i.Value();
        text.append(reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());
        text += ": ";
        text.append(reinterpret_cast<const char*>(value.begin()), value.SizeInUnits());
        text += "\r\n";
    }
}
