#pragma once

// HTTPResponse: a complete response as a value (status, body bytes, headers), the builders of the system's
// common answers, the reason phrases, and HTTPHeaderInserter, which puts the server's own headers (and
// Strict-Transport-Security) in front of a plug-in's response.

#include <string>
#include <vector>

#include "formats/URL.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPResponseReceiver.h"
#include "text/CopiedUString.h"

class HTTPResponse {
public:
    HTTPResponse() = default;
    HTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& body);

    HTTPResponse& Header(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
    HTTPResponse& Header(const UStringRef<UTF8>& name, const std::vector<CopiedUString<UTF8>>& values);
    HTTPResponse& Status(HTTP::StatusCode status);
    HTTPResponse& Body(const UStringRef<UTF8>& body);
    HTTPResponse& OverrideWith(const HTTPResponse& other);
    HTTPResponse& OverrideWith(const HTTPHeaders& headers);
    bool HasBody() const { return !body.empty(); }

    UStringRef<UTF8> BodyRef() const;

    HTTP::StatusCode status = 0;
    std::string body;  // bytes, carried unchanged
    HTTPHeaders headers;
};

UStringRef<UTF8> ReasonPhrase(HTTP::StatusCode status);

HTTPResponse BinaryHTTPResponse(const std::string& bytes);
HTTPResponse PlainTextHTTPResponse(const UStringRef<UTF8>& text);
HTTPResponse PlainTextHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& text);
HTTPResponse ApplicationXMLHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& text);
HTTPResponse ClientHTTPResponse(HTTP::StatusCode status);
HTTPResponse ClientHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& text);
HTTPResponse ErrorHTTPResponse(HTTP::StatusCode status);
// A 301 to the same target over https, on the authority of the request's "Host". InvalidPortNumber for a
// port that is not a number, InvalidHostAuthority (a 400 request error) for any other "Host" that is not
// one host[:port], none included.
HTTPResponse RedirectToHttpsResponse(const URL& url, const HTTPHeaders& requestHeaders);
void AddClientStatusHeader(HTTPResponse& response);
// Appends the response's header fields as they go out: "Name: value" and CR LF each, in the headers' order.
void AppendFieldLines(std::string& text, const HTTPResponse& response);

class HTTPHeaderInserter : public HTTPResponseReceiver {
public:
    HTTPHeaderInserter(HTTPResponseReceiver& next, HTTPHeaders& headers, bool addSecurityHeaders)
        : m_next(next), m_headers(headers), m_addSecurityHeaders(addSecurityHeaders)
    {
    }
    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override;
    DataReceiver& StartField(const UStringRef<UTF8>& name) override { return m_next.StartField(name); }
    void EndField() override { m_next.EndField(); }
    DataReceiver& StartBody() override { return m_next.StartBody(); }
    void ReceiveEnd() override { m_next.ReceiveEnd(); }

private:
    HTTPResponseReceiver& m_next;
    HTTPHeaders& m_headers;
    bool m_addSecurityHeaders;
};

extern const char* const cStrictTransportSecurityValue;
