#include "http/server/cgi/CGIUtility.h"

#include <cstring>
#include <string>

#include "formats/URLBuilder.h"
#include "formats/URLInfo.h"
#include "formats/URLQueryBuilder.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/HTTPDate.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/HttpHandlerBase.h"
#include "text/PercentCoding.h"

namespace {

AutoUString<UTF8> Owned(const std::string& text)
{
    return MakeUString(HTTPText::Ref(text));
}

std::string Lower(const UStringRef<UTF8>& text)
{
    std::string s = HTTPText::Std(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}


}  // namespace

AutoUString<UTF8> CGIUtility::URLDecode(const UStringRef<UTF8>& text)
{
    std::string plain = HTTPText::Std(text);
    for (char& c : plain)
        if (c == '+') c = ' ';
    return PercentDecodeUTF8(HTTPText::Ref(plain));
}

std::vector<URLQueryParameter> CGIUtility::GetNameValuePairs(URLEncodedData data)
{
    std::vector<URLQueryParameter> pairs;
    const unsigned char* nameBegin = data.begin;
    const unsigned char* nameEnd = data.begin;
    const unsigned char* valueBegin = nullptr;
    const unsigned char* valueEnd = nullptr;
    bool inValue = false;
    auto append = [&] {
        pairs.push_back({CopiedUString<UTF8>(URLDecode(UStringRef<UTF8>(nameBegin, nameEnd))),
                         CopiedUString<UTF8>(URLDecode(UStringRef<UTF8>(valueBegin, valueEnd)))});
    };
    for (const unsigned char* p = data.begin; p < data.end; ++p) {
        const unsigned char c = *p;
        if (!inValue) {
            if (c == '&' || c == ';') {
                nameBegin = nameEnd = p + 1;
            } else if (c == '=') {
                inValue = true;
                valueBegin = valueEnd = p + 1;
            } else {
                nameEnd = p + 1;
            }
        } else if (c == '&' || c == ';') {
            append();
            nameBegin = nameEnd = p + 1;
            valueBegin = valueEnd = nullptr;
            inValue = false;
        } else {
            valueEnd = p + 1;
        }
    }
    if (nameEnd > nameBegin || valueEnd > valueBegin)
        append();
    return pairs;
}

namespace {

UStringRef<UTF8> CharsRef(std::string_view text)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(b, b + text.size());
}

}  // namespace

AutoUString<UTF8> CGIUtility::MIMEServerDate(bool isHttp)
{
    const HTTPDate date = HTTPDate::Now();
    return MakeUString(CharsRef(isHttp ? date.GMTText() : date.MailText()));
}

UStringRef<UTF8> CGIUtility::ReasonText(HTTP_STATUS_CODE status)
{
    switch (status) {
    case 200: return U8("OK");
    case 302: return U8("Object Moved");
    case 400: return U8("Bad Request");
    case 401: return U8("Unauthorized");
    case 403: return U8("Forbidden");
    case 404: return U8("Not Found");
    case 405: return U8("Method Not Allowed");
    case 503: return U8("Service Unavailable");
    default: return U8("Internal Error");
    }
}

AutoUString<UTF8> CGIUtility::StatusText(HTTP_STATUS_CODE status)
{
    return Owned(std::to_string(status) + " " + HTTPText::Std(ReasonText(status)));
}

namespace {
const UStringRef<UTF8> cTextType = U8("Content-Type: text/plain; charset=utf-8\r\n");
const UStringRef<UTF8> cHTMLType = U8("Content-Type: text/html; charset=utf-8\r\n");
}  // namespace

bool CGIUtility::TextResponse(ClientWriter& writer, const UStringRef<UTF8>& body, HTTP_STATUS_CODE status,
                              bool omitStatusLine, bool clientStatusFailure)
{
    return AnyTypeResponse(writer, body, UStringRef<UTF8>(), status, omitStatusLine, cTextType, clientStatusFailure);
}

bool CGIUtility::HTMLResponse(ClientWriter& writer, const UStringRef<UTF8>& body, HTTP_STATUS_CODE status,
                              bool omitStatusLine)
{
    return AnyTypeResponse(writer, body, UStringRef<UTF8>(), status, omitStatusLine, cHTMLType, false);
}

