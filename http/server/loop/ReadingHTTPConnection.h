#pragma once

// ReadingHTTPConnection: a connection whose request head is being read. It reads the socket when the server
// loop reports it readable, splits lines, parses the request line and the header lines into an
// HTTPRequestParameters (a new one, or the last one of a kept-alive connection) within the line-length and
// header-size limits, and is done when the blank line has arrived, when reading failed, or when it was idle
// longer than ReadTimeOut. The body is not read here: the bytes after the head stay in the request's receive
// buffer as its remaining data.
//
// Lines are cut here, not by a LineMaker: a line that lies whole in one read is parsed where it was read.
// Only CR LF or a lone LF ends a head line; a lone CR is refused, since parsers that read it differently
// would see other requests in the same bytes. ReadTimeOut bounds the whole head from its first byte, so a
// client trickling bytes cannot hold a connection slot for ever. Field values with control bytes other than
// HTAB, a second "Host" and a "Host" that is not host[:port] (HostAuthority) are answered 400.

#include <cstdint>
#include <string>

#include "core/Buffer.h"
#include "http/server/HTTPRequestParameters.h"
#include "text/time/TimeMark.h"

class HTTPServerConfiguration;
class HTTPServerLogger;
class HTTPResponseWriter;

class ReadingHTTPConnection {
public:
    // keptAlive: the connection carried an earlier request.
    ReadingHTTPConnection(ConnectedSocket connection, const HTTPServerConfiguration& configuration,
                          HTTPServerLogger& logger, TimeMark now, ConstData startingData, bool keptAlive = false);
    // request: one that nothing else holds (a new connection's, or a kept-alive connection's last, whose
    // buffers serve again: HTTPRequestParameters::ForNextRequest). startingData: bytes already read (they may
    // lie in the request's receive buffer).
    ReadingHTTPConnection(HTTPRequestPtr request, const HTTPServerConfiguration& configuration,
                          HTTPServerLogger& logger, TimeMark now, ConstData startingData, bool keptAlive);
    ReadingHTTPConnection(const ReadingHTTPConnection&) = delete;
    ReadingHTTPConnection& operator=(const ReadingHTTPConnection&) = delete;

    // Reads a head into another request, as the constructor does, keeping this reader's line buffers.
    void Restart(HTTPRequestPtr request, TimeMark now, ConstData startingData, bool keptAlive);
    // Lets go of the request (a reader kept for another head holds none) and of line buffers a long head grew.
    void Release();

    bool HasStartingData() const { return !m_startingData.AtEnd(); }
    void ProcessStartingData();
    // One socket read of at most 1024 bytes (more while TLS bytes are pending), then processing.
    void Read(TimeMark now);
    HTTPRequestPtr Parameters() const { return m_request; }
    HTTPRequestParameters& Request() const { return *m_request; }
    void CheckIdle(TimeMark now);
    // When CheckIdle closes the connection unless its first byte arrives first (after it, unless the head
    // completes).
    TimeMark Deadline() const { return m_lastActivity + m_timeOut; }
    // A shorter time-out than ReadTimeOut (a connection that is only answered 503).
    void LimitTimeOut(TimeInterval timeOut)
    {
        if (timeOut < m_timeOut) m_timeOut = timeOut;
    }
    void Close();
    bool IsDone() const { return m_done; }
    bool IsHeadComplete() const { return m_headComplete; }
    // A kept-alive connection on which nothing of a next request has arrived: the first to give up when
    // the connection table is full.
    bool IsIdleKeptAlive() const { return m_keptAlive && !m_readStarted && !HasStartingData(); }
    // Bytes of this head have been read (or were there from the last request).
    bool HasReadStarted() const { return m_readStarted; }

private:
    void Begin(TimeMark now, ConstData startingData, bool keptAlive);
    void Process(ConstData chunk);
    // A whole line without its break; the head's end when empty.
    void Line(const char* text, std::size_t size);
    void RequestLine(const char* text, std::size_t size);
    void HeaderLine(const char* text, std::size_t size);
    void ProcessPendingHeader();
    void CheckHost();
    void CheckBodyFraming() const;
    void DecideKeepAlive();

    // The header line that a continuation may still extend.
    std::string m_pendingHeader;
    // The start of a line whose break has not arrived yet.
    std::string m_partialLine;
    // The last "Host" found to be an authority: a kept-alive client names the same one in every head.
    std::string m_checkedHost;
    // The bytes of the head before the current chunk.
    uint64_t m_position = 0;
    // The last byte so far is a CR: the next must be LF.
    bool m_pendingCR = false;
    bool m_requestLineSeen = false;
    bool m_done = false;
    bool m_headComplete = false;
    bool m_keptAlive;
    // Set by the first read (or by starting data): from then on the head's deadline runs.
    bool m_readStarted = false;
    bool m_http10 = false;
    TimeMark m_lastActivity;
    TimeInterval m_timeOut;
    ConstBuffer m_startingData;
    HTTPRequestPtr m_request;
    const HTTPServerConfiguration& m_configuration;
    HTTPServerLogger& m_logger;
};

// Whether the connection ends after the answer, however whole the answer (KeepsConnection with the answer
// assumed whole). Such an answer says "Connection: close".
bool ClosesAfterAnswer(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration);
// Closes the connection unless KeepsConnection holds for the answer the writer started and finished.
void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            const HTTPResponseWriter& writer);
// The same with the answer's completeness known otherwise (an answer written raw).
void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            bool responseComplete);
