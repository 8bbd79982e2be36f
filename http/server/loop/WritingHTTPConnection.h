#pragma once

// WritingHTTPConnection: one connection on which a whole response is being written. It joins a byte source,
// the request's socket, the request's pacing wishes and a transfer throttle, and decides when the response
// is done whether the socket stays open for the next request. The writing pool owns and drives it.

#include <cstdint>
#include <map>
#include <memory>

#include "core/ConstData.h"
#include "http/server/loop/AsyncDataReader.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPThrottleSettings.h"
#include "http/server/loop/TransferThrottle.h"
#include "text/CopiedUString.h"
#include "text/time/TimeMark.h"

class HTTPServerConfiguration;
class HTTPServerLogger;

using ThrottleGroupCountMap = std::map<CopiedUString<UTF8>, uint32_t>;

// Whether the connection ends after a pooled answer, however whole: as after any answer, and also for every
// method but GET and for a request that declares a body, which the pool never reads (its bytes would be
// taken for the next request). The pool's answers say "Connection: close" exactly then.
bool ClosesAfterPooledAnswer(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration);

class WritingHTTPConnection {
public:
    // closesAfterAnswer: ClosesAfterPooledAnswer of the request, which the answer's head was made with.
    WritingHTTPConnection(HTTPRequestPtr request, std::unique_ptr<AsyncDataReader> reader,
                          const HTTPServerConfiguration& configuration, const HTTPThrottleSettings& throttleSettings,
                          HTTPServerLogger& logger, bool closesAfterAnswer);
    WritingHTTPConnection(const WritingHTTPConnection&) = delete;
    WritingHTTPConnection& operator=(const WritingHTTPConnection&) = delete;

    void UpdateBandwidthThrottling(uint64_t maxShare, uint64_t minShare, double loadShare, uint64_t staticShare,
                                   const ThrottleGroupCountMap& groups);
    bool WantsWrite(TimeMark now);
    void Write(TimeMark now);
    bool WantsRead() const;
    void Read(TimeMark now);
    // Closes the connection after WriteTimeOut without progress, or at the end of a rate window in which its
    // peer took less than cMinPeerBytesPerSecond while bytes waited for it (PeerTooSlow then says so).
    void CheckIdle(TimeMark now);
    void Close();
    // Closes the socket without the close step (after a failure).
    void ResetConnection() { m_request->connection.Reset(); }
    // Ends the answer where it is and closes the socket: the peer learns at once that no more comes.
    void Abandon();
    // Abandons it with a reset: what the peer has not taken is dropped, not kept in the kernel for a peer that
    // does not read (a close would leave it there, and the peer none the wiser).
    void Drop();

    // When the connection needs the loop although its socket is not ready: its next burst is due, or its
    // write time-out passes.
    TimeMark NextDeadline(TimeMark now) const;

    // Not pumped yet: the first write is tried at once, in the pass that queued the answer.
    bool IsFresh() const { return m_fresh; }
    void MarkPumped() { m_fresh = false; }
    ConnectedSocket& Socket() { return m_request->connection; }

    bool IsClosed() const { return m_closed; }
    const HTTPRequestParameters& Request() const { return *m_request; }
    const HTTPThrottleSettings& ThrottleSettings() const { return m_throttleSettings; }
    HTTPTransferThrottle& Throttle() { return *m_throttle; }
    uint64_t BytesWritten() const { return m_bytesWritten; }
    // When the answer began (its connection was queued).
    TimeMark Started() const { return m_started; }
    // Whether CheckIdle ended it because its peer took too little of it.
    bool PeerTooSlow() const { return m_peerTooSlow; }

    // The least a peer must take of an answer waiting for it, on average over a rate window: a peer that
    // reads nothing (a full receive window) frees its slot and its file within the window, not after
    // WriteTimeOut. A fifth of the slowest modem link still passes.
    static constexpr uint64_t cMinPeerBytesPerSecond = 256;
    // The window: a tenth of WriteTimeOut (so that a stalled answer ends well before it), between 1 and 30 s.
    static TimeInterval PeerRateWindow(const HTTPServerConfiguration& configuration);

private:
    void CheckPeerRate(TimeMark now);

    // The pool's claim on the connection until the answer is over, let go of last.
    RequestHold m_hold;
    HTTPRequestPtr m_request;
    std::unique_ptr<AsyncDataReader> m_reader;
    AsyncSocketWriter m_socketWriter;
    const HTTPServerConfiguration& m_configuration;
    HTTPServerLogger& m_logger;
    HTTPThrottleSettings m_throttleSettings;
    // An answer nothing can pace (no rate of its own or of the server, no dynamic pacing) keeps to the
    // unpaced throttle inside the connection: the installed one costs an allocation and its set-up per answer.
    StaticTransferThrottle m_unpaced;
    std::unique_ptr<HTTPTransferThrottle> m_installedThrottle;
    HTTPTransferThrottle* m_throttle;
    uint64_t m_bytesWritten = 0;
    TimeMark m_lastActivity;
    TimeMark m_started;
    // The rate window: its end, what the peer had taken when it began, and whether the throttle held the
    // answer back during it (the relay's own pacing is never charged to the peer).
    TimeMark m_windowEnd;
    uint64_t m_takenAtWindowStart = 0;
    bool m_throttledInWindow = false;
    bool m_peerTooSlow = false;
    bool m_closesAfterAnswer;
    bool m_closed = false;
    bool m_fresh = true;
};

