#pragma once

// HTTPPlugInInterface: the channel through which one plug-in handles one request on its request thread.
// It reads the request through the shared HTTPRequestParameters, gives the body as a DataReader (never more
// than the declared Content-Length: bytes beyond it stay for the next request on the connection), takes
// the response as events on Response() and writes them as HTTP/1.1, and throws
// HTTPPlugInAbortException when the server stops or HTTPPlugInTimeoutException when the client stays
// silent longer than the inactivity time-out (60 seconds unless changed; 0 switches it off), or when the
// body comes slower than the server's minimum rate (HTTPServerConfiguration::MinBodyBytesPerSecond: past a grace
// of ReadTimeOut, each window of BodyCollector::RateWindow must bring the rate's bytes, windows counted in the
// time the thread waited for the body). A wait for the client sleeps in one poll of its socket and the server's
// stop descriptor, up to the nearer deadline.
//
// A body the server loop read before the dispatch (HTTPRequestParameters::collectedBody, BodyCollector) is read
// from there: no wait, no socket read, and the inactivity time-out never applies to its arrival.
//
// Destroying the channel finishes the exchange: buffered bytes are flushed, the rest of the body is read
// and dropped, and the connection is kept for the next request only when keep-alive is on, the response
// was started and finished, and the client did not ask for "Connection: close". An answer written raw
// (WriteToClient, as the CGI-style writers do) counts as finished when it was whole and delimited by its
// own "Content-Length" (RawResponseFraming).
//
// An answer is held until it ends (ReceiveEnd, Flush, the channel's end) and then written in one call to the
// socket: a 1024-byte block in the object, and beyond it a per-thread buffer kept from one request to the
// next. Held bytes that would pass cAnswerHoldLimit go out at once, together with the block that would pass
// it, which is not copied.
//
// "X-Forwarded-For" names the client only when the connected peer is one of the trusted forwarding
// proxies, of which there are none until SetTrustedForwardingProxies names some.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "core/DataReader.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "core/IPAddressUnified.h"
#include "formats/URL.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/plugin/RawResponseFraming.h"
#include "platform/Interruptor.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeMark.h"

class HTTPServerConfiguration;

class HTTPPlugInAbortException : public DebuggableException, public NonDumpableException {};
class HTTPPlugInTimeoutException : public DebuggableException, public NonDumpableException {};

class HTTPPlugInInterface : public DataReader, public DataReceiver, public Interruptor {
public:
    static constexpr unsigned cOutputBufferSize = 1024;
    static constexpr unsigned cAnswerHoldLimit = 64 * 1024;
    static constexpr int64_t cDefaultTimeoutMicroseconds = 60000000;

    HTTPPlugInInterface(HTTPRequestPtr request, const std::atomic<bool>& stopFlag,
                        const HTTPServerConfiguration& configuration);
    HTTPPlugInInterface(const HTTPPlugInInterface&) = delete;
    HTTPPlugInInterface& operator=(const HTTPPlugInInterface&) = delete;
    ~HTTPPlugInInterface() override;

    // DataReader: the request body.
    using DataReader::operator>>;
    void Reset() override {}
    bool Finished() const override;
    DataReader& operator>>(Buffer& out) override;

    // Interruptor: HTTPPlugInAbortException once the server's stop flag is set.
    void ThrowOnStopRequest() const override;

    // DataReceiver: the writer's response bytes, buffered. Start comes with the head: whether the server
    // closes after the answer is known by then (also when the plug-in decided it), and the head says so.
    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override { Flush(); }

    // The request.
    HTTPRequestPtr Parameters() const { return m_request; }
    const IPAddressUnified& GetClientIPAddress() const;
    const IPAddressUnified& GetForwardedOrClientIPAddress() const;
    AutoUString<UTF8> GetClientPreferredLanguage() const;
    uint64_t GetContentLength() const;
    bool UsingSSL() const;
    bool IsAbortRequested() const { return m_stopFlag.load(); }
    URL GetFullRequestURL() const;
    URL GetHostURL() const;
    URL GetLocalhostRootUrl() const;
    const HTTPServerConfiguration& Configuration() const { return m_configuration; }

    // The response.
    HTTPResponseReceiver& Response() { return m_response; }
    HTTPHeaders& ResponseHeaders() { return m_responseHeaders; }
    bool ResponseStarted() const { return m_writer.ResponseStarted(); }
    bool ResponseFinished() const { return m_writer.ResponseFinished(); }
    DataReceiver& ResumeResponse();
    // Raw answer bytes, all of them taken into the held answer. When the
    // server closes after the answer, "Connection: close" goes in after an HTTP/1.1 status line.
    void WriteToClient(ConstBuffer& data);
    // Writes the held answer to the socket.
    void Flush();

