#include "http/server/loop/ReadingHTTPConnection.h"

#include <cstring>

#include "core/RequiredValueWouldOverflow.h"
#include "http/server/HTTPRequestError.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/HostAuthority.h"
#include "http/server/loop/KeepAlive.h"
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

UStringRef<UTF8> View(const char* b, const char* e)
{
    return UStringRef<UTF8>(reinterpret_cast<const unsigned char*>(b), reinterpret_cast<const unsigned char*>(e));
}

}  // namespace

ReadingHTTPConnection::ReadingHTTPConnection(ConnectedSocket connection, const HTTPServerConfiguration& configuration,
                                             HTTPServerLogger& logger, TimeMark now, ConstData startingData,
                                             bool keptAlive)
    : m_keptAlive(keptAlive),
      m_request(std::make_shared<HTTPRequestParameters>(std::move(connection))),
      m_configuration(configuration),
      m_logger(logger)
{
    Begin(now, startingData, keptAlive);
}

ReadingHTTPConnection::ReadingHTTPConnection(HTTPRequestPtr request, const HTTPServerConfiguration& configuration,
                                             HTTPServerLogger& logger, TimeMark now, ConstData startingData,
                                             bool keptAlive)
    : m_keptAlive(keptAlive), m_request(std::move(request)), m_configuration(configuration), m_logger(logger)
{
    Begin(now, startingData, keptAlive);
}

void ReadingHTTPConnection::Restart(HTTPRequestPtr request, TimeMark now, ConstData startingData, bool keptAlive)
{
    m_request = std::move(request);
    Begin(now, startingData, keptAlive);
}

void ReadingHTTPConnection::Release()
{
    m_request.reset();
    m_startingData = ConstBuffer();
    const std::size_t cKeptCapacity = 4096;
    if (m_pendingHeader.capacity() > cKeptCapacity) std::string().swap(m_pendingHeader);
    if (m_partialLine.capacity() > cKeptCapacity) std::string().swap(m_partialLine);
    if (m_checkedHost.capacity() > cKeptCapacity) std::string().swap(m_checkedHost);
}

void ReadingHTTPConnection::Begin(TimeMark now, ConstData startingData, bool keptAlive)
{
    // The starting data may lie in the receive buffer it is moved to the start of: moved before the request
    // forgets it.
    const unsigned n = startingData.Length() < HTTPRequestParameters::cReceiveBufferSize
                           ? startingData.Length()
                           : HTTPRequestParameters::cReceiveBufferSize;
    m_request->ForNextRequest(startingData.Start(), n);
    m_startingData = ConstBuffer(m_request->receiveBuffer.get(), m_request->receiveBuffer.get() + n);
    m_pendingHeader.clear();
    m_partialLine.clear();
    m_position = 0;
    m_pendingCR = false;
    m_requestLineSeen = false;
    m_done = false;
    m_headComplete = false;
    m_keptAlive = keptAlive;
    m_readStarted = n != 0;
    m_http10 = false;
    m_lastActivity = now;
    m_timeOut = m_configuration.ReadTimeOut;
}

