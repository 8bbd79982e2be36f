#include "http/server/plugin/HttpHandlerResponseReceiver.h"

#include <string>

#include "http/server/HTTPText.h"

void HttpHandlerResponseReceiver::Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason)
{
    m_handler.SetHttpStatus(status);
    const std::string line = "http/1.0 " + std::to_string(status) + " " + HTTPText::Std(reason) + "\r\n";
    m_header += HTTPText::Ref(line);
}

DataReceiver& HttpHandlerResponseReceiver::StartField(const UStringRef<UTF8>& name)
{
    m_header += name;
    m_header += U8(": ");
    m_isContentLength = HTTPText::EqualIgnoringCase(HTTPText::View(name), "content-length");
    if (!m_isContentLength) return m_appender(m_header);
    return m_tee(m_appender(m_header), m_lengthMaker(m_length));
}

void HttpHandlerResponseReceiver::EndField()
{
    // A value that is no decimal number sets no length: the handler then treats the length as unknown.
    if (m_isContentLength && m_lengthMaker.DigitSeen() && !m_lengthMaker.Invalid())
        m_handler.SetContentLength(m_length);
    m_header += U8("\r\n");
}

DataReceiver& HttpHandlerResponseReceiver::StartBody()
{
    m_header += U8("\r\n");
    m_handler.ProcessResponseHeader(m_header.Ref());
    m_handler.SetHeadersProcessed();
    return m_body;
}
