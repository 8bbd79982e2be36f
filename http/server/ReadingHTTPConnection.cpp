#include "http/server/ReadingHTTPConnection.h"

#include <cstring>

#include "core/BareCarriageReturn.h"
#include "core/RequiredValueWouldOverflow.h"
#include "http/server/HTTPRequestError.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/HostAuthority.h"
#include "text/StringAlgorithms.h"

namespace {

// The bytes of an HTTP token.
bool IsTokenByte(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

}  // namespace

ReadingHTTPConnection::ReadingHTTPConnection(ConnectedSocket connection, const HTTPServerConfiguration& configuration,
                                             HTTPServerLogger& logger, TimeMark now, ConstData startingData,
                                             bool keptAlive)
    : m_keptAlive(keptAlive),
      m_lastActivity(now),
      m_timeOut(configuration.ReadTimeOut),
      m_request(std::make_shared<HTTPRequestParameters>(std::move(connection))),
      m_configuration(configuration),
      m_logger(logger)
{
    if (!startingData.IsEmpty()) {
        const unsigned n = startingData.Length() < HTTPRequestParameters::cReceiveBufferSize
                               ? startingData.Length()
                               : HTTPRequestParameters::cReceiveBufferSize;
        std::memmove(m_request->receiveBuffer.get(), startingData.Start(), n);
        m_startingData = ConstBuffer(m_request->receiveBuffer.get(), m_request->receiveBuffer.get() + n);
        m_readStarted = true;
    }
    m_lineMaker(*this);
    m_lineMaker.Start();
}

void ReadingHTTPConnection::Process(ConstData chunk)
{
    m_chunkSize = chunk.Length();
    const bool wasComplete = m_headComplete;
    try {
        m_lineMaker.Receive(chunk);
    } catch (const BareCarriageReturn&) {
        // Past the head the bytes are the body's or the next request's, not head lines.
        if (!m_headComplete) throw HTTPRequestError(400);
    }
    if (m_headComplete && !wasComplete) {
        const uint32_t offset = m_headEnd - m_consumed;
        m_request->remainingData = ConstBufferMaster(ConstData(chunk.Start() + offset, chunk.End()));
    } else {
        m_consumed += m_chunkSize;
    }
}

void ReadingHTTPConnection::ProcessStartingData()
{
    const ConstData data = m_startingData.Rest();
    m_startingData = ConstBuffer();
    try {
        Process(data);
    } catch (...) {
        m_done = true;
        throw;
    }
}

void ReadingHTTPConnection::Read(TimeMark now)
{
    if (!m_readStarted) {
        m_lastActivity = now;
        m_readStarted = true;
    }
    try {
        do {
            unsigned char* const storage = m_request->receiveBuffer.get();
            Buffer buffer(storage, storage + HTTPRequestParameters::cReceiveBufferSize);
            const uint32_t n = m_request->connection.Read(buffer);
            Process(ConstData(m_request->receiveBuffer.get(), m_request->receiveBuffer.get() + n));
        } while (m_request->connection.IsSSLPending() && !m_headComplete);
    } catch (...) {
        m_done = true;
        throw;
    }
}

void ReadingHTTPConnection::CheckIdle(TimeMark now)
{
    if (now - m_lastActivity > m_timeOut) Close();
}

void ReadingHTTPConnection::Close()
{
    m_logger.Debug(HTTPText::Ref("Closing HTTP connection on " + HTTPText::AddressText(m_request->clientAddress)));
    m_done = true;
}

void ReadingHTTPConnection::Receive(ConstData text)
{
    if (m_done) return;
    if (uint64_t(text.Length()) + m_currentLine.size() > m_configuration.MaxRequestLineLength)
        throw HTTPRequestError(414);
    m_currentLine.append(text.Chars(), text.Length());
}

void ReadingHTTPConnection::ReceiveLineBreak(Range<uint64_t> lineBreak)
{
    if (m_done) return;
    if (!m_currentLine.empty()) {
        if (m_requestLineSeen)
            HeaderLine();
        else
            RequestLine();
        m_currentLine.clear();
        return;
    }
    ProcessPendingHeader();
    CheckHost();
    CheckBodyFraming();
    DecideKeepAlive();
    if (lineBreak.end > 0xFFFFFFFFull) throw RequiredValueWouldOverflow();
    m_headEnd = static_cast<uint32_t>(lineBreak.end);
    m_done = true;
    m_headComplete = true;
}

void ReadingHTTPConnection::RequestLine()
{
    const std::size_t first = m_currentLine.find(' ');
    if (first == std::string::npos) throw HTTPRequestError(400);
    const std::string method = m_currentLine.substr(0, first);
    static const HTTPMethod* const methods[] = {&HTTPMethod::GET, &HTTPMethod::POST, &HTTPMethod::PUT,
                                                &HTTPMethod::DELETE, &HTTPMethod::CONNECT};
    const HTTPMethod* match = nullptr;
    for (const HTTPMethod* m : methods)
        if (!match && m->Name() == HTTPText::Bytes(method)) match = m;
    if (!match) throw HTTPRequestError(501);
    m_request->method = *match;
    const std::size_t second = m_currentLine.find(' ', first + 1);
    if (second == std::string::npos) throw HTTPRequestError(400);
    const std::string target = m_currentLine.substr(first + 1, second - first - 1);
    // A control byte has no place in a target: nothing built from it (a path, a log line, the request to the
    // parent) may carry one.
    for (const char c : target) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x21 || b == 0x7f) throw HTTPRequestError(400);
    }
    m_request->url = URL(HTTPText::Ref(target));
    m_http10 = m_currentLine.compare(second + 1, std::string::npos, "HTTP/1.0") == 0;
    m_requestLineSeen = true;
}