void ReadingHTTPConnection::Process(ConstData chunk)
{
    const char* const begin = chunk.Chars();
    const char* const end = begin + chunk.Length();
    const char* p = begin;
    const uint64_t limit = m_configuration.MaxRequestLineLength;
    while (p != end && !m_done) {
        if (m_pendingCR) {
            // Only CR LF is a break: a CR before anything else is one that parsers read differently.
            if (*p != '\n') throw HTTPRequestError(400);
            m_pendingCR = false;
            ++p;
            Line(m_partialLine.data(), m_partialLine.size());
            m_partialLine.clear();
            continue;
        }
        const char* const lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = lf ? lf : end;
        const char* const cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
        const char* const textEnd = cr ? cr : stop;
        if (uint64_t(textEnd - p) + m_partialLine.size() > limit) throw HTTPRequestError(414);
        const char* next;
        if (cr) {
            if (cr + 1 == end) {
                m_partialLine.append(p, static_cast<std::size_t>(cr - p));
                m_pendingCR = true;
                p = end;
                break;
            }
            if (cr[1] != '\n') throw HTTPRequestError(400);
            next = cr + 2;
        } else if (lf) {
            next = lf + 1;
        } else {
            m_partialLine.append(p, static_cast<std::size_t>(end - p));
            p = end;
            break;
        }
        if (m_partialLine.empty()) {
            Line(p, static_cast<std::size_t>(textEnd - p));
        } else {
            m_partialLine.append(p, static_cast<std::size_t>(textEnd - p));
            Line(m_partialLine.data(), m_partialLine.size());
            m_partialLine.clear();
        }
        p = next;
    }
    if (m_headComplete) {
        if (m_position + uint64_t(p - begin) > 0xFFFFFFFFull) throw RequiredValueWouldOverflow();
        // The rest of the chunk is the body's start or the next request: not read as head lines.
        m_request->remainingData = ConstBufferMaster(ConstData(chunk.Start() + (p - begin), chunk.End()));
    } else {
        m_position += chunk.Length();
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

void ReadingHTTPConnection::Line(const char* text, std::size_t size)
{
    if (size != 0) {
        if (m_requestLineSeen)
            HeaderLine(text, size);
        else
            RequestLine(text, size);
        return;
    }
    ProcessPendingHeader();
    CheckHost();
    CheckBodyFraming();
    DecideKeepAlive();
    m_done = true;
    m_headComplete = true;
}

void ReadingHTTPConnection::RequestLine(const char* text, std::size_t size)
{
    const char* const end = text + size;
    const char* const first = static_cast<const char*>(std::memchr(text, ' ', size));
    if (!first) throw HTTPRequestError(400);
    const ConstData method(text, first);
    static const HTTPMethod* const methods[] = {&HTTPMethod::GET, &HTTPMethod::POST, &HTTPMethod::PUT,
                                                &HTTPMethod::DELETE, &HTTPMethod::CONNECT};
    const HTTPMethod* match = nullptr;
    for (const HTTPMethod* m : methods)
        if (!match && m->Name() == method) match = m;
    if (!match) throw HTTPRequestError(501);
    m_request->method = *match;
    const char* const second =
        static_cast<const char*>(std::memchr(first + 1, ' ', static_cast<std::size_t>(end - first - 1)));
    if (!second) throw HTTPRequestError(400);
    // A control byte has no place in a target: nothing built from it (a path, a log line, the request to the
    // parent) may carry one.
    for (const char* c = first + 1; c != second; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        if (b < 0x21 || b == 0x7f) throw HTTPRequestError(400);
    }
    // One space between the three parts: a second one would leave an empty target, or a version other
    // parsers read as part of the target.
    if (second == first + 1) throw HTTPRequestError(400);
    m_request->url = URL(View(first + 1, second));
    const char* const version = second + 1;
    const std::size_t versionSize = static_cast<std::size_t>(end - version);
    // "HTTP/" digit "." digit, nothing before or after: 1.0 and 1.1 are served, another such version is
    // answered 505, anything else is no version at all.
    const bool wellFormed = versionSize == 8 && std::memcmp(version, "HTTP/", 5) == 0 && version[5] >= '0' &&
                            version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
    if (!wellFormed) throw HTTPRequestError(400);
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) throw HTTPRequestError(505);
    m_http10 = version[7] == '0';
    m_requestLineSeen = true;
}

void ReadingHTTPConnection::HeaderLine(const char* text, std::size_t size)
{
    if (text[0] == ' ' || text[0] == '\t') {
        // A continuation with nothing to continue would be stored as a name beginning with a blank, which no
        // lookup of that name finds.
        if (m_pendingHeader.empty()) throw HTTPRequestError(400);
        m_pendingHeader.append(text, size);
        HTTPHeaders::CheckHeadersSizeLimit(m_pendingHeader);
        return;
    }
    if (!m_pendingHeader.empty()) ProcessPendingHeader();
    m_pendingHeader.assign(text, size);
}

void ReadingHTTPConnection::CheckHost()
{
    // One authority, well formed: whatever is built from it (a redirect, a page, a request to the parent) then
    // names only that. An empty one names none, as a request for no authority sends it; an HTTP/1.1 request
    // sends one, empty or not.
    const HTTPHeaders::ValueRange values = m_request->headers.ValuesOf(U8("Host"));
    if (values.IsEmpty()) {
        if (!m_http10) throw HTTPRequestError(400);
        return;
    }
    if (values.Count() > 1) throw HTTPRequestError(400);
    const UStringRef<UTF8> host = *values.begin();
    if (host.IsEmpty()) return;
    const std::size_t n = host.SizeInUnits();
    if (n == m_checkedHost.size() && std::memcmp(host.begin(), m_checkedHost.data(), n) == 0) return;
    if (!IsHostAuthority(host)) throw InvalidHostAuthority();
    m_checkedHost.assign(reinterpret_cast<const char*>(host.begin()), n);
}

void ReadingHTTPConnection::CheckBodyFraming() const
{
    // Request bodies are framed by "Content-Length" alone: a transfer coding would leave its bytes to be read as
    // the next request, and so would a length that differs between two readers of the head.
    if (m_request->headers.Has(U8("Transfer-Encoding"))) throw HTTPRequestError(501);
    const HTTPHeaders::ValueRange values = m_request->headers.ValuesOf(U8("Content-Length"));
    if (values.IsEmpty()) return;
    const UStringRef<UTF8> first = *values.begin();
    for (const UStringRef<UTF8> v : values) {
        const std::size_t n = v.SizeInUnits();
        if (n == 0 || n > 18 || n != first.SizeInUnits() || std::memcmp(v.begin(), first.begin(), n) != 0)
            throw HTTPRequestError(400);
        for (const unsigned char* d = v.begin(); d != v.end(); ++d)
            if (*d < '0' || *d > '9') throw HTTPRequestError(400);
    }
}

void ReadingHTTPConnection::DecideKeepAlive()
{
    if (RequestAsksToClose(m_request->headers, m_http10)) m_request->closeAfterResponse = true;
}

void ReadingHTTPConnection::ProcessPendingHeader()
{
    const char* const text = m_pendingHeader.data();
    const char* const end = text + m_pendingHeader.size();
    const char* const colon = static_cast<const char*>(std::memchr(text, ':', m_pendingHeader.size()));
    if (!colon || colon == text) throw HTTPRequestError(400);
    // A name that is not a token ("Name : value", control bytes) is read differently by different parsers:
    // refuse it rather than guess.
    for (const char* c = text; c != colon; ++c)
        if (!IsTokenByte(static_cast<unsigned char>(*c))) throw HTTPRequestError(400);
    // Control bytes (HTAB aside) are no part of a value: a NUL cuts it short for whoever reads it as a C
    // string, the parent among them.
    for (const char* c = colon + 1; c != end; ++c)
        if ((static_cast<unsigned char>(*c) < 0x20 && *c != '\t') || *c == 0x7f) throw HTTPRequestError(400);
    const UStringRef<UTF8> trimmed = TrimAsciiWhitespace(View(colon + 1, end));
    m_request->headers.Add(ConstData(text, colon), ConstData(trimmed.begin(), trimmed.end()));
    m_pendingHeader.clear();
}

void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            const HTTPResponseWriter& writer)
{
    CloseSocketIfNecessary(request, configuration, writer.ResponseStarted() && writer.ResponseFinished());
}

bool ClosesAfterAnswer(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration)
{
    return !KeepsConnection(request, configuration);
}

void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            bool responseComplete)
{
    AnswerEnd end;
    end.answerWhole = responseComplete;
    if (!KeepsConnection(request, configuration, end)) request.connection.Reset();
}