bool CGIUtility::TextResponseWithHeaders(ClientWriter& writer, const UStringRef<UTF8>& body,
                                         const UStringRef<UTF8>& extraHeaders, HTTP_STATUS_CODE status,
                                         bool omitStatusLine, bool clientStatusFailure)
{
    return AnyTypeResponse(writer, body, extraHeaders, status, omitStatusLine, cTextType, clientStatusFailure);
}

bool CGIUtility::HTMLResponseWithHeaders(ClientWriter& writer, const UStringRef<UTF8>& body,
                                         const UStringRef<UTF8>& extraHeaders, HTTP_STATUS_CODE status,
                                         bool omitStatusLine)
{
    return AnyTypeResponse(writer, body, extraHeaders, status, omitStatusLine, cHTMLType, false);
}

bool CGIUtility::AnyTypeResponse(ClientWriter& writer, const UStringRef<UTF8>& body,
                                 const UStringRef<UTF8>& extraHeaders, HTTP_STATUS_CODE status, bool omitStatusLine,
                                 const UStringRef<UTF8>& contentTypeHeader, bool clientStatusFailure)
{
    std::string head;
    if (!omitStatusLine) {
        head += "HTTP/1.1 " + HTTPText::Std(StatusText(status).Ref()) + "\r\n";
        if (extraHeaders.IsEmpty() || HttpHandlerBase::ExtractHeaderLine(extraHeaders, U8("Date:")).IsEmpty()) {
            const AutoUString<UTF8> date = MIMEServerDate(true);
            if (!date.Ref().IsEmpty())
                head += "Date: " + HTTPText::Std(date.Ref()) + "\r\n";
        }
    }
    head += "MIME-Version: 1.0\r\n" + HTTPText::Std(contentTypeHeader);
    if (!extraHeaders.IsEmpty())
        head += HTTPText::Std(extraHeaders);
    head += "Cache-Control: no-cache\r\nCache-Control: private\r\nExpires: 0\r\nPragma: no-cache\r\n"
            "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\nContent-Length: " +
            std::to_string(body.SizeInUnits());
    if (clientStatusFailure)
        head += "\r\nx-tavrix-itclient-status: 0\r\n\r\n";
    else if (status == 200)
        head += "\r\nx-tavrix-itclient-status: 1\r\n\r\n";
    else
        head += "\r\n\r\n";

    if (!writer.WriteClient(HTTPText::Ref(head))) {
        writer.SetStatus(0, U8("Unable to WriteClient header"));
        return false;
    }
    if (!body.IsEmpty() && !writer.WriteClient(body)) {
        writer.SetStatus(0, U8("Unable to WriteClient body"));
        return false;
    }
    writer.SetStatus(status, body);
    return true;
}

bool CGIUtility::IsSensitiveParameter(const UStringRef<UTF8>& name)
{
    static const char* const parts[] = {"password", "passwd", "token", "session"};
    static const char* const names[] = {"savedreportcode",     "domainpass",          "emailserverclientid",
                                        "emailserverclientsecret", "emailservertenantid", "rnd"};
    const std::string lower = Lower(name);
    for (const char* part : parts)
        if (lower.find(part) != std::string::npos) return true;
    for (const char* fixed : names)
        if (lower == fixed) return true;
    return false;
}

URL CGIUtility::SanitizeURL(const URL& url)
{
    // The fragment is never the server's business and may hold anything the client typed: it is dropped.
    const std::string whole = HTTPText::Std(url.UTextWithFragment());
    const std::string all = whole.substr(0, whole.find('#'));
    const URL bare(HTTPText::Ref(all));
    try {
        const URLInfo info(bare);
        if (!info.HasQuery())
            return bare;
        URLBuilder builder(bare);
        URLQueryBuilder query = builder.Query();
        query.Reset();
        for (const URLQueryParameter& pair : GetNameValuePairs(info.Query())) {
            const bool sensitive = IsSensitiveParameter(pair.name.Ref());
            query.Add(URLQueryBuilder::Encode(pair.name.Ref()),
                      URLQueryBuilder::Encode(sensitive ? U8("XXXXX") : pair.value.Ref()));
        }
        query.End();
        return builder.Finish();
    } catch (...) {
        return URL(HTTPText::Ref(all.substr(0, all.find('?'))));
    }
}
