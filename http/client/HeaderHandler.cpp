#include "http/client/HeaderHandler.h"

#include <string>

#include "core/AsciiNumerals.h"
#include "http/client/ProductVersion.h"
#include "http/server/HTTPText.h"

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

void HeaderHandler::ProcessRequestHeader(CopiedUString<UTF8>& block)
{
    std::string lines;
    if (bytesPerSecond != 0) {
        lines += "x-kiv-download-bytespersecond:" + std::to_string(bytesPerSecond) + "\r\n";
        if (!throttleGroup.Ref().IsEmpty())
            lines += "x-kiv-download-throttlegroup:" + HTTPText::Std(throttleGroup.Ref()) + "\r\n";
    }
    if (dynamicThrottling) {
        lines += "x-kiv-dynamic-enabled: 1\r\nx-kiv-dynamic-maxbytespersecond:" + std::to_string(dynamicMaximum) +
                 "\r\nx-kiv-dynamic-minbytespersecond:" + std::to_string(dynamicMinimum) +
                 "\r\nx-kiv-dynamic-percentage:" + std::to_string(dynamicPercentage) + "\r\n";
    }
    lines += "User-Agent: (" + HTTPText::Std(applicationName.Ref()) + " " + KIVProduct::cVersionText + ")\r\n";
    block += HTTPText::Ref(lines);
}

void HeaderHandler::ProcessResponseHeader(const UStringRef<UTF8>& headerText)
{
    const std::string header = HTTPText::Std(headerText);

    size_t at = header.find("content-length:");
    if (at != std::string::npos) {
        at += 15;
        while (at < header.size() && IsAsciiSpace(header[at])) ++at;
        const size_t end = header.find_first_of(std::string("\0\n\r", 3), at);
        const std::string numeral = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint64_t value = 0;
        if (TryReadAsciiDecimalNumeral(HTTPText::Bytes(numeral), value) == ReadNumeralResult::success && value != 0) {
            contentLength = value;
            if (lengthCallback != nullptr) lengthCallback(value);
        } else {
            contentLength = 0;
            lengthUnusable = true;
        }
    }

    at = header.find("http/");
    if (at != std::string::npos) {
        at += 5;
        while (at < header.size() && header[at] != '\0' && header[at] != ' ' && header[at] != '\t') ++at;
        while (at < header.size() && IsAsciiSpace(header[at])) ++at;
        const size_t end = header.find_first_of(" \r\n", at);
        const std::string numeral = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint32_t value = 0;
        if (TryReadAsciiDecimalNumeral(HTTPText::Bytes(numeral), value) == ReadNumeralResult::success)
            statusCode = value;
    }

    sendBackChannel = header.find("x-kiv-sendbackchannel:") != std::string::npos;
}

HeaderHandlerResponseReceiver::HeaderHandlerResponseReceiver(HeaderHandler& handler, const FileLocation& file)
    : m_handler(handler), m_file(file)
{
}

void HeaderHandlerResponseReceiver::Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason)
{
    m_header += HTTPText::Ref("http/1.0 " + std::to_string(status) + " " + HTTPText::Std(reason) + "\r\n");
}

DataReceiver& HeaderHandlerResponseReceiver::StartField(const UStringRef<UTF8>& name)
{
    m_header += name;
    m_header += U8(": ");
    return m_appender(m_header);
}

void HeaderHandlerResponseReceiver::EndField() { m_header += U8("\r\n"); }

DataReceiver& HeaderHandlerResponseReceiver::StartBody()
{
    m_header += U8("\r\n");
    m_handler.ProcessResponseHeader(m_header.Ref());
    if (m_file.IsEmpty()) return m_counter;
    m_path.OpenNewOrAsNew(m_file);
    return m_tee(m_counter, m_sink(m_path, 0));
}

void HeaderHandlerResponseReceiver::ReceiveEnd()
{
    if (m_path.IsOpen()) m_path.Close();
}