void ReadingHTTPConnection::HeaderLine()
{
    if (m_currentLine[0] == ' ' || m_currentLine[0] == '\t') {
        // A continuation with nothing to continue would be stored as a name beginning with a blank, which no
        // lookup of that name finds.
        if (m_pendingHeader.empty()) throw HTTPRequestError(400);
        m_pendingHeader += m_currentLine;
        HTTPHeaders::CheckHeadersSizeLimit(m_pendingHeader);
        return;
    }
    if (!m_pendingHeader.empty()) ProcessPendingHeader();
    m_pendingHeader = m_currentLine;
}

void ReadingHTTPConnection::CheckHost() const
{
    // One authority, well formed: whatever is built from it (a redirect, a page, a request to the parent) then
    // names only that. An empty one names none, as a request for no authority sends it.
    const auto found = m_request->headers.find(U8("Host"));
    if (found == m_request->headers.end()) return;
    const std::vector<CopiedUString<UTF8>> values = found.Values();
    if (values.size() > 1) throw HTTPRequestError(400);
    if (!values.front().Ref().IsEmpty() && !IsHostAuthority(values.front().Ref())) throw InvalidHostAuthority();
}

void ReadingHTTPConnection::CheckBodyFraming() const
{
    // Request bodies are framed by "Content-Length" alone: a transfer coding would leave its bytes to be read as
    // the next request, and so would a length that differs between two readers of the head.
    if (m_request->headers.Has(U8("Transfer-Encoding"))) throw HTTPRequestError(501);
    const auto found = m_request->headers.find(U8("Content-Length"));
    if (found == m_request->headers.end()) return;
    const std::vector<CopiedUString<UTF8>> values = found.Values();
    for (const auto& v : values) {
        const std::string text = HTTPText::Std(v.Ref());
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos ||
            text != HTTPText::Std(values.front().Ref()))
            throw HTTPRequestError(400);
    }
}

void ReadingHTTPConnection::DecideKeepAlive()
{
    // "Connection" is a list of tokens; an HTTP/1.0 client keeps the connection only when it asks to.
    bool close = false, keepAlive = false;
    const auto found = m_request->headers.find(U8("Connection"));
    if (found != m_request->headers.end()) {
        for (const auto& value : found.Values()) {
            const std::string text = HTTPText::Std(value.Ref());
            std::size_t at = 0;
            for (;;) {
                const std::size_t comma = text.find(',', at);
                const std::string token = HTTPText::Std(TrimAsciiWhitespace(
                    HTTPText::Ref(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at))));
                close = close || HTTPText::EqualIgnoringCase(token, "close");
                keepAlive = keepAlive || HTTPText::EqualIgnoringCase(token, "keep-alive");
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
    }
    if (close || (m_http10 && !keepAlive)) m_request->closeAfterResponse = true;
}

void ReadingHTTPConnection::ProcessPendingHeader()
{
    const std::size_t colon = m_pendingHeader.find(':');
    if (colon == std::string::npos || colon == 0) throw HTTPRequestError(400);
    // A name that is not a token ("Name : value", control bytes) is read differently by different parsers:
    // refuse it rather than guess.
    for (std::size_t i = 0; i < colon; ++i)
        if (!IsTokenByte(static_cast<unsigned char>(m_pendingHeader[i]))) throw HTTPRequestError(400);
    const std::string value = m_pendingHeader.substr(colon + 1);
    // Control bytes (HTAB aside) are no part of a value: a NUL cuts it short for whoever reads it as a C
    // string, the parent among them.
    for (const char c : value)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) throw HTTPRequestError(400);
    const UStringRef<UTF8> trimmed = TrimAsciiWhitespace(HTTPText::Ref(value));
    m_request->headers.Add(ConstData(m_pendingHeader.data(), colon), ConstData(trimmed.begin(), trimmed.end()));
}

void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            const HTTPResponseWriter& writer)
{
    CloseSocketIfNecessary(request, configuration, writer.ResponseStarted() && writer.ResponseFinished());
}

bool ClosesAfterAnswer(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration)
{
    return !configuration.UseKeepAlive || request.closeAfterResponse ||
           HTTPText::EqualIgnoringCase(HTTPText::Std(request.headers.ValueOrEmpty(U8("Connection"))), "Close");
}

void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            bool responseComplete)
{
    if (!responseComplete || ClosesAfterAnswer(request, configuration)) request.connection.Reset();
}
