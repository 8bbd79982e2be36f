#pragma once

// CGIUtility: stateless helpers of CGI-style request handling: form and query text into decoded name and
// value pairs, the date text of HTTP and mail headers, complete raw HTTP answers written through a
// ClientWriter, the reason texts of the codes it uses, and the masking of sensitive parameters in URLs
// that are logged. Sensitive names: any containing "password", "passwd", "token" or "session" (ASCII case
// ignored), and the fixed names of the table in IsSensitiveParameter; their values show as "XXXXX".

#include <vector>

#include "formats/URL.h"
#include "formats/URLEncodedData.h"
#include "formats/URLQueryParameter.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class ClientWriter;

class CGIUtility {
public:
    using HTTP_STATUS_CODE = unsigned;

    static constexpr const char* cMask = "XXXXX";

    // "+" to space, then percent escapes decoded.
    static AutoUString<UTF8> URLDecode(const UStringRef<UTF8>& text);
    // Pairs separated by "&" or ";", "=" between name and value; a name without "=" is dropped unless it
    // ends the data.
    static std::vector<URLQueryParameter> GetNameValuePairs(URLEncodedData data);

    // Now in UTC: "Sun, 06 Nov 1994 08:49:37 GMT" for HTTP, "06 Nov 1994 08:49:37 +0000" for mail (HTTPDate's
    // kept text of the second).
    static AutoUString<UTF8> MIMEServerDate(bool isHttp);
    static AutoUString<UTF8> StatusText(HTTP_STATUS_CODE status);
    static UStringRef<UTF8> ReasonText(HTTP_STATUS_CODE status);

    static bool TextResponse(ClientWriter& writer, const UStringRef<UTF8>& body, HTTP_STATUS_CODE status = 200,
                             bool omitStatusLine = false, bool clientStatusFailure = false);
    static bool HTMLResponse(ClientWriter& writer, const UStringRef<UTF8>& body, HTTP_STATUS_CODE status = 200,
                             bool omitStatusLine = false);
    static bool TextResponseWithHeaders(ClientWriter& writer, const UStringRef<UTF8>& body,
                                        const UStringRef<UTF8>& extraHeaders, HTTP_STATUS_CODE status = 200,
                                        bool omitStatusLine = false, bool clientStatusFailure = false);
    static bool HTMLResponseWithHeaders(ClientWriter& writer, const UStringRef<UTF8>& body,
                                        const UStringRef<UTF8>& extraHeaders, HTTP_STATUS_CODE status = 200,
                                        bool omitStatusLine = false);
    // Writes the head and the body; false when a write failed (the writer's status says which).
    static bool AnyTypeResponse(ClientWriter& writer, const UStringRef<UTF8>& body,
                                const UStringRef<UTF8>& extraHeaders, HTTP_STATUS_CODE status, bool omitStatusLine,
                                const UStringRef<UTF8>& contentTypeHeader, bool clientStatusFailure);

    static bool IsSensitiveParameter(const UStringRef<UTF8>& name);
    // The URL with the values of sensitive parameters replaced by the mask; unchanged without a query.
    // A URL whose query cannot be rebuilt comes back without its query, so nothing leaks into a log.
    static URL SanitizeURL(const URL& url);
};