    // Inactivity time-out, measured since the last completed socket read or flush.
    void SetPluginTimeout(const TimeInterval& timeout) { m_timeout = timeout; }
    bool HasTimeout() const { return m_timeout.Microseconds() != 0; }
    void MarkActive();
    bool TimedOut() const;

    // "({ip}){component}({url}){error}" at "debug", the URL with sensitive values masked.
    void LogError(const UStringRef<UTF8>& component, const UStringRef<UTF8>& error) const;

    uint64_t BodyBytesRead() const { return m_bodyRead; }
    // The times the channel slept waiting for its client (to read or to write): each ends only at the
    // socket, a deadline or the server's stop.
    uint64_t SocketWaitCount() const { return m_socketWaits; }
    // The calls that wrote answer bytes to the socket, and the answer bytes copied into the channel's buffers.
    uint64_t SocketWriteCount() const { return m_socketWrites; }
    uint64_t CopiedAnswerBytes() const { return m_copiedBytes; }

    // Called once the channel has finished the exchange (answer flushed, body drained, connection kept or
    // closed), on destruction: the plug-in base gives the request's admission back there.
    void WhenFinished(std::function<void()> finished) { m_finished = std::move(finished); }

private:
    // Takes all of the bytes into the held answer, or, when the held bytes would pass cAnswerHoldLimit, writes
    // them out at once with these after them (moreToCome as for WriteOutput).
    void Hold(ConstData data, bool moreToCome);
    std::size_t HeldBytes() const { return m_outputUsed + m_spill.size(); }
    // Writes the held answer, then extra, to the socket; with more of the answer to come, the socket holds
    // partial segments back until a write without it.
    void WriteOutput(bool moreToCome, ConstData extra = ConstData());
    bool ResponseComplete() const;
    // Sleeps until the socket has one of the events (or an error), the server stops (HTTPPlugInAbortException)
    // or a deadline passes (HTTPPlugInTimeoutException): the inactivity time-out, and for a body its allowance.
    void WaitForClient(short events, bool forBody);
    // The wait left in the body's current rate window (µs), -1 without a minimum rate. A window over starts the
    // next, after HTTPPlugInTimeoutException when, past the grace, it brought less than the rate.
    int64_t BodyWindowLeft();
    uint64_t DeclaredLength() const;

    // The channel's claim on the connection, let go of last: a channel a plug-in keeps past its thread keeps
    // the connection from the loop.
    RequestHold m_hold;
    HTTPRequestPtr m_request;
    const HTTPServerConfiguration& m_configuration;
    const std::atomic<bool>& m_stopFlag;
    TimeMark m_lastActivity;
    TimeInterval m_timeout;
    unsigned char m_output[cOutputBufferSize];
    unsigned m_outputUsed = 0;
    // The held answer's bytes after the first block: the thread's spare buffer while it holds any.
    std::vector<unsigned char> m_spill;
    HTTPResponseWriter m_writer;
    HTTPHeaders m_responseHeaders;
    HTTPHeaderInserter m_response;
    uint64_t m_bodyRead = 0;
    // Microseconds spent waiting for body bytes: the body is charged for its client's time, not for the
    // plug-in's own work between reads.
    int64_t m_bodyWaited = 0;
    // Where the current rate window began: the wait time and the body bytes read then.
    int64_t m_windowStartWaited = 0;
    uint64_t m_windowStartRead = 0;
    uint64_t m_socketWaits = 0;
    uint64_t m_socketWrites = 0;
    uint64_t m_copiedBytes = 0;
    RawResponseFraming m_raw;
    // The raw answer's status line so far (its first bytes), until its line break has been written.
    std::string m_rawStatusLine;
    bool m_rawStatusLineDone = false;
    std::function<void()> m_finished;
    bool m_holding = false;
    bool m_socketTookAll = true;
    mutable uint64_t m_declared = 0;
    mutable bool m_declaredKnown = false;
};

// The 301 to the same request over https; 400 when the request names no authority to send it to.
HTTPResponse RedirectToHttpsResponse(const HTTPPlugInInterface& channel);
// Whether "Referer" (or, without it, "Origin") names this server: its parsed host equals the "Host" value's
// host (ASCII case ignored) on the same port. True when neither is sent or no "Host" is known.
bool IsRefererValid(const HTTPPlugInInterface& channel);

// The client's address as a trusted proxy forwarded it, else the peer's; computed once per request and
// kept in the request.
const IPAddressUnified& GetForwardedOrClientIPAddress(HTTPRequestParameters& request);

// The peers whose "X-Forwarded-For" is believed; empty (none) by default. Set at start-up.
void SetTrustedForwardingProxies(const std::vector<IPAddressUnified>& proxies);
bool IsTrustedForwardingProxy(const IPAddressUnified& peer);
