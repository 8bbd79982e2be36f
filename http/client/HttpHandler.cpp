#include "http/client/HttpHandler.h"

#include <string>

#include "formats/PutEntireField.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/HTTPText.h"

void HttpHandler::Set(const URL& url, const UStringRef<UTF8>& userAgent)
{
    m_url = url;
    m_userAgent = userAgent;
    status = 0;
    contentLength = 0;
    lengthKnown = false;
    headProcessed = false;
}

void HttpHandler::ProcessRequestHeader(MessageReceiver& receiver)
{
    if (!m_userAgent.Ref().IsEmpty()) PutEntireField(receiver, Range<uint64_t>{}, U8("User-Agent"), m_userAgent.Ref());
}

UStringRef<UTF8> HttpHandler::FindHeaderValue(const UStringRef<UTF8>& text, const UStringRef<UTF8>& name)
{
    if (name.IsEmpty()) return UStringRef<UTF8>();
    const std::string haystack = HTTPText::Std(text);
    const std::string needle = HTTPText::Std(name);
    size_t at = haystack.find(needle);
    while (at != std::string::npos && at != 0 && haystack[at - 1] != '\r' && haystack[at - 1] != '\n')
        at = haystack.find(needle, at + 1);
    if (at == std::string::npos) return UStringRef<UTF8>();
    size_t begin = at + needle.size();
    while (begin < haystack.size() && (haystack[begin] == ' ' || haystack[begin] == '\t')) ++begin;
    size_t end = haystack.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = haystack.size();
    return UStringRef<UTF8>(text.begin() + begin, text.begin() + end);
}

void NameValueHttpHandler::ProcessRequestHeader(MessageReceiver& receiver)
{
    PutEntireField(receiver, Range<uint64_t>{}, U8("User-Agent"), U8("KIVRelay"));
}

bool NameValueHttpHandler::GetStop()
{
    m_stop();
    return false;
}

bool NameValueHttpHandler::HasValue(const UStringRef<UTF8>& name) const
{
    return !HttpHandlerBase::ExtractHeaderValue(m_header.Ref(), name).IsEmpty();
}

void NameValueHttpHandler::HttpResponse(ClientWriter& writer,
                                        const std::list<std::pair<CopiedUString<UTF8>, CopiedUString<UTF8>>>& pairs)
{
    std::string lines;
    for (const auto& pair : pairs)
        lines += HTTPText::Std(pair.first.Ref()) + ": " + HTTPText::Std(pair.second.Ref()) + "\r\n";
    CGIUtility::TextResponseWithHeaders(writer, HTTPText::Ref(lines), HTTPText::Ref(lines), 200, false, false);
}
