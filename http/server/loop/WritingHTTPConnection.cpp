/*
 * Carries one answer from its byte source to the socket at the pace a throttle allows, and decides
 * how the connection ends. In a pump the pool sets the rates, reads or writes if that is wanted,
 * then asks CheckIdle and NextDeadline. These steps share the activity time, the byte count and
 * the rate window, by which a stalled peer is told from a throttled answer. The end comes through
 * Close, which may keep the socket for another request, or through Abandon and Drop, which do not.
 */
#include "http/server/loop/WritingHTTPConnection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <string>

#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/KeepAlive.h"
#include "http/server/loop/ReadingHTTPConnection.h"
#include "http/server/loop/Sockets.h"

namespace {

// Zero means no limit, so the smaller value wins only when both are set: 0 and 500 give 500, and
// so do 800 and 500.
uint64_t Merge(uint64_t a, uint64_t b)
{
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

}  // namespace

// Members are built in the order the class declares them, and this list relies on it: m_hold
// copies the request before it is moved from, and m_socketWriter takes the connection from
// m_request. The configuration and the logger are held by reference and must outlive the
// connection.
WritingHTTPConnection::WritingHTTPConnection(HTTPRequestPtr request, std::unique_ptr<AsyncDataReader> reader,
                                             const HTTPServerConfiguration& configuration,
                                             const HTTPThrottleSettings& throttleSettings, HTTPServerLogger& logger,
                                             bool closesAfterAnswer)
    : m_hold(request),
      m_request(std::move(request)),
      m_reader(std::move(reader)),
      m_socketWriter(m_request->connection),
      m_configuration(configuration),
      m_logger(logger),
      m_throttleSettings(throttleSettings),
      m_installedThrottle(configuration.ThrottleKBPS != 0 || throttleSettings.bytesPerSecond != 0 ||
                                  (configuration.DynamicThrottleEnabled && throttleSettings.dynamic.enabled)
                              ? MakeTransferThrottle()
                              : nullptr),
      m_throttle(m_installedThrottle ? m_installedThrottle.get() : &m_unpaced),
      m_lastActivity(TimeMark::Now()),
      m_started(m_lastActivity),
      m_windowEnd(m_started + PeerRateWindow(configuration)),
      m_closesAfterAnswer(closesAfterAnswer)
{
    m_throttle->StartThrottle(m_lastActivity);
    m_throttle->BackChannel().Start();
}

void WritingHTTPConnection::UpdateBandwidthThrottling(uint64_t maxShare, uint64_t minShare, double loadShare,
                                                      uint64_t staticShare, const ThrottleGroupCountMap& groups)
{
    const HTTPThrottleSettings& t = m_throttleSettings;
    if (t.bytesPerSecond != 0) {
        uint64_t rate = t.bytesPerSecond;
        if (!t.throttleGroup.Ref().IsEmpty()) {
            const auto found = groups.find(t.throttleGroup);
            if (found != groups.end() && found->second != 0) {
                // The request's rate is shared by its group: 100000 bytes per second over 4
                // connections leaves 25000 each.
                rate = rate / found->second;
                // Merge would read a rate of 0 as no limit.
                if (rate == 0) rate = 1;
            }
        }
        staticShare = Merge(staticShare, rate);
    }
    maxShare = Merge(maxShare, t.dynamic.maxBytesPerSecond);
    minShare = Merge(minShare, t.dynamic.minBytesPerSecond);
    if (t.dynamic.percentage != 0) {
        const double q = t.dynamic.percentage / 100.0;
        loadShare = loadShare == 0 ? q : (loadShare < q ? loadShare : q);
    }
    const bool dynamic = m_configuration.DynamicThrottleEnabled && t.dynamic.enabled;
    m_throttle->SetDynamic(dynamic);
    if (!dynamic) {
        m_throttle->SetMaximumBandwidth(staticShare == 0 ? HTTPTransferThrottle::cNoLimit : staticShare);
    } else {
        m_throttle->SetMaximumBandwidth(maxShare == 0 ? HTTPTransferThrottle::cNoLimit : maxShare);
        m_throttle->SetMinimumBandwidth(minShare);
        m_throttle->SetTargetLoad(loadShare > 0 && loadShare <= 1.0 ? loadShare : 1.0);
    }
}

// Not a plain query: an answer its throttle holds back is marked as active and its window as
// throttled, so that the peer is not blamed for the wait. A burst 10 ms off may be written now,
// one 40 ms off may not.
bool WritingHTTPConnection::WantsWrite(TimeMark now)
{
    if (now + TimeInterval(15000) < m_throttle->TimeForBurst() || m_throttle->SizeOfBurst() == 0) {
        m_lastActivity = now;
        m_throttledInWindow = true;
        return false;
    }
    return !m_reader->Finished();
}

void WritingHTTPConnection::Write(TimeMark now)
{
    const uint32_t size = m_throttle->SizeOfBurst();
    const uint32_t n = m_reader->Write(m_socketWriter, size);
    // The throttle paces the body, whose offsets the peer's arrival reports count: the head's bytes are left out
    // of the burst, and a burst of head alone is not recorded.
    const uint64_t head = m_reader->HeadLength();
    // With a head of 300 bytes, a first write of 1000 has a head part of 300 and records 700; a
    // first write of 200 is all head and records nothing.
    const uint32_t headPart =
        m_bytesWritten >= head ? 0 : static_cast<uint32_t>(std::min<uint64_t>(n, head - m_bytesWritten));
    if (n > headPart || headPart == 0) m_throttle->RecordBurst(now, n - headPart, size - headPart);
    if (n > 0) {
        m_lastActivity = now;
        m_bytesWritten += n;
    }
    // With a back channel the answer stays open after its last byte, until Read sees the peer's
    // report of the whole body.
    if (m_reader->Finished() && !WantsRead()) Close();
}

bool WritingHTTPConnection::WantsRead() const
{
    return m_configuration.DynamicThrottleEnabled && m_throttleSettings.dynamic.enabled;
}

void WritingHTTPConnection::Read(TimeMark)
{
    unsigned char bytes[1024];
    Buffer buffer(bytes, bytes + sizeof bytes);
    // Nothing there (a readiness gone stale, a record not yet whole) is nothing read; a peer that hung up
    // fails the read itself.
    const uint32_t n = m_request->connection.Read(buffer);
    if (n == 0) return;
    m_throttle->BackChannel().Receive(ConstData(bytes, bytes + n));
    const uint64_t head = m_reader->HeadLength();
    const uint64_t body = m_bytesWritten > head ? m_bytesWritten - head : 0;
    // Both sides count body bytes alone: with a head of 300 and 10300 written, a report up to
    // 10000 ends the answer.
    if (m_reader->Finished() && m_throttle->ArrivedEnd() >= body) Close();
}

TimeMark WritingHTTPConnection::NextDeadline(TimeMark now) const
{
    // CheckIdle wants strictly more than WriteTimeOut, hence the extra microsecond: woken at the
    // exact limit, it would find nothing to end.
    const TimeMark idle = std::min(m_lastActivity + m_configuration.WriteTimeOut + TimeInterval(1), m_windowEnd);
    if (m_throttle->SizeOfBurst() == 0) return std::min(idle, now + TimeInterval(15000));
    const TimeMark burst = m_throttle->TimeForBurst();
    // The wake-up matches the 15 ms lead of WantsWrite: a burst due in 40 ms is asked about in 25.
    if (now + TimeInterval(15000) < burst) return std::min(idle, burst + TimeInterval(-15000));
    return idle;
}

TimeInterval WritingHTTPConnection::PeerRateWindow(const HTTPServerConfiguration& configuration)
{
    const int64_t tenth = configuration.WriteTimeOut.Microseconds() / 10;
    // A WriteTimeOut of 60 s gives 6 s; one of 5 s would give 0.5 s and is raised to 1 s.
    return TimeInterval(std::min<int64_t>(std::max<int64_t>(tenth, 1000000), 30000000));
}

void WritingHTTPConnection::CheckIdle(TimeMark now)
{
    if (m_closed) return;
    if (now - m_lastActivity > m_configuration.WriteTimeOut) {
        Close();
        return;
    }
    if (now >= m_windowEnd) CheckPeerRate(now);
}

void WritingHTTPConnection::CheckPeerRate(TimeMark now)
{
    // What the peer took: what was handed to the socket less what the kernel still holds for it (unsent or
    // not acknowledged). Bytes waiting for the peer say that it, not the answer's source, is the slow side.
    int queued = 0;
    const int fd = m_request->connection.Descriptor();
    // When the queue can't be read, nothing counts as waiting and the peer is not judged slow.
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    const uint64_t waiting = std::min<uint64_t>(static_cast<uint64_t>(queued), m_bytesWritten);
    const uint64_t taken = m_bytesWritten - waiting;
    const TimeInterval window = PeerRateWindow(m_configuration);
    // Over a window of 6 s this is 1536 bytes.
    const uint64_t least = cMinPeerBytesPerSecond * static_cast<uint64_t>(window.Microseconds()) / 1000000;
    if (waiting > 0 && !m_throttledInWindow && taken - m_takenAtWindowStart < least) {
        if (m_logger.LogsDebug())
            m_logger.Debug(HTTPText::Ref("Ending the answer to " + HTTPText::AddressText(m_request->clientAddress) +
                                         ": its peer took " + std::to_string(taken - m_takenAtWindowStart) +
                                         " bytes in " + std::to_string(window.Microseconds() / 1000000) + " s"));
        m_peerTooSlow = true;
        Drop();
        return;
    }
    m_takenAtWindowStart = taken;
    m_throttledInWindow = false;
    m_windowEnd = now + window;
}

// Ends the answer once; later calls do nothing. The socket is reset only when the connection may
// not carry another request, so a kept one is still open afterwards.
void WritingHTTPConnection::Close()
{
    if (m_closed) return;
    m_throttle->StopThrottle();
    m_throttle->BackChannel().ReceiveEnd();
    if (m_logger.LogsDebug())
        m_logger.Debug(HTTPText::Ref("Closing HTTP connection on " + HTTPText::AddressText(m_request->clientAddress)));
    // A response cut short (an idle time-out mid-body, a file that shrank) leaves the peer waiting for bytes
    // that never come: such a connection is never kept. A close the head announced holds; the rule is asked
    // again as the request's own flag may have been raised since.
    AnswerEnd end;
    end.answerWhole = m_reader->Complete();
    end.pooled = true;
    if (m_closesAfterAnswer || !KeepsConnection(*m_request, m_configuration, end)) m_request->connection.Reset();
    m_closed = true;
}

void WritingHTTPConnection::Abandon()
{
    if (!m_closed) {
        m_throttle->StopThrottle();
        m_throttle->BackChannel().ReceiveEnd();
        m_closed = true;
    }
    // Outside the test, so that a socket Close had kept open is closed as well.
    m_request->connection.Reset();
}

void WritingHTTPConnection::Drop()
{
    const int fd = m_request->connection.Descriptor();
    if (fd >= 0) {
        // The option needs the open descriptor, so it is set before Abandon resets the connection.
        try {
            Sockets::DisableLinger(fd);
        } catch (...) {
            // Closed the ordinary way.
        }
    }
    Abandon();
}

bool ClosesAfterPooledAnswer(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration)
{
    AnswerEnd end;
    end.pooled = true;
    return !KeepsConnection(request, configuration, end);
}
