#pragma once

// ReadingHTTPConnection: a connection whose request head is being read. It reads the socket when the server
// loop reports it readable, splits lines, parses the request line and the header lines into a new
// HTTPRequestParameters within the line-length and header-size limits, and is done when the blank line
// has arrived, when reading failed, or when it was idle longer than ReadTimeOut. The body is not read here:
// the bytes after the head stay in the request's receive buffer as its remaining data.
//
// Only CR LF or a lone LF ends a head line; a lone CR is refused, since parsers that read it differently
// would see other requests in the same bytes. ReadTimeOut bounds the whole head from its first byte, so a
// client trickling bytes cannot hold a connection slot for ever. Field values with control bytes other than
// HTAB, a second "Host" and a "Host" that is not host[:port] (HostAuthority) are answered 400.

#include <cstdint>
#include <string>

#include "core/Buffer.h"
#include "core/LineMaker.h"
#include "core/LineReceiver.h"
#include "http/server/HTTPRequestParameters.h"
#include "text/time/TimeMark.h"

class HTTPServerConfiguration;
class HTTPServerLogger;
class HTTPResponseWriter;

class ReadingHTTPConnection : public LineReceiver {
public:
    // keptAlive: the connection carried an earlier request.
    ReadingHTTPConnection(ConnectedSocket connection, const HTTPServerConfiguration& configuration,
                          HTTPServerLogger& logger, TimeMark now, ConstData startingData, bool keptAlive = false);
    ReadingHTTPConnection(const ReadingHTTPConnection&) = delete;
    ReadingHTTPConnection& operator=(const ReadingHTTPConnection&) = delete;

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

    void Start(uint64_t) override {}
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t) override {}

private:
    void Process(ConstData chunk);
    void RequestLine();
    void HeaderLine();
    void ProcessPendingHeader();
    void CheckHost() const;
    void CheckBodyFraming() const;
    void DecideKeepAlive();

    std::string m_pendingHeader;
    std::string m_currentLine;
    LineMaker m_lineMaker{LineBreakRule::CrLfOrLf};
    uint32_t m_headEnd = 0;
    uint32_t m_consumed = 0;
    uint32_t m_chunkSize = 0;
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

// Whether the connection ends after the answer, however whole the answer: keep-alive off, "Connection: close",
// or the server's own decision (closeAfterResponse). Such an answer says "Connection: close".
bool ClosesAfterAnswer(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration);
// The keep-alive decision when a plug-in's request ends: the connection stays open only with UseKeepAlive,
// a response started and finished by the writer, and no "Connection: close".
void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            const HTTPResponseWriter& writer);
// The same with the answer's completeness known otherwise (an answer written raw).
void CloseSocketIfNecessary(HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                            bool responseComplete);
